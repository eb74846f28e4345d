// The progress line: nothing on a console that is not a terminal or for a short phase; on a
// terminal the records of each phase (the bytes of a regular file that is read), a sort's
// line within the script's, brought up to date, erased at the end, cut to the terminal's
// width, and out of the way of the console's own text and of the echo of typed answers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/progress.h"
#include "platform/stream.h"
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

// Records appended to a storage (the output storage or another), as storage counts them,
// the clock advancing 1 ms a record.
void add_records(bool output, int n) {
    for (int i = 0; i < n; ++i) {
        progress_record_added(output);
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
        PlatformRun run;
        Terminal t(c.terminal, false);
        {
            progress_phase shown(PROGRESS_READING);
            add_records(false, c.records);
        }
        EXPECT_EQ(t.take(), "") << c.why;
    }
}

TEST(Progress, EachPhaseCountsItsRecords) {
    PlatformRun run;
    Terminal t(true, false);
    {
        progress_phase shown(PROGRESS_READING);
        add_records(false, 20000);
        std::string s = t.take();
        EXPECT_EQ(s.find("\rreading: "), 0u) << s;
        EXPECT_NE(s.rfind("\rreading: 16384 records\033[K"), std::string::npos)
            << "brought up to date as the clock is looked at: " << s;
    }
    EXPECT_EQ(t.take(), ERASE) << "erased when the phase ends";
    {
        progress_phase shown(PROGRESS_TRANSLATING);
        add_records(true, 9000);
        EXPECT_NE(t.take().find("\rtranslating: 8192 records\033[K"), std::string::npos);
    }
    t.take();
    {
        progress_phase shown(PROGRESS_WRITING);
        for (int n = 1; n <= 9000; ++n) {
            progress_output_record();
            if (n % 4 == 0) now_ms += 5;
        }
        std::string s = t.take();
        EXPECT_NE(s.find("\rwriting: 4096 of 9000 records\033[K"), std::string::npos) << s;
    }
    EXPECT_EQ(t.take(), ERASE);
}

