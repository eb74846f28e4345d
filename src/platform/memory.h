// Conventional memory in paragraphs of 16 bytes.
//
// The block store takes its pages and bookkeeping pools from one arena that stands for
// the machine's conventional memory: 512 KiB (32768 paragraphs) unless the program is
// built otherwise. Requests are rounded up to whole paragraphs and served first fit; a
// request that does not fit fails, so that running out of memory is a real event.
#pragma once

#include <cstdint>

constexpr uint32_t MEM_PARAGRAPH = 16;
constexpr uint32_t MEM_DEFAULT_PARAGRAPHS = 32768;

// Returns the address of nbytes (rounded up to whole paragraphs) of cleared memory, or
// null when no free run of paragraphs is large enough. nbytes 0 also gives null.
void* mem_alloc(uint32_t nbytes);

// Gives back memory obtained from mem_alloc. A null address is ignored; any other
// address not obtained from mem_alloc ends the run as a fatal error.
void mem_free(void* p);

// Sets the size of the arena in paragraphs; everything allocated before is forgotten
// (the arena is made anew). For tests, and for the program's start.
void mem_configure(uint32_t paragraphs);

// Paragraphs currently handed out, and the size of the arena.
uint32_t mem_used_paragraphs();
uint32_t mem_total_paragraphs();
