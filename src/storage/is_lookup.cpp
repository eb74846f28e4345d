// Reading internal storage by name: get_item and get_item_string.

#include <cstddef>
#include <cstdlib>

#include "platform/console.h"
#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/lookup.h"
#include "storage/no_record.h"
#include "storage/types.h"

uint8_t is_lookup_buffer[IS_LOOKUP_BYTES];

bool is_fetch_string(int16_t kind, vm_handle handle, uint16_t offset, uint8_t* buffer) {
    const uint8_t* p = vm_address(handle) + offset;
    if (kind == T_STR) {
        // A pool string never reaches past its 1000-byte block.
        // Measured and copied in one pass: the strings are short. A string that reaches
        // 511 bytes is too long, whatever follows.
        const size_t room = offset < IS_POOL_BLOCK ? IS_POOL_BLOCK - offset : 0;
        const size_t limit = room < IS_STRING_MAX - 1 ? room : IS_STRING_MAX - 1;
        size_t len = 0;
        for (; len < limit && p[len]; ++len)
            buffer[COUNTED_HEADER + len] = p[len];
        if (len + COUNTED_HEADER > IS_STRING_MAX) return false;
        buffer[COUNTED_HEADER + len] = 0;
        set_counted_len(buffer, static_cast<uint16_t>(len));
    } else {
        const uint16_t len = counted_len(p);
        if (len + COUNTED_HEADER > IS_STRING_MAX) return false;
        std::memcpy(buffer, p, len + COUNTED_HEADER);
    }
    return true;
}

void get_item_string(int16_t kind, vm_handle handle, uint16_t offset, uint8_t* buffer) {
    if (!is_fetch_string(kind, handle, offset, buffer))
        fatal("\n*** ERROR: get_item string length exceeded %d", IS_STRING_MAX);
}

namespace {

// Masks of the first 0 to IS_NAME_BYTES bytes, as the 8 and 4 bytes load on this
// little-endian machine.
static_assert(IS_NAME_BYTES == 8 + 4, "a name is compared as 8 and 4 bytes");
struct key_mask {
    uint64_t lo;
    uint32_t hi;
};
constexpr key_mask mask_of(size_t bytes) {
    key_mask m{0, 0};
    for (size_t i = 0; i < bytes; ++i) {
        if (i < 8)
            m.lo |= uint64_t{0xFF} << (8 * i);
        else
            m.hi |= uint32_t{0xFF} << (8 * (i - 8));
    }
    return m;
}
constexpr key_mask KEY_MASKS[IS_NAME_BYTES + 1] = {
    mask_of(0), mask_of(1), mask_of(2), mask_of(3),  mask_of(4),  mask_of(5),  mask_of(6),
    mask_of(7), mask_of(8), mask_of(9), mask_of(10), mask_of(11), mask_of(12),
};

} // namespace

is_name_key is_key_of(const char* name) {
    // The bytes gathered into the two words as the loads of an item's name would give
    // them; the loop stops at the NUL, so nothing past the wanted name is read.
    uint64_t lo = 0;
    uint32_t hi = 0;
    size_t n = 0;
    for (; n < 8 && name[n]; ++n)
        lo |= uint64_t{static_cast<uint8_t>(name[n])} << (8 * n);
    if (n == 8)
        for (; n < IS_NAME_BYTES && name[n]; ++n)
            hi |= uint32_t{static_cast<uint8_t>(name[n])} << (8 * (n - 8));
    is_name_key k;
    k.fits = n <= IS_NAME_LEN;
    k.lo = lo;
    k.hi = hi;
    // The mask covers the characters and the NUL: n + 1 bytes (all of them for a name that does
    // not fit, which matches nothing anyway).
    const key_mask& m = KEY_MASKS[k.fits ? n + 1 : IS_NAME_BYTES];
    k.lo_mask = m.lo;
    k.hi_mask = m.hi;
    return k;
}

