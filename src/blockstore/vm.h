// The paged block store.
//
// Every piece of data whose amount depends on the input lives in blocks of 1 to 8188
// bytes, named by 32-bit handles. Blocks lie in pages of 8192 bytes of conventional
// memory; when memory runs out, pages move to and from a swap file and come back when one
// of their blocks is used again. A handle stays valid across such moves; an address from
// vm_address stays valid only until the next call of vm_alloc, vm_address,
// vm_address_to_change or vm_free.
// Whoever writes into a block calls vm_mark_changed for it before the next call into the
// store.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/capacities.h"

using vm_handle = uint32_t; // 0 is the null handle

constexpr uint32_t VM_PAGE_SIZE = 8192;
constexpr uint32_t VM_CHUNK_HEADER = 4;
constexpr uint32_t VM_MAX_BLOCK = VM_PAGE_SIZE - VM_CHUNK_HEADER; // 8188
// The pools (capacities.h): pages, swap slots, blocks in use at one time.
constexpr int32_t VM_PAGE_HEADERS = RECTRANS_PAGE_HEADERS;
constexpr int32_t VM_PAGE_TABLE_ENTRIES = RECTRANS_PAGE_TABLE_ENTRIES;
constexpr int32_t VM_BLOCK_POINTERS = RECTRANS_BLOCK_POINTERS;

// A page number: 16 bits while the pages fit, 32 beyond.
using vm_page_no = std::conditional_t<(VM_PAGE_HEADERS > INT16_MAX), int32_t, int16_t>;

// Creates the swap file in swap_dir (the current directory when it is null or empty) and
// the three bookkeeping pools. No page exists afterwards.
void vm_open(const char* swap_dir);

// Gives back the memory of the resident pages, closes the swap file, and gives
// back the pools. The store may be opened again afterwards.
void vm_close();

// A new block of at least nbytes bytes (at most nbytes + 12). For 0 or more than 8188 it
// prints the size message and gives the null handle; every other failure is fatal. The
// contents are not cleared.
vm_handle vm_alloc(uint32_t nbytes);

// The address of the block's first byte, after making its page resident.
uint8_t* vm_address(vm_handle h);

// Records that the block was changed, so that its page is written to the swap file again
// when it is next paged out. Does not page anything in.
void vm_mark_changed(vm_handle h);

// vm_address and vm_mark_changed at once, for a caller about to write into the block (and
// nothing else into the store before it is done).
uint8_t* vm_address_to_change(vm_handle h);

// Gives the block back; the handle must not be used afterwards.
void vm_free(vm_handle h);

// Whether every page is resident: no page has gone out since the store was opened (after
// the first eviction some page is always out, as a page comes back only into the memory of
// one that goes out). While it holds, vm_address pages nothing in and changes nothing in
// the store, so a reader may read the same blocks once where it would read them twice.
bool vm_all_resident();

// Diagnostic listings, printed on some fatal errors.
void vm_list_pages();
void vm_list_block_pointers();

// ---- inspection, for tests and benchmarks ----
struct vm_page_view {
    vm_page_no number;
    uint8_t flags; // 1 resident, 2 swap copy valid
    uint16_t first_free, free_total, largest_free;
    int32_t swap_slot; // slot of its swap copy, -1 when it has none
};
constexpr uint8_t VM_RESIDENT = 1;
constexpr uint8_t VM_SWAP_VALID = 2;

int vm_page_count();
// Page by number; false when no such page exists.
bool vm_page_info(vm_page_no number, vm_page_view* out);
// Page numbers from the head of the page list (most recently made resident) to the tail.
int vm_page_order(vm_page_no* numbers, int max);
// Page and offset of a handle's block (page -1 for a freed entry).
void vm_block_info(vm_handle h, vm_page_no* page, uint16_t* offset);
// Counts of page writes and reads to and from the swap file since vm_open.
uint32_t vm_swap_writes();
uint32_t vm_swap_reads();
// Number of swap slots made so far.
int vm_swap_slots();
// Path the swap file had when it was created (it has no name afterwards), and its
// descriptor, through which a test can reach the file behind the store's back.
const char* vm_swap_path();
int vm_swap_fd();
