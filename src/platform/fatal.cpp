#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/console.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/stream.h"

namespace {

void default_exit() {
    con_flush();
    progress_erase_at_end(); // a line left on a terminal that the console does not share
    out_flush_all();
    std::fflush(nullptr);
    _exit(1);
}

fatal_exit_fn exit_fn = default_exit;
bool incomplete = false;

} // namespace

fatal_exit_fn set_fatal_exit(fatal_exit_fn fn) {
    fatal_exit_fn old = exit_fn;
    exit_fn = fn ? fn : default_exit;
    return old;
}

void fatal(const char* fmt, ...) {
    msg_listing(false); // a listing that a fatal error breaks off ends before its message
    va_list ap;
    va_start(ap, fmt);
    con_vprintf(fmt, ap);
    va_end(ap);
    exit_fn();
    std::abort();
}

void fatal_wait_key(const char* msg) {
    msg_listing(false);
    con_print(msg);
    con_wait_any_key();
    exit_fn();
    std::abort();
}

void note_incomplete() {
    incomplete = true;
}

int run_exit_status() {
    return incomplete ? 2 : 0;
}

void reset_incomplete() {
    incomplete = false;
}
