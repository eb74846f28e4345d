// Small helpers for building storages in the storage tests.
#pragma once

#include <string>

#include "storage/cursor.h"
#include "storage/is.h"

inline is_value int_value(int16_t x) {
    is_value v = is_zero_value();
    set_i16(v, x);
    return v;
}

inline is_value text_value(const void* p) {
    is_value v = is_zero_value();
    set_ptr(v, p);
    return v;
}

inline void add_int(is_slot* s, const char* name, int16_t x) {
    is_add_item(name, T_INT, int_value(x), s);
}
inline void add_str(is_slot* s, const char* name, const char* text) {
    is_add_item(name, T_STR, text_value(text), s);
}
inline void add_start(is_slot* s, const char* group) {
    is_add_item(group, T_SGROUP, is_zero_value(), s);
}
inline void add_end(is_slot* s, const char* group) {
    is_add_item(group, T_EGROUP, is_zero_value(), s);
}
inline void add_end_item(is_slot* s) {
    is_add_item("END IS", T_IS_END, is_zero_value(), s);
}

// Pads a storage with n INT items named FILL, so that the next item lands where wanted.
inline void add_fill(is_slot* s, int n) {
    for (int i = 0; i < n; ++i)
        add_int(s, "FILL", static_cast<int16_t>(i));
}

// The item at a position of a block.
inline is_item item_at(vm_handle block, int pos) {
    return is_read_item(vm_address(block), pos);
}

inline vm_handle forward_link(vm_handle block) {
    return is_cursor_link(is_cursor_of_place(block, IS_FORWARD_LINK));
}
inline vm_handle back_link(vm_handle block) {
    return is_cursor_link(is_cursor_of_place(block, 0));
}
