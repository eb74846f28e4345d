// The main driver: one whole run of the console dialogue.
#pragma once

// Runs the dialogue from the first prompt to the end of the output; gives the exit status
// (0). Fatal errors end the process from where they occur.
int run_driver();
