// Shared helpers for the unit tests: fatal errors that return to the test, a fresh block
// store, and a console fed from a string.
#pragma once

#include <stdexcept>
#include <string>

// Thrown by the test exit handler; what() is the console output of the fatal message.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs stmt, which must end in a fatal error whose console text contains msg.
#define EXPECT_FATAL(stmt, msg)                                                                    \
    do {                                                                                           \
        bool fatal_seen = false;                                                                   \
        try {                                                                                      \
            stmt;                                                                                  \
        } catch (const FatalError& e) {                                                            \
            fatal_seen = true;                                                                     \
            EXPECT_NE(std::string(e.what()).find(msg), std::string::npos)                          \
                << "fatal text: " << e.what();                                                     \
        }                                                                                          \
        EXPECT_TRUE(fatal_seen) << "no fatal error";                                               \
    } while (0)

// Sets up a run: arena of the given size (paragraphs), console captured, fatal errors
// thrown as FatalError, block store open in a fresh temporary directory, slots cleared.
// The destructor closes the store (if it is open) and restores the console.
// Paragraphs of an arena that holds the block store's three pools and exactly `pages`
// pages besides, so that the next page needs paging (0: no page fits at all).
unsigned arena_for_pages(int pages);

class TestRun {
  public:
    // paragraphs 0: the default build's 512 KiB, or where the pools of this build take more
    // than that, the pools and 512 KiB besides.
    explicit TestRun(unsigned paragraphs = 0, bool open_store = true);
    ~TestRun();
    // Console output printed since the start (or the last call).
    std::string output();
    // Feeds console input.
    void input(const std::string& text);
    // Closes the block store now.
    void close_store();
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    bool open_;
};
