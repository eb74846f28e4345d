// The item cursor: a place in a storage's chain of item blocks, and the one place where a
// walk crosses from one block into the next.
//
// A cursor is a block, the position of an item in it (0 to 371) and the block's address,
// taken when the cursor came to the block. The address holds only until the next call into
// the block store: a walker that makes one (fetching a string, appending an item) takes it
// again with is_cursor_reload. A walk forward leaves a block by its forward link at 371 and
// comes into the next block at that block's back link at 0; a walk backward leaves by the
// back link and comes into the previous block at its forward link. Every step is inline and
// takes the address of a block only when the walk enters it: lookup walks with this cursor,
// and lookup is the hottest path of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/is.h"

struct is_cursor {
    vm_handle block;
    int index;
    const uint8_t* mem; // the block's address
};

// A cursor on the item at index of block (its address taken).
inline is_cursor is_cursor_of_place(vm_handle block, int index) {
    return is_cursor{block, index, vm_address(block)};
}

// A cursor where the slot stands (the slot must name a block).
inline is_cursor is_cursor_of(const is_slot& slot) {
    return is_cursor_of_place(slot.current, slot.index);
}

// Moves the slot to the cursor's place; its first block stays.
inline void is_cursor_store(const is_cursor& c, is_slot* slot) {
    slot->current = c.block;
    slot->index = static_cast<int16_t>(c.index);
}

// Takes the block's address again, after a call into the block store.
inline void is_cursor_reload(is_cursor* c) {
    c->mem = vm_address(c->block);
}

// The bytes of the item at the cursor, its type and the whole item.
inline const uint8_t* is_cursor_bytes(const is_cursor& c) {
    return c.mem + static_cast<size_t>(c.index) * sizeof(is_item);
}
inline int16_t is_cursor_type(const is_cursor& c) {
    int16_t t;
    std::memcpy(&t, is_cursor_bytes(c) + offsetof(is_item, type), sizeof t);
    return t;
}
inline is_item is_cursor_item(const is_cursor& c) {
    return is_read_item(c.mem, c.index);
}

// The handle that the link item at the cursor holds.
inline vm_handle is_cursor_link(const is_cursor& c) {
    vm_handle h;
    std::memcpy(&h, is_cursor_bytes(c) + offsetof(is_item, value), sizeof h);
    return h;
}

// Whether the item at the cursor is the link by which a walk in direction dir (+1 or -1)
// leaves its block: the forward link at 371 going forward, the back link at 0 going back.
// The other link of a block is an item like any other to such a walk.
inline bool is_cursor_at_exit(const is_cursor& c, int dir) {
    return is_cursor_type(c) == T_IS_BLK && c.index == (dir > 0 ? IS_FORWARD_LINK : 0);
}

// Follows the link item at the cursor in direction dir to the link that faces it in the
// neighbouring block: from a forward link to the back link of the next block, from a back
// link to the forward link of the previous block. Gives false, the cursor unchanged, at a
// null link: the chain ends there.
inline bool is_cursor_follow(is_cursor* c, int dir) {
    const vm_handle next = is_cursor_link(*c);
    if (!next) return false;
    c->block = next;
    c->index = dir > 0 ? 0 : IS_FORWARD_LINK;
    c->mem = vm_address(next);
    return true;
}

// Passes the link item at the cursor in direction dir onto the first item beyond it: the
// first data item (1) of the next block or the last one (370) of the previous block. Gives
// false, the cursor unchanged, at a null link.
inline bool is_cursor_pass(is_cursor* c, int dir) {
    if (!is_cursor_follow(c, dir)) return false;
    c->index += dir;
    return true;
}

// One item on in direction dir, within the block.
inline void is_cursor_step(is_cursor* c, int dir) {
    c->index += dir;
}
