// Rebuilding a storage's chain with its records in a new order (for the sort command).
//
// The old chain is read once from its start with get_item. Every item outside the records
// is copied where it stands; the k-th record place receives the record that the caller
// names for it. The old chain stays whole until the caller replaces it, as the records are
// copied out of it.

#include <cstdlib>

#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/no_record.h"

namespace {

// Whether an item is the start (or the end) of a record of group.
bool is_marker(int16_t type, const char* name, int16_t marker, const char* group) {
    return type == marker && std::strncmp(name, group, IS_NAME_BYTES) == 0;
}

// Appends an item taken with get_item to the new chain: a string value arrives in the shape
// that is_add_item takes.
void append_copy(const char* name, int16_t type, is_value value, is_slot* chain) {
    if (type == T_IS_BLK) return; // the new chain makes its own links
    is_add_item(name, type, value, chain);
}

// Copies the record at place to the new chain: its items up to its end-of-group item. A
// record that lacks it ends before the next record of the group, or at the end of the
// storage.
void copy_record(is_place place, const char* group, is_slot* chain) {
    is_slot cursor{place.block, place.index, 0};
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    for (bool first = true;
         get_item(lookup_mode::next_item, &cursor, "", name, &type, &value) != lookup_result::end;
         first = false) {
        if (!first && is_marker(type, name, T_SGROUP, group)) return;
        append_copy(name, type, value, chain);
        if (is_marker(type, name, T_EGROUP, group)) return;
    }
}

// Moves the old chain's cursor past the rest of the record whose start it has just taken,
// with the same bounds as copy_record.
void skip_record(is_slot* s, const char* group) {
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    for (;;) {
        is_slot before = *s;
        if (get_item(lookup_mode::next_item, s, "", name, &type, &value) == lookup_result::end)
            return;
        if (is_marker(type, name, T_SGROUP, group)) {
            *s = before;
            return;
        }
        if (is_marker(type, name, T_EGROUP, group)) return;
    }
}

// The place of the item that a walk standing at the slot looks at first: past the forward
// link of a block, the first item of the next one.
is_place item_place(const is_slot& s) {
    if (s.index < IS_FORWARD_LINK) return is_place{s.current, s.index};
    return is_place{is_cursor_link(is_cursor_of_place(s.current, IS_FORWARD_LINK)), 1};
}

} // namespace

is_place is_append_end(is_slot* slot) {
    is_forget_no_record(slot);
    if (!slot->current || slot->index >= IS_FORWARD_LINK) {
        is_add_item(IS_END_NAME, T_INT, is_zero_value(), slot); // opens the next block
        --slot->index;
    }
    is_item end{};
    std::memcpy(end.name, IS_END_NAME, sizeof IS_END_NAME);
    end.type = T_IS_END;
    const is_place at{slot->current, slot->index};
    is_write_item(vm_address(slot->current), slot->index, end);
    vm_mark_changed(slot->current);
    ++slot->index;
    return at;
}

is_slot is_rebuild_chain(is_slot* s, const char* group, uint32_t n,
                         is_place (*record_at)(uint32_t k), const is_place* end) {
    is_slot chain{0, 0, 0};
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    uint32_t j = 1;
    is_rewind(s);
    for (;;) {
        if (get_item(lookup_mode::next_item, s, "", name, &type, &value) == lookup_result::end) {
            // An end item: the last one, or one before the end item of the append position,
            // which is copied like the other items.
            const is_place at = item_place(*s);
            if (!end || !at.block || (at.block == end->block && at.index == end->index)) break;
            is_append_end(&chain);
            *s = is_slot{at.block, static_cast<int16_t>(at.index + 1), s->first};
            continue;
        }
        if (j <= n && is_marker(type, name, T_SGROUP, group)) {
            copy_record(record_at(j), group, &chain);
            ++j;
            skip_record(s, group);
        } else {
            append_copy(name, type, value, &chain);
        }
    }
    is_append_end(&chain);
    return chain;
}

void is_replace_chain(is_slot* s, const is_slot& chain, bool append) {
    is_free_chain(s);
    s->first = chain.first;
    if (append) {
        s->current = chain.current;
        s->index = static_cast<int16_t>(chain.index - 1); // the next append replaces the end
    } else {
        is_rewind(s);
    }
}
