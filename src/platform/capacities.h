// The capacities of the block store and of the sort, in one place.
//
// Every capacity is fixed when the program is built; nothing of them is configured at run
// time. Each is a macro that a build may set (-DRECTRANS_...=N); left alone, it takes the
// value of the build's profile:
//
//   default  a million pages (8 GiB) in a memory arena of 640 MiB, the rest in the swap
//            file, and 16,777,215 records to sort: some 29 million records of a
//            three-column CSV translated into another layout, or the pixels of a
//            4000 x 3000 image sorted at once.
//   classic  (RECTRANS_CLASSIC=1, `make classic`) the store as it was designed: 1000 pages
//            of 8192 bytes (8 MB), 8000 blocks and 65,535 records to sort, in 512 KiB of
//            conventional memory. Holds some 30,000 records of that CSV job.
//
// Both profiles run the same code and give the same bytes and messages wherever both can
// run; the fields that count pages, swap slots and blocks are as wide as the capacities
// need (vm_internal.h), so the classic build keeps its 16-bit fields.
//
// Each entry says what it bounds, what the run does when it is exceeded, and its hard
// upper limit (beyond which the layouts, not just the numbers, would have to change).
#pragma once

#ifndef RECTRANS_CLASSIC
#define RECTRANS_CLASSIC 0
#endif

// Pages of the store, in memory and in the swap file together: the page header pool.
// Exceeded: "\n*** ERROR - out of page headers" (fatal) when a page more is needed.
// Hard limit: 2^31 - 1 (page numbers are signed 32 bits once they pass 32,767; a page header
// takes 32 bytes of the arena in the classic layout, 40 in the wide one).
#ifndef RECTRANS_PAGE_HEADERS
#if RECTRANS_CLASSIC
#define RECTRANS_PAGE_HEADERS 1000
#else
#define RECTRANS_PAGE_HEADERS 1048576
#endif
#endif

// Page images the swap file can hold at once (swap slots): the page table pool. A page
// owns at most one slot, so this is never met before the page headers when it is at least
// as large. Exceeded: "\n*** ERROR - out of page table entries" (fatal).
// Hard limit: 2^31 - 1 (slot numbers are 16 bits up to 65,535, 32 bits beyond; swap file
// offsets are always 64 bits, so the file may pass 4 GiB).
#ifndef RECTRANS_PAGE_TABLE_ENTRIES
#define RECTRANS_PAGE_TABLE_ENTRIES RECTRANS_PAGE_HEADERS
#endif

// Blocks in use at one time (item blocks, string pool blocks, definition records, sort
// position blocks): the block pointer pool. A freed block's entry is reused.
// Exceeded: "\n*** ERROR - out of block pointers\n" (fatal).
// Hard limit: 2^31 - 1 (a handle is the entry's index plus one in 32 bits, and entries are
// counted in signed 32 bits).
#ifndef RECTRANS_BLOCK_POINTERS
#if RECTRANS_CLASSIC
#define RECTRANS_BLOCK_POINTERS 8000
#else
#define RECTRANS_BLOCK_POINTERS 4194304
#endif
#endif

// Conventional memory, in paragraphs of 16 bytes: the arena from which the three pools
// (at their full size) and the resident pages come. Pages beyond it go to the swap file.
// Exceeded: no message; pages move to and from the swap file and the run is slower. An
// arena that cannot hold the pools ends the run at start with "\n*** ERROR - unable to
// allocate page header space" (or the page table or block pointer message); one that
// holds no page besides ends it with "\n*** ERROR - no page found to page out".
// The default profile's 640 MiB hold its pools at full size (about 104 MiB) and 536 MiB of
// pages, chosen by measurement (docs/performance.md): a sort of 2 million records of two
// fields (390 MB of store) runs whole in it and twice as long in 128 MiB, since a sort
// that pages does so for a good part of its comparisons; a sequential translation pages
// at the speed of the file cache whatever the arena's size.
// Hard limit: 2^32 - 1 paragraphs (64 GiB); the arena is reserved at start and occupies
// real memory only where pages are made.
#ifndef RECTRANS_ARENA_PARAGRAPHS
#if RECTRANS_CLASSIC
#define RECTRANS_ARENA_PARAGRAPHS 32768
#else
#define RECTRANS_ARENA_PARAGRAPHS 41943040
#endif
#endif

// Records of one group that one sort may reorder. Their positions (6 bytes each, 1364 to a
// block) make the position table, which takes (records + 1) / 1364 blocks of the store,
// each a page of its own; the program keeps a handle of 4 bytes for each block the largest
// table may need. At 16,777,215 records that is 12,301 pages (96 MiB of store) and 48 KiB
// of handles; at 65,535 records 49 pages and 196 bytes.
// Exceeded: "\n*** ERROR - more than %u records to sort" (fatal), with this number.
// Hard limit: 2^31 - 1 (the heap's places are unsigned 32 bits, and a place's child is
// twice its number).
#ifndef RECTRANS_SORT_RECORDS
#if RECTRANS_CLASSIC
#define RECTRANS_SORT_RECORDS 65535
#else
#define RECTRANS_SORT_RECORDS 16777215
#endif
#endif

static_assert(RECTRANS_PAGE_HEADERS >= 1 && RECTRANS_PAGE_HEADERS <= 2147483647,
              "pages: 1 to 2^31 - 1");
static_assert(RECTRANS_PAGE_TABLE_ENTRIES >= 1 && RECTRANS_PAGE_TABLE_ENTRIES <= 2147483647,
              "page table entries: 1 to 2^31 - 1");
static_assert(RECTRANS_BLOCK_POINTERS >= 1 && RECTRANS_BLOCK_POINTERS <= 2147483647,
              "block pointers: 1 to 2^31 - 1");
static_assert(RECTRANS_ARENA_PARAGRAPHS >= 1 && RECTRANS_ARENA_PARAGRAPHS <= 4294967295u,
              "arena: 1 to 2^32 - 1 paragraphs");
static_assert(RECTRANS_SORT_RECORDS >= 2 && RECTRANS_SORT_RECORDS <= 2147483647u,
              "records to sort: 2 to 2^31 - 1");