TEST(Progress, TheLineMakesWayForTheConsole) {
    // The console's text ends 23 columns into its line; the line is drawn below it and,
    // when the console writes, erased, and the cursor goes back up to column 23.
    PlatformRun run;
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
        add_records(false, 5000);
        first = t.take();
        con_print("\n*** WARNING - x"); // 15 columns
        con_flush();
        made_way = t.take();
        add_records(false, 5000);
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

// Reads n bytes of the stream in large runs.
void consume(InStream* in, size_t n) {
    static const uint64_t none[4] = {0, 0, 0, 0};
    static uint8_t sink[1 << 20];
    while (n > 0) {
        size_t got = in_read_until(in, none, sink, n < sizeof sink ? n : sizeof sink);
        if (got == 0) break;
        n -= got;
    }
}

TEST(Progress, ReadingARegularFileShowsBytesOfItsSize) {
    // Files of these sizes (holes: nothing is written), read after the phase has run for
    // a second: the size in the largest decimal unit in which it is at least 10.
    struct Case {
        uint64_t size;
        size_t buffers; // reads of 64 KiB consumed before the clock moves
        const char* shown;
    } cases[] = {
        {106000000, 626, ": 41 of 106 MB\033[K"}, // 41,025,536 bytes read
        {106000000, 0, ": 0 of 106 MB\033[K"},    // none yet
        {5000000, 33, ": 2162 of 5000 kB\033[K"}, // 5 MB is below 10 of them
        {10000, 0, ": 0 of 10 kB\033[K"},         // the least size in kB
        {9999, 0, ": 0 of 9999 bytes\033[K"},     // one byte less
    };
    PlatformRun run;
    for (const Case& c : cases) {
        const std::string path = run.dir() + "/in.dat";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
        close(fd);
        InStream* in = in_open(path.c_str(), false);
        ASSERT_NE(in, nullptr);
        Terminal t(true, false);
        {
            progress_phase shown(PROGRESS_READING, in);
            consume(in, c.buffers * 65536);
            now_ms += 1000;
            consume(in, 1); // the next read of the file brings the line up to date
            EXPECT_EQ(t.take(), "\rreading " + path + c.shown) << c.size;
        }
        in_close(in);
    }
    // A character device has no size: its records are counted.
    InStream* dev = in_open("/dev/zero", false);
    Terminal t(true, false);
    {
        progress_phase shown(PROGRESS_READING, dev);
        now_ms += 1000;
        consume(dev, 70000);
        EXPECT_EQ(t.take(), "\rreading /dev/zero: 0 records\033[K");
    }
    in_close(dev);
}

TEST(Progress, ASortShowsItsOwnLineWithinTheScriptsAndGivesItBack) {
    PlatformRun run;
    Terminal t(true, false);
    progress_phase script(PROGRESS_TRANSLATING);
    add_records(true, 5000);
    EXPECT_NE(t.take().find("\rtranslating: 4096 records\033[K"), std::string::npos);
    std::string counting, rebuilding;
    {
        progress_phase sort(PROGRESS_SORTING);
        EXPECT_EQ(t.take(), "") << "the script's line stays until the sort's is due";
        for (int i = 0; i < 9000; ++i)
            progress_sort_counted();
        for (int i = 0; i < 9000; ++i) {
            progress_sort_step();
            if (i % 10 == 0) ++now_ms;
        }
        counting = t.take();
        for (int i = 0; i < 5000; ++i) {
            progress_sort_rebuilt();
            if (i % 10 == 0) ++now_ms;
        }
        rebuilding = t.take();
    }
    EXPECT_EQ(counting.find("\rsorting: 9000 records\033[K"), 0u)
        << "drawn half a second into the sort: " << counting;
    EXPECT_EQ(rebuilding.find("\rsorting: rebuilding "), 0u) << rebuilding;
    EXPECT_NE(rebuilding.find(" of 9000 records\033[K"), std::string::npos) << rebuilding;
    EXPECT_EQ(t.take(), ERASE) << "erased when the sort ends";
    add_records(true, 9000);
    const std::string back = t.take();
    EXPECT_EQ(back.find("\rtranslating: "), 0u) << "the script's line comes back: " << back;
    EXPECT_GT(std::stoul(back.substr(std::string("\rtranslating: ").size())), 5000u)
        << "its count goes on from the 5000 records before the sort: " << back;
}

TEST(Progress, TheLineIsCutToTheTerminalsWidth) {
    PlatformRun run;
    int master, slave;
    winsize w{};
    w.ws_col = 20;
    w.ws_row = 5;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &w), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    now_ms = 1000;
    progress_use(slave, false, false, test_clock);
    {
        progress_phase shown(PROGRESS_READING);
        add_records(false, 5000);
    }
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    progress_use(-1, false, false, nullptr);
    close(master);
    close(slave);
    EXPECT_EQ(s, "\rreading: 4096 recor\033[K" + ERASE) << "19 columns, one short of the width";
}

// The answer typed at the console and its line end were echoed: the cursor stands at the
// start of a line, so the line is drawn there and its erase leaves the cursor there too, not
// where the prompt ended (where the shell's next prompt would then start).
TEST(Progress, TheEchoOfATypedAnswerMovesTheCursor) {
    PlatformRun run;
    con_capture(false);
    Terminal t(true, true);
    int devnull = open("/dev/null", O_WRONLY);
    int saved = dup(1);
    dup2(devnull, 1);
    con_print("\nEnter output file name: ");
    con_flush();
    progress_console_echo("out.dat\n", 8);
    std::string drawn, at_end;
    {
        progress_phase shown(PROGRESS_READING);
        add_records(false, 5000);
        drawn = t.take();
    }
    at_end = t.take();
    dup2(saved, 1);
    close(saved);
    close(devnull);
    con_capture(true);
    EXPECT_EQ(drawn.find("\rreading: "), 0u) << "on the line the echo began: " << drawn;
    EXPECT_EQ(at_end, ERASE) << "the cursor stays at the start of that line";
}

// From a signal's handler: the erase of a line that stands, nothing when none does.
TEST(Progress, ASignalErasesTheLine) {
    PlatformRun run;
    Terminal t(true, false);
    progress_phase shown(PROGRESS_READING);
    progress_erase_at_end();
    EXPECT_EQ(t.take(), "");
    add_records(false, 5000);
    t.take();
    progress_erase_at_end();
    EXPECT_EQ(t.take(), ERASE);
}

} // namespace
