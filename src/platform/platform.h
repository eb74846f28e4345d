// Process-wide set-up of the platform layer.
#pragma once

// Called once at the start of the program: a write beyond a file-size limit must fail
// with an error instead of ending the process by signal.
void platform_init();

// The directory the run's swap file goes to: the environment variable VMSWAP, or null when
// it is not set (the current directory then).
const char* platform_swap_dir();
