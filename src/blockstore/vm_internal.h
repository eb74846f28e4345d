// Bookkeeping shared by the block store and its paging.
#pragma once

#include <cassert>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "blockstore/vm.h"
#include "blockstore/vm_index.h"

// The widths of the bookkeeping fields follow the capacities: 16 bits while the numbers
// fit, as in the classic build, 32 bits beyond (the default profile).
using vm_pt_index = std::conditional_t<(VM_PAGE_TABLE_ENTRIES > INT16_MAX), int32_t, int16_t>;
using vm_slot_no = std::conditional_t<(VM_PAGE_TABLE_ENTRIES > UINT16_MAX), uint32_t, uint16_t>;

struct vm_page_header {
    vm_page_no number;
    vm_page_no newer; // neighbour nearer the head, -1 at the head
    vm_page_no older; // neighbour nearer the tail, -1 at the tail
    uint8_t* memory;
    vm_pt_index swap_entry; // page table entry holding its copy, while swap_valid
    uint8_t flags;
    uint16_t first_free;
    uint16_t free_total;
    uint16_t largest_free;
};

struct vm_block_pointer {
    int32_t next; // next entry of the list, -1 at the end
    uint16_t offset;
    vm_page_no page;
};

// Packed, so that the checksum costs the pool 4 bytes an entry and not 6: the pools share
// conventional memory with the pages.
struct [[gnu::packed]] vm_page_table_entry {
    vm_pt_index next; // next entry of the list, -1 at the end
    vm_slot_no slot;
    vm_page_no owner; // page header holding the slot, -1 when free
    uint32_t check;   // checksum of the image written to the slot, while it has an owner
};

// A page whose image has been written ahead into the slot its eviction is expected to take
// (see "Pages written ahead" in vm_paging.cpp); any change of the page takes the mark away.
constexpr uint8_t VM_WRITTEN_AHEAD = 4;
constexpr int VM_AHEAD_MAX = 32; // pages a write takes at most: 256 KiB

struct vm_store {
    vm_page_header* pages = nullptr; // pool; header i has number i
    int32_t page_count = 0;
    vm_page_no head = -1, tail = -1;
    // Where the search for a page to evict starts: every page nearer the tail than this one
    // is out (-1: start at the tail). The resident pages are always the ones nearest the
    // head (a page becomes resident at the head, and the one resident longest ago goes out
    // first), so the search ends at this page's neighbour.
    vm_page_no evict_from = -1;
    vm_room_index room; // the page list's order and each page's largest free chunk

    vm_block_pointer* bps = nullptr;
    int32_t bp_count = 0;
    vm_free_set bp_free; // free entries of the block pointer list

    vm_page_table_entry* pts = nullptr;
    int32_t pt_count = 0;
    vm_free_set pt_free; // page table entries without an owner
    uint32_t next_slot = 0;

    int swap_fd = -1;
    char swap_path[160] = {0};
    uint32_t swap_writes = 0, swap_reads = 0;

    // Pages written ahead: entries ahead_next to ahead_count - 1 name the pages whose
    // images lie in the slots ahead_slot + entry, in the order of their evictions to come,
    // with their checksums; ahead_span is the number of pages the next write may take.
    uint32_t ahead_slot = 0;
    int ahead_next = 0, ahead_count = 0, ahead_span = 1;
    vm_page_no ahead_pages[VM_AHEAD_MAX] = {};
    uint32_t ahead_checks[VM_AHEAD_MAX] = {};
    uint32_t ahead_used = 0; // evictions that found their image written ahead (for tests)
};

// Test switch: with false, every page write writes its one image and nothing ahead (the
// plain way, which the tests compare with).
extern bool vm_write_ahead;

extern vm_store vm;

// A page has a valid swap copy exactly while it owns a page table entry, and that entry
// names it as its owner. Checked wherever a page changes state.
inline void vm_check_swap_copy([[maybe_unused]] const vm_page_header* p) {
    assert(((p->flags & VM_SWAP_VALID) != 0) == (p->swap_entry >= 0));
    assert(p->swap_entry < 0 || vm.pts[p->swap_entry].owner == p->number);
}

// Paging.
// CRC-32C of a page image of VM_PAGE_SIZE bytes, kept with the image's page table entry
// when it is written and checked when it is read back; the same computed without the
// processor's instruction, for the tests. vm_crc32c is the checksum of any n bytes, by the
// instruction where the processor has it, and vm_crc32c_by_tables the same without it.
uint32_t vm_page_checksum(const uint8_t* image);
uint32_t vm_page_checksum_by_tables(const uint8_t* image);
uint32_t vm_crc32c(const uint8_t* data, size_t n);
uint32_t vm_crc32c_by_tables(const uint8_t* data, size_t n);
void vm_swap_create(const char* dir);
void vm_swap_remove();
// Evicts the resident page nearest the tail and gives its memory, cleared to zero unless
// the caller overwrites all of it at once (a page-in) and says so.
uint8_t* vm_evict(bool clear = true);
void vm_page_in(vm_page_header* p);
void vm_drop_swap_copy(vm_page_header* p);

// Page list.
void vm_list_unlink(vm_page_header* p);
void vm_list_push_head(vm_page_header* p);

// The choices the store makes, from its indexes, without changing anything: the page a
// request of nbytes is served from (-1: a new page), the block pointer entry the next
// allocation takes (bp_count: a new one), the page the next eviction puts out (-1: none),
// and the page table entry the next page write takes (pt_count: a new one). Tests compare
// them with walks of the lists.
vm_page_no vm_choose_page(uint32_t nbytes);
int32_t vm_choose_block_pointer();
vm_page_no vm_choose_victim();
int32_t vm_choose_page_table_entry();

// For tests: uses up n page numbers and their headers without making pages, so that a test
// meets the end of the pool without filling memory.
void vm_skip_pages(int32_t n);
