// rectrans: translates record-structured data files from one layout into another.
//
// Without arguments the run is the console dialogue; with them, the command line names
// the whole run (driver/cli.h).

#include "driver/cli.h"
#include "driver/driver.h"
#include "platform/memory.h"
#include "platform/platform.h"

#ifndef RECTRANS_ARENA_PARAGRAPHS
#define RECTRANS_ARENA_PARAGRAPHS MEM_DEFAULT_PARAGRAPHS
#endif

int main(int argc, char** argv) {
    bool closed[3];
    open_standard_descriptors(closed);
    platform_init();
    mem_configure(RECTRANS_ARENA_PARAGRAPHS);
    if (argc > 1) return run_command_line(argc, argv, closed);
    return run_driver();
}
