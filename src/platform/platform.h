// Process-wide set-up of the platform layer.
#pragma once

// The message with which a failed allocation of the heap ends the run (after one key).
constexpr const char* OUT_OF_MEMORY_MESSAGE = "Can't allocate memory for data";

// Called once at the start of the program:
//  - a write beyond a file-size limit fails with an error instead of ending the process
//    by signal;
//  - an allocation of the heap that fails ends the run as every shortage of memory does:
//    OUT_OF_MEMORY_MESSAGE, one key, exit status 1 (never an abort and a core file);
//  - SIGINT, SIGTERM, SIGHUP and SIGQUIT still end the run as they always did (by the
//    signal), but first the progress line is erased, the console's buffered text is
//    written (in the command line's form, too) and the terminal's modes are put back (a
//    one-key prompt turns echo off). A signal that was ignored when the program started
//    stays ignored.
void platform_init();

// The directory the run's swap file goes to: the environment variable VMSWAP, or null when
// it is not set (the current directory then).
const char* platform_swap_dir();
