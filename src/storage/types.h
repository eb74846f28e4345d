// The field types: one row per type code, with its name, the form its values take in a
// data file, their size in binary form and the code an item of the type is stored under.
// File definitions, the input reader, the output writer and its formatter, storage and
// its dump all read this table rather than knowing the codes for themselves.
//
// The types of storage are the rows whose stored code is their own (FLOAT, DOUBLE, INT,
// LONG, CHAR, STR, BSTR); the binary number forms are held in storage under their text
// types. Codes that are no field type (block links, the end item, group markers, record
// codes of a definition) have no row.
#pragma once

#include <array>
#include <cstdint>
#include <strings.h>

#include "storage/is.h"

// How values of a type lie in a data file.
enum class type_form : uint8_t {
    number,  // a number as decimal text: FLOAT, DOUBLE, INT, LONG
    text,    // characters: one (CHAR) or a string (STR)
    binary,  // a number as its little-endian bytes: BFLOAT, BDOUBLE, BINT, BLONG
    counted, // a 16-bit length and that many bytes: BSTR
};

struct field_type {
    int16_t code;
    const char* name; // the keyword of file definitions and translation scripts
    type_form form;
    uint8_t size;   // bytes of the value in binary form; 0 for a string, which varies
    int16_t stored; // the code an item of this type is stored under
};

inline constexpr field_type FIELD_TYPES[] = {
    {T_FLOAT, "FLOAT", type_form::number, 4, T_FLOAT},
    {T_DOUBLE, "DOUBLE", type_form::number, 8, T_DOUBLE},
    {T_INT, "INT", type_form::number, 2, T_INT},
    {T_LONG, "LONG", type_form::number, 4, T_LONG},
    {T_CHAR, "CHAR", type_form::text, 1, T_CHAR},
    {T_STR, "STR", type_form::text, 0, T_STR},
    {T_BFLOAT, "BFLOAT", type_form::binary, 4, T_FLOAT},
    {T_BDOUBLE, "BDOUBLE", type_form::binary, 8, T_DOUBLE},
    {T_BINT, "BINT", type_form::binary, 2, T_INT},
    {T_BLONG, "BLONG", type_form::binary, 4, T_LONG},
    {T_BSTR, "BSTR", type_form::counted, 0, T_BSTR},
};

namespace field_type_detail {
// The row of each code from 0 to the highest type code, or -1: the lookup by code is asked
// for every field read or written and every definition record walked.
constexpr int MAX_CODE = T_BSTR;
constexpr std::array<int8_t, MAX_CODE + 1> make_rows() {
    std::array<int8_t, MAX_CODE + 1> rows{};
    for (int8_t& r : rows)
        r = -1;
    for (size_t i = 0; i < sizeof FIELD_TYPES / sizeof FIELD_TYPES[0]; ++i)
        rows[static_cast<size_t>(FIELD_TYPES[i].code)] = static_cast<int8_t>(i);
    return rows;
}
inline constexpr std::array<int8_t, MAX_CODE + 1> ROWS = make_rows();
} // namespace field_type_detail

// The row of a type code, taken as it is (a negative code has none); null when the code is
// no field type.
inline const field_type* field_type_of(int code) {
    if (code < 0 || code > field_type_detail::MAX_CODE) return nullptr;
    const int row = field_type_detail::ROWS[static_cast<size_t>(code)];
    return row < 0 ? nullptr : &FIELD_TYPES[row];
}

// The row of a type keyword, compared ignoring case (as translation scripts name their
// types); null when the word names no field type.
inline const field_type* field_type_named(const char* name) {
    for (const field_type& t : FIELD_TYPES)
        if (strcasecmp(t.name, name) == 0) return &t;
    return nullptr;
}

// Whether values of the type are strings, held in storage as references into the string
// pool (STR and BSTR).
inline bool type_is_string(int code) {
    const field_type* t = field_type_of(code);
    return t && (t->stored == T_STR || t->stored == T_BSTR);
}

// Whether the type's values are numbers read and written as decimal text.
inline bool type_is_number(int code) {
    const field_type* t = field_type_of(code);
    return t && t->form == type_form::number;
}

// Whether the type's values lie in a data file as text: numbers in decimal and characters
// (CHAR, STR).
inline bool type_is_text_form(const field_type* t) {
    return t && (t->form == type_form::number || t->form == type_form::text);
}
inline bool type_is_text_form(int code) {
    return type_is_text_form(field_type_of(code));
}

// The bytes a binary number of the type takes in a data file with the given width: the
// width when it is 1 to the type's size, else the size.
inline size_t type_binary_bytes(const field_type& t, int width) {
    return width >= 1 && width <= t.size ? static_cast<size_t>(width) : t.size;
}
