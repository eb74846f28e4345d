// Appending items and strings to internal storage.

#include <cstdlib>

#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/no_record.h"
#include "storage/types.h"

is_slot is_slots[IS_SLOT_COUNT];

namespace {

// The string pool: the block being filled and the bytes used in it.
vm_handle pool_block = 0;
uint32_t pool_used = IS_POOL_BLOCK;
bool long_strings = false; // is_pool_holds_long_strings

is_item link_item(vm_handle h) {
    is_item it{};
    it.type = T_IS_BLK;
    std::memcpy(it.value.b, &h, 4);
    return it;
}

// An end item takes the place of the group starts that trail at the end of the storage.
void back_over_trailing_group_starts(is_slot* slot) {
    // A slot rewound to the start of a block has no item before its position: nothing
    // to back over (the end item then goes where the cursor stands).
    if (slot->index < 1) return;
    // Back to the last item that stays, or to the back link of the first block.
    is_cursor at = is_cursor_of_place(slot->current, slot->index - 1);
    for (;;) {
        if (at.index == 0) {
            if (!is_cursor_pass(&at, -1)) break;
            continue;
        }
        if (is_cursor_type(at) != T_SGROUP) break;
        is_cursor_step(&at, -1);
    }
    // The end item goes after it; a full block hands on to the next one when there is one.
    is_cursor_step(&at, +1);
    if (at.index == IS_FORWARD_LINK) is_cursor_pass(&at, +1);
    is_cursor_store(at, slot);
}

} // namespace

void is_reset() {
    for (auto& s : is_slots)
        s = is_slot{0, 0, 0};
    pool_block = 0;
    pool_used = IS_POOL_BLOCK;
    long_strings = false;
    is_forget_all_no_record();
}

void is_add_string(int16_t kind, const void* source, uint8_t reference[6]) {
    uint32_t size;
    if (kind == T_STR) {
        size = static_cast<uint32_t>(std::strlen(static_cast<const char*>(source))) + 1;
    } else {
        size = static_cast<uint32_t>(counted_len(source)) + COUNTED_HEADER;
    }
    if (size > IS_POOL_BLOCK) fatal("\n*** ERROR: string exceeded %d", IS_POOL_BLOCK);
    if (size >= IS_STRING_MAX) long_strings = true;
    if (pool_used + size >= IS_POOL_BLOCK) {
        pool_block = vm_alloc(IS_POOL_BLOCK);
        pool_used = 0;
    }
    uint8_t* p = vm_address_to_change(pool_block);
    std::memcpy(p + pool_used, source, size);
    uint16_t off = static_cast<uint16_t>(pool_used);
    std::memcpy(reference, &pool_block, 4);
    std::memcpy(reference + 4, &off, 2);
    pool_used += size;
}

bool is_pool_holds_long_strings() {
    return long_strings;
}

// The codes the inline append takes are stored under the code their row of the type table
// gives, and only the string codes have their text copied into the pool, as on the full
// path.
constexpr bool inline_codes_agree_with_rows() {
    for (const field_type& t : FIELD_TYPES)
        if (is_code_stored_inline(t.code) != t.stored) return false;
    for (int16_t code : {T_SGROUP, T_EGROUP})
        if (is_code_stored_inline(code) != code) return false;
    return true;
}
static_assert(inline_codes_agree_with_rows(), "the inline append stores codes as their rows do");

void is_add_item_full(const char* name, int16_t type, is_value value, is_slot* slot) {
    is_forget_no_record(slot);
    if (type == T_IS_END && slot->current) back_over_trailing_group_starts(slot);

    if (!slot->current || slot->index >= IS_FORWARD_LINK) {
        vm_handle old = slot->current;
        vm_handle blk = vm_alloc(IS_BLOCK_BYTES);
        if (old) {
            uint8_t* o = vm_address(old);
            is_write_item(o, IS_FORWARD_LINK, link_item(blk));
            vm_mark_changed(old);
        } else {
            slot->first = blk;
        }
        uint8_t* b = vm_address(blk);
        is_write_item(b, 0, link_item(old));
        is_write_item(b, IS_FORWARD_LINK, link_item(0));
        vm_mark_changed(blk);
        slot->current = blk;
        slot->index = 1;
    }

    // The name is cut to its longest length and padded with NULs to its bytes.
    is_item it{};
    for (size_t n = 0; n < IS_NAME_LEN && name[n]; ++n)
        it.name[n] = name[n];
    // A type goes under the code the type table stores it under: a binary number form under
    // its text type.
    if (const field_type* t = field_type_of(type)) type = t->stored;
    it.type = type;
    const int16_t kind = static_cast<int16_t>(std::abs(type));
    if (type_is_string(kind)) {
        uint8_t ref[6];
        is_add_string(kind, val_ptr(value), ref);
        std::memcpy(it.value.b, ref, 6);
    } else {
        it.value = value;
    }
    uint8_t* b = vm_address_to_change(slot->current);
    is_write_item(b, slot->index, it);
    ++slot->index;
    if (type == T_SGROUP) progress_record_added(slot == &is_slots[IS_OUTPUT_SLOT]);
}

void is_end_storage(is_slot* slot) {
    is_add_item(IS_END_NAME, T_IS_END, is_zero_value(), slot);
}

void is_free_chain(const is_slot* slot) {
    is_forget_no_record(slot);
    // Each block's forward link is read before the block goes.
    for (vm_handle blk = slot->first; blk;) {
        const vm_handle next = is_cursor_link(is_cursor_of_place(blk, IS_FORWARD_LINK));
        vm_free(blk);
        blk = next;
    }
}
