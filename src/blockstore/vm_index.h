// Indexes that let the block store make its choices without walking its lists.
//
// The store's choices are defined by walks: the first page from the head of the page list
// with room for a request, the first free entry of the block pointer list, the first free
// entry of the page table list. These indexes give the same answers in O(log n) steps, so
// that a store of millions of pages and blocks costs no more per operation than one of a
// thousand. They are the store's own working memory, kept apart from conventional memory
// (the arena), so that they change nothing of what the arena holds.

#pragma once

#include <cstdint>
#include <vector>

// The set of free entries of a pool whose entries are handed out in index order: the
// first free one is the one a walk of the list from its head finds. A bit per entry, and
// above the bits a summary bit per word, level by level, up to a single word. A level
// holds the words up to the highest entry ever freed (the words beyond are all clear), so
// that a pool of millions of entries costs its run only what the run uses of it.
struct vm_free_set {
    std::vector<std::vector<uint64_t>> levels; // levels[0]: a bit per entry
};

// Room for entries 0 to capacity - 1, none of them free.
void vm_free_set_open(vm_free_set* s, uint32_t capacity);
void vm_free_set_close(vm_free_set* s);
void vm_free_set_mark(vm_free_set* s, uint32_t entry, bool free);
// The lowest free entry, or -1 when none is free.
int64_t vm_free_set_first(const vm_free_set* s);

// The page list's order with each page's largest free chunk, for the question "the first
// page from the head whose largest free chunk is at least n". Every page gets a place when
// it goes to the head of the list, one higher than the place of the page that was there
// before, so that places ascend from the tail to the head; a tree of maxima over the
// places answers the question by its highest place with enough room. When the places run
// out, the pages are given places anew in the same order, in a tree twice as large as the
// pages need: a step for each place, once for every half a tree of pages that went to the
// head since the last time.
struct vm_room_index {
    uint32_t size = 0;              // places, a power of two
    uint32_t next = 0;              // the place the next page at the head takes
    uint32_t pages = 0;             // pages that hold a place
    std::vector<uint16_t> tree;     // 2 * size nodes; the leaf of place k at size + k
    std::vector<int32_t> page_at;   // page at each place, -1 for none
    std::vector<uint32_t> place_of; // place of each page
};

void vm_room_index_close(vm_room_index* x);
// Puts page, with its largest free chunk, at the head.
void vm_room_index_push_head(vm_room_index* x, int32_t page, uint16_t largest_free);
// Takes page out of the order (before it goes to the head again).
void vm_room_index_remove(vm_room_index* x, int32_t page);
void vm_room_index_update(vm_room_index* x, int32_t page, uint16_t largest_free);
// The page nearest the head whose largest free chunk is at least nbytes, or -1.
int32_t vm_room_index_find(const vm_room_index* x, uint32_t nbytes);
