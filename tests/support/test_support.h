// Shared helpers for the unit tests: fatal errors that return to the test, and a run of the
// platform layer with a console fed from a string. The block store's run is store_support.h,
// internal storage's the storage fixture (tests/storage/storage_run.h).
#pragma once

#include <cstdint>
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

// Sets up a run of the platform layer: a fresh temporary directory, an arena of the given
// size (paragraphs), console captured, fatal errors thrown as FatalError, no swap file
// faults. The destructor restores the console and removes the directory.
class PlatformRun {
  public:
    // paragraphs 0: 512 KiB.
    explicit PlatformRun(unsigned paragraphs = 0);
    virtual ~PlatformRun();
    PlatformRun(const PlatformRun&) = delete;
    PlatformRun& operator=(const PlatformRun&) = delete;
    // Console output printed since the start (or the last call).
    std::string output();
    // Feeds console input.
    void input(const std::string& text);
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

// A small deterministic generator of random test data: a number below n at each call.
struct TestRng {
    uint32_t s;
    uint32_t next(uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    }
};

// Turns one of the program's test switches back on when a test ends, whatever the test set.
struct SwitchBackOn {
    explicit SwitchBackOn(void (*set_switch)(bool)) : set(set_switch) {}
    ~SwitchBackOn() { set(true); }
    SwitchBackOn(const SwitchBackOn&) = delete;
    SwitchBackOn& operator=(const SwitchBackOn&) = delete;
    void (*set)(bool);
};
