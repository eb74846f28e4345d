// get_item with the keys of its names prepared, and its common case inline.
//
// A reader of a record's fields in their stored order finds each field on the item at the
// cursor (the same field again) or on the one after it (the next field), or after the
// group start that a step to the record left the cursor on. The first three items from the
// cursor are looked at inline, group markers passed as the walk passes them; every other
// lookup, and any that meets the end of the record's group, a link or the end item there,
// takes the whole walk.
#pragma once

#include <cstdlib>

#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/types.h"

// The walk of get_item with prepared keys, for every lookup.
lookup_result get_item_walk(lookup_mode mode, const is_lookup_keys& keys, is_slot* cursor,
                            const char* group, char* field, int16_t* type, is_value* value,
                            bool warn_missing);

// Hands out the item found as get_item does: its type, and its value, a string fetched
// into the lookup buffer in the shape of its type.
inline void is_deliver_item(const is_item& it, int16_t* type, is_value* value) {
    *type = it.type;
    const int a = std::abs(it.type);
    if (type_is_string(a)) {
        vm_handle h;
        uint16_t off;
        is_string_ref(it, &h, &off);
        get_item_string(static_cast<int16_t>(a), h, off, is_lookup_buffer);
        // A STR goes out as its text, its length kept in front of it; a BSTR as the counted
        // string.
        set_ptr(*value, is_fetched_value(static_cast<int16_t>(a), is_lookup_buffer));
    } else {
        *value = it.value;
    }
}

// The find_field lookup of get_item with prepared keys, when it finds the field among the
// first three items from the cursor: true, with type, value and the cursor as get_item
// gives them. False, nothing changed, when the whole walk is needed.
inline bool is_find_field_near(const is_lookup_keys& keys, is_slot* cursor, int16_t* type,
                               is_value* value) {
    if (!keys.look_at_fields || !cursor->current) return false;
    is_cursor at = is_cursor_of(*cursor);
    for (int n = 0; n < 3; ++n) {
        const int16_t t = is_cursor_type(at);
        if (t == T_IS_END || t == T_IS_BLK) return false;
        if (t == T_SGROUP || t == T_EGROUP) {
            // Passed over, but for the end of the group's record, where the walk turns.
            if (t == T_EGROUP && keys.look_at_groups &&
                is_name_matches(is_cursor_bytes(at), keys.group))
                return false;
        } else if (is_name_matches(is_cursor_bytes(at), keys.field)) {
            is_deliver_item(is_cursor_item(at), type, value);
            is_cursor_store(at, cursor);
            return true;
        }
        is_cursor_step(&at, +1);
    }
    return false;
}

// The next_record lookup of get_item with prepared keys, when the start of the group's next
// record lies among the first three items from the cursor: true, the cursor on it, as
// get_item leaves it. False, nothing changed, when the whole walk is needed. (What a slot
// remembers of lookups that found nothing never covers a place before a start of the
// group, so it need not be asked here.)
inline bool is_next_record_near(const is_lookup_keys& keys, is_slot* cursor) {
    if (!keys.look_at_groups || !cursor->current) return false;
    is_cursor at = is_cursor_of(*cursor);
    for (int n = 0; n < 3; ++n) {
        const int16_t t = is_cursor_type(at);
        if (t == T_IS_END || t == T_IS_BLK) return false;
        if (t == T_SGROUP && is_name_matches(is_cursor_bytes(at), keys.group)) {
            is_cursor_store(at, cursor);
            return true;
        }
        is_cursor_step(&at, +1);
    }
    return false;
}

// get_item with the keys of group and field prepared (is_keys_of of mode and the keys of
// those names): the same lookup without working the keys out again. group and field are
// still the names, for the warning, the memory of records not found and next_item's name.
inline lookup_result get_item(lookup_mode mode, const is_lookup_keys& keys, is_slot* cursor,
                              const char* group, char* field, int16_t* type, is_value* value,
                              bool warn_missing = true) {
    if (mode == lookup_mode::find_field && is_find_field_near(keys, cursor, type, value))
        return lookup_result::item;
    if (mode == lookup_mode::next_record && is_next_record_near(keys, cursor))
        return lookup_result::record;
    return get_item_walk(mode, keys, cursor, group, field, type, value, warn_missing);
}
