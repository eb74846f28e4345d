// Rebuilding a storage's chain with its records in a new order (for the sort command).
//
// The old chain is read once from its start as get_item's next_item reads it. Every item
// outside the records is copied where it stands; the k-th record place receives the record
// that the caller names for it, and the record that stood there is passed. The old chain
// stays whole until the caller replaces it, as the records are copied out of it.
//
// Reads in place. A read through get_item costs far more than the item it reads, and each
// record is read twice: passed where it stands, copied where it goes. While every page of
// the store is resident (vm_all_resident), a read pages nothing in and changes nothing in
// the store, so the rebuild reads the items in place, with the cursor, and a record it
// passes has its strings left in the pool: a fetch there only fills the lookup buffer,
// which the next lookup of a string fills again (no caller reads it after the sort), and
// it can end the run only for a string too long, which the pool has not taken until
// is_pool_holds_long_strings says so; then the strings are fetched as before. The first
// page that goes out (an append of the new chain that needs memory) sends every later read
// through get_item, the same reads in the same order as before, so the store pages exactly
// as it did. A read in place gives what get_item gives: the same items, names, types,
// values, strings fetched (with the same fatal error for one too long), and cursor.

#include <cassert>
#include <cstdlib>

#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/no_record.h"
#include "storage/types.h"

namespace {

bool reads_once = true; // is_rebuild_reads_once

// Whether an item with the name key's name is the start (or the end) of a record of group:
// a name as get_item hands it out (12 bytes, the last a NUL) matches the key of the group's
// name exactly where strncmp over its 12 bytes finds them equal.
bool is_marker(int16_t type, const char* name, int16_t marker, const is_name_key& group) {
    return type == marker && is_name_matches(reinterpret_cast<const uint8_t*>(name), group);
}

// The next item from the slot, read in place as get_item's next_item reads it: true with
// the item, its name's last byte a NUL as get_item hands names out, and the slot after it;
// false at the end of the storage (an end item, which the slot stays in front of, given in
// end_item; or the end of the chain), the slot as it was.
inline bool next_in_place(is_slot* s, is_item* it, is_value* end_value) {
    if (!s->current) return false;
    is_cursor at = is_cursor_of(*s);
    for (;;) {
        if (is_cursor_type(at) == T_IS_END) {
            *end_value = is_cursor_item(at).value;
            return false;
        }
        if (!is_cursor_at_exit(at, +1)) break;
        if (!is_cursor_pass(&at, +1)) return false;
    }
    *it = is_cursor_item(at);
    it->name[IS_NAME_LEN] = '\0';
    is_cursor_step(&at, +1);
    is_cursor_store(at, s);
    return true;
}

// get_item(next_item) from the slot, with its strings fetched; with fetch false a string is
// left in the pool (its value then undefined), for a record passed. Read in place while
// every page is resident.
inline lookup_result read_next(is_slot* s, char* name, int16_t* type, is_value* value,
                               bool fetch = true) {
    if (!reads_once || !vm_all_resident())
        return get_item(lookup_mode::next_item, s, "", name, type, value);
    is_item it;
    if (!next_in_place(s, &it, value)) {
        *type = T_IS_END;
        return lookup_result::end;
    }
    std::memcpy(name, it.name, IS_NAME_BYTES);
    *type = it.type;
    *value = it.value;
    // A string is fetched into the lookup buffer, as get_item hands it out (is_deliver_item,
    // whose inline copy belongs to the lookups).
    const int16_t kind = static_cast<int16_t>(std::abs(it.type));
    if (type_is_string(kind) && (fetch || is_pool_holds_long_strings())) {
        vm_handle h;
        uint16_t off;
        is_string_ref(it, &h, &off);
        get_item_string(kind, h, off, is_lookup_buffer);
        set_ptr(*value, is_fetched_value(kind, is_lookup_buffer));
    }
    return lookup_result::item;
}

// The key of a name as get_item hands it out (12 bytes, the last a NUL): its bytes up to its
// first NUL, the rest cleared, as is_add_item takes the name's characters up to its NUL.
inline is_name_key key_of_item_name(const char* name) {
    uint64_t lo;
    uint32_t hi;
    std::memcpy(&lo, name, 8);
    std::memcpy(&hi, name + 8, 4);
    // The high bit of the first NUL byte (and perhaps of bytes after it) of each word.
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    if (const uint64_t z = (lo - ONES) & ~lo & HIGHS) {
        lo &= ((z & (0 - z)) >> 7) - 1; // the bytes before the first NUL
        hi = 0;
    } else if (const uint32_t zh = (hi - 0x01010101u) & ~hi & 0x80808080u) {
        hi &= ((zh & (0 - zh)) >> 7) - 1;
    }
    is_name_key k{};
    k.lo = lo;
    k.hi = hi;
    return k;
}

// Appends an item taken with get_item to the new chain: a string value arrives in the shape
// that is_add_item takes.
void append_copy(const char* name, int16_t type, is_value value, is_slot* chain) {
    if (type == T_IS_BLK) return;          // the new chain makes its own links
    assert(!is_no_record_kept_for(chain)); // a new chain: no slot remembers it
    if (reads_once)
        is_add_item_unremembered(key_of_item_name(name), type, value, chain);
    else
        is_add_item(name, type, value, chain);
}

// Copies the record at place to the new chain: its items up to its end-of-group item. A
// record that lacks it ends before the next record of the group, or at the end of the
// storage.
void copy_record(is_place place, const is_name_key& group, is_slot* chain) {
    is_slot cursor{place.block, place.index, 0};
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    for (bool first = true; read_next(&cursor, name, &type, &value) != lookup_result::end;
         first = false) {
        if (!first && is_marker(type, name, T_SGROUP, group)) return;
        append_copy(name, type, value, chain);
        if (is_marker(type, name, T_EGROUP, group)) return;
    }
}

// Moves the old chain's cursor past the rest of the record whose start it has just taken,
// with the same bounds as copy_record.
void skip_record(is_slot* s, const is_name_key& group) {
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    for (;;) {
        is_slot before = *s;
        if (read_next(s, name, &type, &value, false) == lookup_result::end) return;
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

void is_rebuild_reads_once(bool on) {
    reads_once = on;
}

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

is_slot is_rebuild_chain(is_slot* s, const char* group_name, uint32_t n,
                         is_place (*record_at)(uint32_t k), const is_place* end) {
    const is_name_key group = is_key_of(group_name);
    is_slot chain{0, 0, 0};
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
    uint32_t j = 1;
    is_rewind(s);
    for (;;) {
        if (read_next(s, name, &type, &value) == lookup_result::end) {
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
