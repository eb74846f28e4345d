// The progress line: nothing on a console that is not a terminal or for a short phase; on a
// terminal the records of each phase, brought up to date, erased at the end, and out of the
// way of the console's own text.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/console.h"
#include "platform/progress.h"
#include "storage/is.h"
#include "test_support.h"

namespace {

uint64_t now_ms = 0;
uint64_t test_clock() {
    return now_ms;
}

// A pipe that stands for standard error; what the line wrote is read back from it.
class Terminal {
  public:
    Terminal(bool as_terminal, bool shared) {
        EXPECT_EQ(pipe(fds_), 0);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        now_ms = 1000;
        progress_use(fds_[1], as_terminal, shared, test_clock);
    }
    ~Terminal() {
        progress_use(-1, false, false, nullptr);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string take() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

  private:
    int fds_[2];
};

// Appends records of one field to a storage, the clock advancing 1 ms a record.
void add_records(is_slot* s, int n) {
    for (int i = 0; i < n; ++i) {
        is_value v{};
        is_add_item("R", T_SGROUP, v, s);
        set_i16(v, 7);
        is_add_item("V", T_INT, v, s);
        is_add_item("R", T_EGROUP, is_value{}, s);
        ++now_ms;
    }
}

const std::string ERASE = "\r\033[K";

TEST(Progress, NothingWhereNoOneWatches) {
    struct Case {
        const char* why;
        bool terminal;
        int records; // at 1 ms each
    } cases[] = {
        {"not a terminal", false, 20000},
        {"a phase of less than half a second", true, 400},
    };
    for (const Case& c : cases) {
        TestRun run;
        Terminal t(c.terminal, false);
        {
            progress_phase shown(PROGRESS_READING);
            add_records(&is_slots[0], c.records);
        }
        EXPECT_EQ(t.take(), "") << c.why;
    }
}

TEST(Progress, EachPhaseCountsItsRecords) {
    TestRun run;
    Terminal t(true, false);
    {
        progress_phase shown(PROGRESS_READING);
        add_records(&is_slots[0], 20000);
        std::string s = t.take();
        EXPECT_EQ(s.find("\rreading: "), 0u) << s;
        EXPECT_NE(s.rfind("\rreading: 16384 records\033[K"), std::string::npos)
            << "brought up to date as the clock is looked at: " << s;
    }
    EXPECT_EQ(t.take(), ERASE) << "erased when the phase ends";
    {
        progress_phase shown(PROGRESS_TRANSLATING);
        add_records(&is_slots[IS_OUTPUT_SLOT], 9000);
        EXPECT_NE(t.take().find("\rtranslating: 8192 records\033[K"), std::string::npos);
    }
    t.take();
    is_add_item("END IS", T_IS_END, is_value{}, &is_slots[IS_OUTPUT_SLOT]);
    is_rewind(&is_slots[IS_OUTPUT_SLOT]);
    {
        progress_phase shown(PROGRESS_WRITING);
        char name[12];
        int16_t type;
        is_value v;
        int n = 0;
        // Each record found twice, as the writer does: counted once.
        while (get_item(lookup_mode::next_record, &is_slots[IS_OUTPUT_SLOT], "R", name, &type,
                        &v) == lookup_result::record) {
            get_item(lookup_mode::next_record, &is_slots[IS_OUTPUT_SLOT], "R", name, &type, &v);
            get_item(lookup_mode::next_item, &is_slots[IS_OUTPUT_SLOT], "", name, &type, &v);
            if (++n % 4 == 0) now_ms += 5;
        }
        std::string s = t.take();
        EXPECT_NE(s.find("\rwriting: 4096 of 9000 records\033[K"), std::string::npos) << s;
    }
    EXPECT_EQ(t.take(), ERASE);
}

TEST(Progress, TheLineMakesWayForTheConsole) {
    // The console's text ends 23 columns into its line; the line is drawn below it and,
    // when the console writes, erased, and the cursor goes back up to column 23.
    TestRun run;
    con_capture(false);
    Terminal t(true, true);
    int devnull = open("/dev/null", O_WRONLY);
    int saved = dup(1);
    dup2(devnull, 1); // the console's own bytes are not wanted here
    std::string first, made_way, again, at_end;
    con_print("\nEnter input file name: ");
    con_flush();
    {
        progress_phase shown(PROGRESS_READING);
        add_records(&is_slots[0], 5000);
        first = t.take();
        con_print("\n*** WARNING - x"); // 15 columns
        con_flush();
        made_way = t.take();
        add_records(&is_slots[0], 5000);
        again = t.take();
    }
    at_end = t.take();
    dup2(saved, 1);
    close(saved);
    close(devnull);
    con_capture(true);
    EXPECT_EQ(first.find("\n\rreading: "), 0u) << "on a line of its own: " << first;
    EXPECT_EQ(made_way, ERASE + "\033[A\033[23C") << "back to where the console's text ended";
    EXPECT_EQ(again.find("\n\rreading: "), 0u) << "below the warning: " << again;
    EXPECT_EQ(at_end, ERASE + "\033[A\033[15C");
}

} // namespace
