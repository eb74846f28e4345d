#include "platform/platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"
#include "platform/progress.h"

namespace {

// Held from the start and given back when the heap runs out, so that the message can still
// be made where that takes memory (the command line's form of it).
constexpr size_t RESERVE_BYTES = 64 * 1024;
void* reserve = nullptr;
int handling = 0; // out_of_memory is under way (an allocation of the message failed too)

struct handling_now {
    handling_now() { ++handling; }
    ~handling_now() { --handling; }
    handling_now(const handling_now&) = delete;
    handling_now& operator=(const handling_now&) = delete;
};

// Every allocation of the heap that fails (a text, a stream's buffer, a table) ends here
// instead of in an exception that nothing catches.
void out_of_memory() {
    if (handling) {
        // Not even the message could be made: it is said as it stands, and the run ends.
        if (::write(2, OUT_OF_MEMORY_MESSAGE, std::strlen(OUT_OF_MEMORY_MESSAGE)) < 0) {
        }
        _exit(1);
    }
    handling_now guard;
    std::free(reserve);
    reserve = nullptr;
    fatal_wait_key(OUT_OF_MEMORY_MESSAGE);
}

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the run: the progress line goes, the console's text still buffered is
// written, the terminal gets its modes back; then the signal ends the process as it would
// have without the handler. Every ending signal is held back meanwhile (`kill` of a
// process group, as `timeout` sends, may deliver a second one at once), and the one that
// came is let through last, with its default action back.
void on_ending_signal(int sig) {
    progress_erase_at_end();
    con_flush_on_signal();
    msg_flush_on_signal();
    con_restore_terminal_on_signal();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // held back until it is unblocked
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

} // namespace

void platform_init() {
    std::signal(SIGXFSZ, SIG_IGN);
    if (!reserve) reserve = std::malloc(RESERVE_BYTES);
    std::set_new_handler(out_of_memory);
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        // A signal ignored by whoever started the run (nohup, a background job) stays so.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_ending_signal;
        sigemptyset(&act.sa_mask);
        for (int other : ENDING_SIGNALS)
            sigaddset(&act.sa_mask, other);
        act.sa_flags = 0;
        sigaction(sig, &act, nullptr);
    }
}

const char* platform_swap_dir() {
    return std::getenv("VMSWAP");
}
