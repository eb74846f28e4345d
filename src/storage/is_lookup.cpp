// Reading internal storage by name: get_item and get_item_string.

#include <cstdlib>

#include "platform/console.h"
#include "platform/fatal.h"
#include "storage/is.h"

uint8_t is_lookup_buffer[IS_LOOKUP_BYTES];

int get_item_string(int16_t kind, vm_handle handle, uint16_t offset, uint8_t* buffer) {
    const uint8_t* p = vm_address(handle) + offset;
    if (kind == T_STR) {
        // A pool string never reaches past its 1000-byte block.
        size_t room = offset < IS_POOL_BLOCK ? IS_POOL_BLOCK - offset : 0;
        size_t len = strnlen(reinterpret_cast<const char*>(p), room);
        if (len + 2 > IS_STRING_MAX)
            fatal("\n*** ERROR: get_item string length exceeded %d", IS_STRING_MAX);
        std::memcpy(buffer + 2, p, len);
        buffer[2 + len] = 0;
        uint16_t l16 = static_cast<uint16_t>(len);
        std::memcpy(buffer, &l16, 2);
    } else {
        uint16_t len;
        std::memcpy(&len, p, 2);
        if (static_cast<uint32_t>(len) + 2 > IS_STRING_MAX)
            fatal("\n*** ERROR: get_item string length exceeded %d", IS_STRING_MAX);
        std::memcpy(buffer, p, static_cast<size_t>(len) + 2);
    }
    return 1;
}

int get_item(int16_t mode, is_slot* cursor, const char* group, char* field, int16_t* type,
             is_value* value) {
    vm_handle blk = cursor->current;
    int pos = cursor->index;
    int dir = +1;
    if (!blk) {
        *type = T_IS_END;
        return 0;
    }
    const bool have_group = group[0] != '\0';
    // A stored name holds at most 11 characters and its NUL within its 12 bytes, so a name
    // matches when its first length + 1 bytes equal the wanted name and its NUL; a longer
    // wanted name matches nothing.
    const size_t group_len = std::strlen(group);
    const bool group_fits = group_len <= IS_NAME_LEN;
    const size_t field_len = mode == 0 ? std::strlen(field) : 0;
    const bool field_fits = mode == 0 && field_len <= IS_NAME_LEN;
    const uint8_t* mem = vm_address(blk);
    is_item it;
    for (;;) {
        it = is_read_item(mem, pos);
        if (it.type == T_IS_END) {
            *type = T_IS_END;
            *value = it.value;
            return 0;
        }
        if (it.type == T_IS_BLK && ((pos == IS_FORWARD_LINK && dir > 0) || (pos == 0 && dir < 0))) {
            vm_handle next = is_link_of(it);
            if (!next) { // the chain ends without an end item
                *type = T_IS_END;
                return 0;
            }
            blk = next;
            pos = dir > 0 ? 1 : IS_LAST_DATA;
            mem = vm_address(blk);
            continue;
        }
        if (have_group && mode != 2 && (it.type == T_SGROUP || it.type == T_EGROUP) && group_fits &&
            std::memcmp(it.name, group, group_len + 1) == 0) {
            if (dir > 0) {
                if (mode == 1 && it.type == T_SGROUP) {
                    cursor->current = blk;
                    cursor->index = static_cast<int16_t>(pos);
                    return 1;
                }
                if (mode == 0 && it.type == T_EGROUP) {
                    dir = -1;
                    pos += dir;
                    continue;
                }
            } else {
                con_printf("\n*** WARNING - get_item could not find field %s in group %s", field,
                           group);
                return 1;
            }
        } else if (mode == 2) {
            break;
        } else if (field_fits && it.type != T_SGROUP && it.type != T_EGROUP &&
                   it.name[0] == field[0] && std::memcmp(it.name, field, field_len + 1) == 0) {
            break;
        }
        pos += dir;
    }
    // Found.
    *type = it.type;
    if (mode == 2) {
        std::memcpy(field, it.name, sizeof it.name);
        field[IS_NAME_LEN] = '\0';
    }
    int a = std::abs(it.type);
    if (a == T_STR || a == T_BSTR) {
        vm_handle h;
        uint16_t off;
        is_string_ref(it, &h, &off);
        get_item_string(static_cast<int16_t>(a), h, off, is_lookup_buffer);
        set_ptr(*value, is_lookup_buffer);
    } else {
        *value = it.value;
    }
    if (mode == 2) ++pos;
    cursor->current = blk;
    cursor->index = static_cast<int16_t>(pos);
    return 1;
}
