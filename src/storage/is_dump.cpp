// The storage dump: one line per item, for the user to inspect a storage.

#include "platform/console.h"
#include "storage/counted.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/types.h"

namespace {

// A string item (STR or BSTR): fetched from the pool into buf; a STR prints its text, a
// BSTR only its length.
void print_string(const is_item& it, uint8_t* buf) {
    vm_handle h;
    uint16_t off;
    is_string_ref(it, &h, &off);
    get_item_string(it.type, h, off, buf);
    if (it.type == T_STR)
        con_printf("%s", reinterpret_cast<const char*>(counted_bytes(buf)));
    else
        con_printf("BSTR %d", counted_len(buf));
}

// Any other field item, by the type it is stored under (a binary number form, never
// stored, prints as its text type).
void print_value(const field_type& t, const is_value& v) {
    switch (t.stored) {
    case T_FLOAT: con_printf("%f", static_cast<double>(val_f32(v))); break;
    case T_DOUBLE: con_printf("%f", val_f64(v)); break;
    case T_INT: con_printf("%d", val_i16(v)); break;
    case T_LONG: con_printf("%d", val_i32(v)); break;
    case T_CHAR: con_printf("%c", val_char(v)); break;
    default: break;
    }
}

// An item of no field type: a group marker, a back link, or a code that is no type.
void print_marker(int16_t type) {
    switch (type) {
    case T_SGROUP: con_print("START GROUP"); break;
    case T_EGROUP: con_print("END GROUP"); break;
    case T_IS_BLK: con_print("IS BLK"); break;
    default: con_print("***UNKNOWN FIELD***"); break;
    }
}

} // namespace

void is_dump(const is_slot* slot) {
    if (!slot->current) {
        con_print("\n");
        return;
    }
    uint8_t buf[IS_LOOKUP_BYTES];
    is_cursor at = is_cursor_of(*slot);
    int block_no = 0;
    for (;;) {
        const is_item it = is_cursor_item(at);
        char name[IS_NAME_BYTES + 1]; // the name bytes, whatever they hold, and a NUL
        std::memcpy(name, it.name, IS_NAME_BYTES);
        name[IS_NAME_BYTES] = '\0';
        con_printf("\nblock %5d index %5d type %5d name %10s  ", block_no, at.index, it.type, name);
        if (it.type == T_IS_END) {
            con_print("END IS\n");
            return;
        }
        if (is_cursor_at_exit(at, +1)) {
            // The forward link; the next block's back link follows at once.
            con_print("IS BLK");
            if (!is_cursor_follow(&at, +1)) { // a storage without an end item ends with its chain
                con_print("\n");
                return;
            }
            ++block_no;
            continue;
        }
        if (type_is_string(it.type)) {
            print_string(it, buf);
            is_cursor_reload(&at); // fetching the string may have moved the block's page
        } else if (const field_type* t = field_type_of(it.type)) {
            print_value(*t, it.value);
        } else {
            print_marker(it.type);
        }
        is_cursor_step(&at, +1);
    }
}
