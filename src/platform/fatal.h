// Ending the run on a fatal error.
//
// Every fatal error in the program goes through fatal(): the message is written to the
// console, and the process ends with exit status 1 at once. Nothing is cleaned up (the
// block store is not closed; its swap file, which has no name, goes with the process), but
// buffered streams are flushed so that what was already written reaches its file.
#pragma once

#include <cstdarg>

// Prints the message (a fixed format of the program with its arguments) and ends the run
// with exit status 1 by calling the current exit handler. Never returns.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// For the "Can't allocate memory for ..." errors: prints the message, waits for one key
// press without echo, then ends the run like fatal().
[[noreturn]] void fatal_wait_key(const char* msg);

// The exit handler ends the run after the message has been printed. The default flushes
// the streams and exits with status 1. Tests and fuzz targets install a handler that
// returns control to them (by throwing or jumping); a handler that returns aborts.
using fatal_exit_fn = void (*)();
fatal_exit_fn set_fatal_exit(fatal_exit_fn fn);

// A run that completes but did less than was asked (the script stopped early or could
// not be opened, an input file ended early) ends with exit status 2 instead of 0. The part
// that meets such a shortfall notes it, after printing its warning; the driver ends the
// run with run_exit_status(). Nothing else changes: the run goes on as before.
void note_incomplete();
// 0 after a run in which nothing was noted, 2 otherwise.
int run_exit_status();
// For tests: forget what was noted.
void reset_incomplete();
