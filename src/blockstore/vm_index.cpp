/*
 * Answers two searches without walking lists: the lowest free entry of a pool, and the page
 * nearest the list head with room for a request. A free set is a stack of bitmaps in which each
 * bit tells whether a word one level down is nonzero. The room index is a max tree over places
 * given out in order of arrival at the head, so the highest place with enough room wins.
 */
#include "blockstore/vm_index.h"

#include <algorithm>

// ---- free sets ----

void vm_free_set_open(vm_free_set* s, uint32_t capacity) {
    s->levels.clear();
    uint64_t n = capacity ? capacity : 1;
    do {
        // One level per division by 64: a capacity of 4096 gives two levels, 4097 gives three.
        // Levels below the top start empty and grow as entries are marked free.
        n = (n + 63) / 64;
        s->levels.emplace_back();
    } while (n > 1);
    s->levels.back().assign(1, 0); // the single word at the top
}

void vm_free_set_close(vm_free_set* s) {
    s->levels.clear();
    s->levels.shrink_to_fit();
}

void vm_free_set_mark(vm_free_set* s, uint32_t entry, bool free) {
    uint64_t i = entry;
    for (auto& level : s->levels) {
        if (i / 64 >= level.size()) {
            if (!free) return; // beyond the words held: clear already, and so is its summary
            level.resize(i / 64 + 1, 0);
        }
        uint64_t& word = level[i / 64];
        const uint64_t bit = uint64_t{1} << (i % 64);
        const bool was_any = word != 0;
        if (free)
            word |= bit;
        else
            word &= ~bit;
        // The level above changes only when this word turned empty or stopped being so.
        if ((word != 0) == was_any) return;
        i /= 64;
    }
}

// Entry 130 alone is bit 2 of word 2, summarised by bit 2 above: the descent goes from 0 to 2 to 2
// * 64 + 2. Every word reached is nonzero, as __builtin_ctzll requires.
int64_t vm_free_set_first(const vm_free_set* s) {
    if (s->levels.empty() || s->levels.back()[0] == 0) return -1;
    uint64_t i = 0;
    for (size_t l = s->levels.size(); l-- > 0;)
        i = i * 64 + static_cast<uint64_t>(__builtin_ctzll(s->levels[l][i]));
    return static_cast<int64_t>(i);
}

// ---- the room index ----

namespace {

void set_leaf(vm_room_index* x, uint32_t place, uint16_t value) {
    uint32_t k = x->size + place;
    x->tree[k] = value;
    for (k /= 2; k >= 1; k /= 2) {
        const uint16_t m = std::max(x->tree[2 * k], x->tree[2 * k + 1]);
        // An unchanged maximum here means that everything above is right already.
        if (x->tree[k] == m) break;
        x->tree[k] = m;
    }
}

// Gives the pages places 0, 1, 2 ... in their order, in a tree with room for as many pages
// again (at least 64 places).
void renew(vm_room_index* x) {
    std::vector<int32_t> order;
    std::vector<uint16_t> room;
    order.reserve(x->pages);
    room.reserve(x->pages);
    for (uint32_t p = 0; p < x->next; ++p)
        if (x->page_at[p] >= 0) {
            // Rooms are copied out first because the assign below wipes the tree.
            order.push_back(x->page_at[p]);
            room.push_back(x->tree[x->size + p]);
        }
    uint32_t size = 64;
    while (size < 2 * static_cast<uint64_t>(order.size()) + 1)
        size *= 2;
    x->size = size;
    x->tree.assign(2 * static_cast<size_t>(size), 0);
    x->page_at.assign(size, -1);
    for (uint32_t p = 0; p < order.size(); ++p) {
        x->page_at[p] = order[p];
        x->place_of[static_cast<size_t>(order[p])] = p;
        x->tree[size + p] = room[p];
    }
    for (uint32_t k = size - 1; k >= 1; --k)
        x->tree[k] = std::max(x->tree[2 * k], x->tree[2 * k + 1]);
    x->next = static_cast<uint32_t>(order.size());
}

} // namespace

void vm_room_index_close(vm_room_index* x) {
    *x = vm_room_index{};
}

void vm_room_index_push_head(vm_room_index* x, int32_t page, uint16_t largest_free) {
    // Also builds the first tree, as a new index has size and next both 0.
    if (x->next >= x->size) renew(x);
    if (static_cast<size_t>(page) >= x->place_of.size())
        x->place_of.resize(std::max<size_t>(static_cast<size_t>(page) + 1, 2 * x->place_of.size()));
    const uint32_t p = x->next++;
    x->page_at[p] = page;
    x->place_of[static_cast<size_t>(page)] = p;
    ++x->pages;
    set_leaf(x, p, largest_free);
}

void vm_room_index_remove(vm_room_index* x, int32_t page) {
    const uint32_t p = x->place_of[static_cast<size_t>(page)];
    x->page_at[p] = -1;
    --x->pages;
    // The place stays vacant until renew; the page must be pushed again before its next update.
    set_leaf(x, p, 0);
}

void vm_room_index_update(vm_room_index* x, int32_t page, uint16_t largest_free) {
    set_leaf(x, x->place_of[static_cast<size_t>(page)], largest_free);
}

// Expects nbytes of at least 1, since vacant places hold 0 and would satisfy a request for 0.
int32_t vm_room_index_find(const vm_room_index* x, uint32_t nbytes) {
    if (x->size == 0 || x->tree[1] < nbytes) return -1;
    uint32_t k = 1;
    while (k < x->size)
        k = x->tree[2 * k + 1] >= nbytes ? 2 * k + 1 : 2 * k; // the higher place first
    return x->page_at[k - x->size];
}
