// Conventional memory in paragraphs of 16 bytes.
//
// The block store takes its pages and bookkeeping pools from one arena that stands for
// the machine's conventional memory: RECTRANS_ARENA_PARAGRAPHS (capacities.h; 640 MiB in
// the default build, 512 KiB in the classic one) unless the program sets another size.
// Requests are rounded up to whole paragraphs and served first fit (the free run at the
// lowest address that is large enough); a request that does not fit fails, so that running
// out of memory is a real event. The arena is reserved at once but occupies real memory
// only where it is used.
#pragma once

#include <cstdint>

#include "platform/capacities.h"

constexpr uint32_t MEM_PARAGRAPH = 16;
constexpr uint32_t MEM_DEFAULT_PARAGRAPHS = RECTRANS_ARENA_PARAGRAPHS;

// Returns the address of nbytes (rounded up to whole paragraphs) of cleared memory, or
// null when no free run of paragraphs is large enough. nbytes 0 also gives null. Costs a
// step for each free run below the one taken (the store's pages and pools are never given
// back while it runs, so there is one).
void* mem_alloc(uint64_t nbytes);

// Gives back memory obtained from mem_alloc. A null address is ignored; any other
// address not obtained from mem_alloc ends the run as a fatal error.
void mem_free(void* p);

// Sets the size of the arena in paragraphs; everything allocated before is forgotten
// (the arena is made anew). For tests, and for the program's start.
void mem_configure(uint32_t paragraphs);

// Paragraphs currently handed out, and the size of the arena.
uint32_t mem_used_paragraphs();
uint32_t mem_total_paragraphs();
