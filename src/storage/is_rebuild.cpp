// Rebuilding a storage's chain with its records in a new order (for the sort command).
//
// The old chain is read once from its start with get_item. Every item outside the records
// is copied where it stands; the k-th record place receives the record that the caller
// names for it. The old chain stays whole until the caller replaces it, as the records are
// copied out of it.

#include <cstdlib>

#include "storage/counted.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/no_record.h"

namespace {

// Whether an item is the start (or the end) of a record of group.
bool is_marker(int16_t type, const char* name, int16_t marker, const char* group) {
    return type == marker && std::strncmp(name, group, IS_NAME_BYTES) == 0;
}

// Appends an item taken with get_item to the new chain. A string arrives as a 16-bit length
// and the text; a STR hands on the text itself, a BSTR the counted string.
void append_copy(const char* name, int16_t type, is_value value, is_slot* chain) {
    if (type == T_IS_BLK) return; // the new chain makes its own links
    if (std::abs(type) == T_STR) set_ptr(value, counted_bytes(val_ptr(value)));
    is_add_item(name, type, value, chain);
}

// Steps the cursor onto the next item as a next_item lookup of get_item finds it: over the
// forward link of a block onto the first item of the next. False at the end item, or at
// the end of a chain without one; the cursor then stands where it stood.
bool next_item_at(is_cursor* at) {
    is_cursor c = *at;
    while (is_cursor_at_exit(c, +1))
        if (!is_cursor_pass(&c, +1)) return false;
    if (is_cursor_type(c) == T_IS_END) return false;
    *at = c;
    return true;
}

// The string of a string item as get_item delivers it, into buffer (IS_LOOKUP_BYTES); a
// string too long ends the run there, as it does for get_item. Gives the value that hands
// it on to is_add_item: a STR its text, a BSTR the counted string.
is_value string_to_copy(const is_item& it, uint8_t* buffer) {
    vm_handle h;
    uint16_t off;
    is_string_ref(it, &h, &off);
    const int16_t kind = static_cast<int16_t>(std::abs(it.type));
    get_item_string(kind, h, off, buffer);
    is_value v = it.value;
    set_ptr(v, kind == T_STR ? static_cast<const void*>(counted_bytes(buffer)) : buffer);
    return v;
}

// An item's name as a next_item lookup hands it out.
void name_of(const is_item& it, char* name) {
    std::memcpy(name, it.name, IS_NAME_BYTES);
    name[IS_NAME_LEN] = '\0';
}

bool is_string_item(const is_item& it) {
    const int a = std::abs(it.type);
    return a == T_STR || a == T_BSTR;
}

// Copies the record at place to the new chain: its items up to its end-of-group item. A
// record that lacks it ends before the next record of the group, or at the end of the
// storage. The items are taken as next_item lookups would take them, their strings fetched
// as those would fetch them.
void copy_record(is_place place, const char* group, is_slot* chain) {
    is_cursor at = is_cursor_at(place.block, place.index);
    uint8_t text[IS_LOOKUP_BYTES];
    for (bool first = true; next_item_at(&at); first = false) {
        const is_item it = is_cursor_item(at);
        is_cursor_step(&at, +1);
        char name[IS_NAME_BYTES];
        name_of(it, name);
        if (!first && is_marker(it.type, name, T_SGROUP, group)) return;
        if (it.type != T_IS_BLK) { // the new chain makes its own links
            is_add_item(name, it.type, is_string_item(it) ? string_to_copy(it, text) : it.value,
                        chain);
            is_cursor_reload(&at); // appending may have paged the block out
        }
        if (is_marker(it.type, name, T_EGROUP, group)) return;
    }
}

// Moves the old chain's cursor past the rest of the record whose start it has just taken,
// with the same bounds as copy_record, fetching the strings it passes as next_item lookups
// would (a string too long ends the run).
void skip_record(is_slot* s, const char* group) {
    is_cursor at = is_cursor_of(*s);
    uint8_t text[IS_LOOKUP_BYTES];
    for (;;) {
        const is_cursor before = at;
        if (!next_item_at(&at)) break;
        const is_item it = is_cursor_item(at);
        char name[IS_NAME_BYTES];
        name_of(it, name);
        if (is_marker(it.type, name, T_SGROUP, group)) {
            at = before;
            break;
        }
        if (is_string_item(it)) {
            string_to_copy(it, text);
            is_cursor_reload(&at);
        }
        is_cursor_step(&at, +1);
        if (is_marker(it.type, name, T_EGROUP, group)) break;
    }
    is_cursor_store(at, s);
}

// The place of the item that a walk standing at the slot looks at first: past the forward
// link of a block, the first item of the next one.
is_place item_place(const is_slot& s) {
    if (s.index < IS_FORWARD_LINK) return is_place{s.current, s.index};
    return is_place{is_cursor_link(is_cursor_at(s.current, IS_FORWARD_LINK)), 1};
}

} // namespace

void is_append_end(is_slot* slot) {
    is_forget_no_record(slot);
    if (!slot->current || slot->index >= IS_FORWARD_LINK) {
        is_add_item("END IS", T_INT, is_zero_value(), slot); // opens the next block
        --slot->index;
    }
    is_item end{};
    std::memcpy(end.name, "END IS", 7);
    end.type = T_IS_END;
    is_write_item(vm_address(slot->current), slot->index, end);
    vm_mark_changed(slot->current);
    ++slot->index;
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
        if (!get_item(lookup_mode::next_item, s, "", name, &type, &value)) {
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
