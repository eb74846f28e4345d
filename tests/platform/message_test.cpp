// The context of messages and the command line's form of the console's text.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"

namespace {

// Everything written into a pipe so far (the writing end closed).
std::string drain(int fds[2]) {
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t r;
    // read gives 0 only once no writing end is open, so the close above is what lets this loop
    // end.
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(r));
    ::close(fds[0]);
    return out;
}

TEST(MessageForm, MarkersAndContext) {
    struct row {
        const char* text;
        const char* file;
        int32_t line;
        const char* want;
    };
    const row rows[] = {
        {"*** ERROR - unknown file def. record", "orders.def", 3,
         "rectrans: orders.def:3: unknown file def. record\n"},
        {"*** WARNING - empty number field V ends the input file", "in.dat", 0,
         "rectrans: in.dat: warning: empty number field V ends the input file\n"},
        {"*** ERROR: get_item string length exceeded 512", nullptr, 7,
         "rectrans: get_item string length exceeded 512\n"},
        {"ERROR - cannot open swap file", "", 0, "rectrans: cannot open swap file\n"},
        {"String field exceeded max. length. STR=600 MAX=512", "a.csv", 0,
         "rectrans: a.csv: String field exceeded max. length. STR=600 MAX=512\n"},
        // Only in front: the same words later in the text stay.
        {"Field *** ERROR - x", "f", 1, "rectrans: f:1: Field *** ERROR - x\n"},
    };
    for (const row& r : rows)
        EXPECT_EQ(msg_line_form(r.text, r.file, r.line), r.want) << r.text;
}

TEST(MessageForm, ConsoleTextBecomesOneLineAMessageInItsContext) {
    int err[2], list[2];
    // Nothing reads these pipes until drain, so all the text of the test has to fit into what a
    // pipe holds.
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(list), 0);
    msg_command_line(err[1], list[1]);
    msg_set_file("a.def");
    msg_set_line(1);
    // Moves the line from 1 to 2, hence a.def:2 in the expected text.
    msg_count_line();
    con_print("\n*** ERROR - unknown file def. record");
    msg_set_file("t.scr"); // the message began in a.def: it stays there
    msg_set_line(4);
    con_printf("\n*** WARNING - get_item could not find field %s in group %s", "X", "R");
    con_print("Invalid expression2"); // no line break in front: a line of its own
    // The empty line in front yields no message of its own.
    con_print("\n\n*** WARNING - translate: stopped\n");
    // While the listing is on, text goes to the second descriptor as it stands, with no prefix and
    // no line break added.
    msg_listing(true);
    con_print("\nblock     0 index     0");
    msg_listing(false);
    msg_set_file(nullptr);
    con_print("\n*** ERROR - file def type doesn't match IS type 31 20\nField NAME");
    con_flush(); // the last message has no line break behind it
    // Goes back to the dialogue before drain closes the descriptors that the command line's form
    // writes to.
    msg_dialogue();
    EXPECT_EQ(drain(err), "rectrans: a.def:2: unknown file def. record\n"
                          "rectrans: t.scr:4: warning: get_item could not find field X in group R\n"
                          "rectrans: t.scr:4: Invalid expression2\n"
                          "rectrans: t.scr:4: warning: translate: stopped\n"
                          "rectrans: file def type doesn't match IS type 31 20\n"
                          "rectrans: Field NAME\n");
    EXPECT_EQ(drain(list), "\nblock     0 index     0");
    EXPECT_FALSE(msg_is_command_line());
}

TEST(MessageForm, AFatalErrorBreaksOffAListing) {
    int err[2], list[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(list), 0);
    msg_command_line(err[1], list[1]);
    // The handler throws, so that control leaves fatal and comes back to the test instead of
    // ending the process.
    const fatal_exit_fn old = set_fatal_exit([] { throw 1; });
    msg_listing(true);
    con_print("\nblock     0 index     0");
    try {
        // The listing is still on here, yet the message must arrive in err, and the listing's pipe
        // must hold only the block line.
        fatal("\n*** ERROR: get_item string length exceeded %d", 512);
    } catch (int) {
    }
    set_fatal_exit(old);
    con_flush();
    msg_dialogue();
    EXPECT_EQ(drain(err), "rectrans: get_item string length exceeded 512\n");
    EXPECT_EQ(drain(list), "\nblock     0 index     0");
}

TEST(MessageForm, NothingReadsTheConsole) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    con_set_input("y\nanswer\n");
    msg_command_line(err[1], err[1]);
    con_discard_typeahead();
    con_wait_any_key(); // returns at once
    msg_dialogue();
    // Only closes both ends; the text itself is not checked.
    drain(err);
    // Room for 30 characters and the terminating zero.
    char word[31];
    con_read_word(word, 30);
    EXPECT_STREQ(word, "y") << "the input is still all there";
    con_use_stdin();
}

} // namespace