namespace {

// Where a walk of get_item ended.
enum class walk_end {
    found,     // the item asked for (find_field, next_item)
    record,    // the start of a record of the group (next_record)
    missing,   // back at the record's start: the field is not in the record (find_field)
    end_item,  // the end item of the storage
    chain_end, // the chain ends without an end item
};

// The walk of get_item from the cursor at: leaves at where the walk ended (at the item
// found, the record reached, the end item; where it turned back for a field missing). It
// changes nothing and prints nothing.
inline walk_end walk(lookup_mode mode, is_cursor* at, const is_name_key& group_key,
                     bool look_at_groups, const is_name_key& field_key, bool look_at_fields) {
    int dir = +1;
    for (;;) {
        const int16_t t = is_cursor_type(*at);
        if (t == T_IS_END) return walk_end::end_item;
        if (is_cursor_at_exit(*at, dir)) {
            if (!is_cursor_pass(at, dir)) return walk_end::chain_end;
            continue;
        }
        const bool is_group = t == T_SGROUP || t == T_EGROUP;
        if (is_group && look_at_groups && is_name_matches(is_cursor_bytes(*at), group_key)) {
            if (dir > 0) {
                if (mode == lookup_mode::next_record && t == T_SGROUP) return walk_end::record;
                if (mode == lookup_mode::find_field && t == T_EGROUP) {
                    dir = -1;
                    is_cursor_step(at, dir);
                    continue;
                }
            } else {
                return walk_end::missing;
            }
        } else if (mode == lookup_mode::next_item) {
            return walk_end::found;
        } else if (look_at_fields && !is_group &&
                   is_name_matches(is_cursor_bytes(*at), field_key)) {
            return walk_end::found;
        }
        is_cursor_step(at, dir);
    }
}

} // namespace

lookup_result is_find_field_quiet(const is_slot& cursor, const char* group, const char* field,
                                  is_item* item) {
    if (!cursor.current) return lookup_result::end;
    const is_lookup_keys k =
        is_keys_of(lookup_mode::find_field, is_key_of(group), is_key_of(field));
    is_cursor at = is_cursor_of(cursor);
    switch (
        walk(lookup_mode::find_field, &at, k.group, k.look_at_groups, k.field, k.look_at_fields)) {
    case walk_end::found: *item = is_cursor_item(at); return lookup_result::item;
    case walk_end::missing: return lookup_result::missing;
    default: return lookup_result::end;
    }
}

lookup_result get_item(lookup_mode mode, is_slot* cursor, const char* group, char* field,
                       int16_t* type, is_value* value, bool warn_missing) {
    const is_name_key none{};
    const is_name_key group_key = mode != lookup_mode::next_item ? is_key_of(group) : none;
    const is_name_key field_key = mode == lookup_mode::find_field ? is_key_of(field) : none;
    return get_item(mode, is_keys_of(mode, group_key, field_key), cursor, group, field, type, value,
                    warn_missing);
}

lookup_result get_item_walk(lookup_mode mode, const is_lookup_keys& k, is_slot* cursor,
                            const char* group, char* field, int16_t* type, is_value* value,
                            bool warn_missing) {
    if (!cursor->current) {
        *type = T_IS_END;
        return lookup_result::end;
    }
    // A storage slot remembers where a next_record lookup found nothing.
    const int remembering = mode == lookup_mode::next_record ? is_no_record_slot(cursor) : -1;
    if (remembering >= 0 && is_no_record_after(remembering, group, *cursor, type, value))
        return lookup_result::end;
    is_cursor at = is_cursor_of(*cursor);
    switch (walk(mode, &at, k.group, k.look_at_groups, k.field, k.look_at_fields)) {
    case walk_end::end_item:
        *type = T_IS_END;
        *value = is_cursor_item(at).value;
        if (remembering >= 0)
            is_note_no_record(remembering, group, *cursor, is_place{at.block, int16_t(at.index)},
                              *value);
        return lookup_result::end;
    case walk_end::chain_end:
        *type = T_IS_END;
        if (remembering >= 0) is_note_no_record(remembering, group, *cursor, is_place{0, 0}, {});
        return lookup_result::end;
    case walk_end::record: is_cursor_store(at, cursor); return lookup_result::record;
    case walk_end::missing:
        if (warn_missing)
            con_printf("\n*** WARNING - get_item could not find field %s in group %s", field,
                       group);
        return lookup_result::missing;
    case walk_end::found: break;
    }
    // Found.
    const is_item it = is_cursor_item(at);
    if (mode == lookup_mode::next_item) {
        std::memcpy(field, it.name, sizeof it.name);
        field[IS_NAME_LEN] = '\0';
    }
    is_deliver_item(it, type, value);
    if (mode == lookup_mode::next_item) is_cursor_step(&at, +1);
    is_cursor_store(at, cursor);
    return lookup_result::item;
}
