// rectrans: translates record-structured data files from one layout into another.

#include "driver/driver.h"
#include "platform/memory.h"
#include "platform/platform.h"

#ifndef RECTRANS_ARENA_PARAGRAPHS
#define RECTRANS_ARENA_PARAGRAPHS MEM_DEFAULT_PARAGRAPHS
#endif

int main() {
    platform_init();
    mem_configure(RECTRANS_ARENA_PARAGRAPHS);
    return run_driver();
}
