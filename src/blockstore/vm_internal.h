// Bookkeeping shared by the block store and its paging.
#pragma once

#include <cstdint>

#include "blockstore/vm.h"

struct vm_page_header {
    int16_t number;
    int16_t newer; // neighbour nearer the head, -1 at the head
    int16_t older; // neighbour nearer the tail, -1 at the tail
    uint8_t* memory;
    int16_t swap_entry; // page table entry holding its copy, while swap_valid
    uint8_t flags;
    uint16_t first_free;
    uint16_t free_total;
    uint16_t largest_free;
};

struct vm_block_pointer {
    int32_t next; // next entry of the list, -1 at the end
    uint16_t offset;
    int16_t page;
};

// Packed, so that the checksum costs the pool 4 bytes an entry and not 6: the pools share
// conventional memory with the pages.
struct [[gnu::packed]] vm_page_table_entry {
    int16_t next; // next entry of the list, -1 at the end
    uint16_t slot;
    int16_t owner;  // page header holding the slot, -1 when free
    uint32_t check; // checksum of the image written to the slot, while it has an owner
};

struct vm_store {
    vm_page_header* pages = nullptr; // pool; header i has number i
    int page_count = 0;
    int16_t head = -1, tail = -1;
    // Where the search for a page to evict starts: every page nearer the tail than this one
    // is out (-1: start at the tail). Saves walking over the paged-out pages each time.
    int16_t evict_from = -1;

    vm_block_pointer* bps = nullptr;
    int bp_count = 0;
    int bp_first_free = 0; // no free entry lies below this index

    vm_page_table_entry* pts = nullptr;
    int pt_count = 0;
    int pt_first_free = 0; // no free entry lies below this index
    uint16_t next_slot = 0;

    int swap_fd = -1;
    char swap_path[160] = {0};
    uint32_t swap_writes = 0, swap_reads = 0;
};

extern vm_store vm;

// Paging.
// CRC-32 of a page image of VM_PAGE_SIZE bytes, kept with the image's page table entry
// when it is written and checked when it is read back.
uint32_t vm_page_checksum(const uint8_t* image);
void vm_swap_create();
void vm_swap_remove();
// Evicts the resident page nearest the tail and gives its memory, cleared to zero unless
// the caller overwrites all of it at once (a page-in) and says so.
uint8_t* vm_evict(bool clear = true);
void vm_page_in(vm_page_header* p);
void vm_drop_swap_copy(vm_page_header* p);

// Page list.
void vm_list_unlink(vm_page_header* p);
void vm_list_push_head(vm_page_header* p);
