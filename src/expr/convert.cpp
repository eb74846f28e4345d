// The conversion of an expression's value into the type its caller asks for.
//
// Numbers convert among themselves (integers sign-extended or cut to their low bits,
// floating values truncated toward zero); CHAR, STR and BSTR convert among themselves;
// a number never becomes a text, nor a text a number.

#include <cstdlib>
#include <cstring>

#include "expr/eval.h"
#include "expr/operators.h"
#include "storage/counted.h"

namespace {

// A number truncated toward zero into 32 bits, the way INT, LONG and CHAR take it.
int whole_i32(const expr_value& v, int32_t* out) {
    switch (v.type) {
    case T_CHAR: *out = static_cast<signed char>(val_char(v.v)); return 1;
    case T_INT: *out = val_i16(v.v); return 1;
    case T_LONG: *out = val_i32(v.v); return 1;
    case T_FLOAT:
    case T_DOUBLE: return truncate_to_i32(numeric_as_double(v), out);
    default: return 0;
    }
}

const char* text_of(const expr_value& v) {
    return static_cast<const char*>(val_ptr(v.v));
}
const uint8_t* counted_of(const expr_value& v) {
    return static_cast<const uint8_t*>(val_ptr(v.v));
}

uint8_t* make_counted(const char* bytes, size_t n) {
    uint8_t* c = reinterpret_cast<uint8_t*>(expr_text_alloc(COUNTED_HEADER + n));
    set_counted_len(c, static_cast<uint16_t>(n));
    std::memcpy(counted_bytes(c), bytes, n);
    return c;
}

} // namespace

int convert_value(int16_t requested, expr_value* v) {
    if (requested == v->type) return 1;
    expr_value c;
    if (!convert_copy(requested, *v, &c)) return 0;
    expr_value_release(v);
    *v = c;
    return 1;
}

int convert_copy(int16_t requested, const expr_value& from, expr_value* to) {
    if (requested == from.type) { // the same value, with a text of its own
        *to = from;
        if (from.type == T_STR)
            set_ptr(to->v, expr_text_copy(text_of(from), std::strlen(text_of(from))));
        else if (from.type == T_BSTR)
            set_ptr(to->v, expr_counted_copy(counted_of(from)));
        return 1;
    }
    const expr_value* v = &from;
    is_value out = is_zero_value();
    int32_t i;
    switch (requested) {
    case T_INT:
        if (!whole_i32(*v, &i)) return 0;
        set_i16(out, static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i))));
        break;
    case T_LONG:
        if (!whole_i32(*v, &i)) return 0;
        set_i32(out, i);
        break;
    case T_FLOAT:
        if (v->type == T_CHAR)
            set_f32(out, static_cast<signed char>(val_char(v->v)));
        else if (type_is_number(v->type))
            set_f32(out, static_cast<float>(numeric_as_double(*v)));
        else
            return 0;
        break;
    case T_DOUBLE:
        if (v->type == T_CHAR)
            set_f64(out, static_cast<signed char>(val_char(v->v)));
        else if (type_is_number(v->type))
            set_f64(out, numeric_as_double(*v));
        else
            return 0;
        break;
    case T_CHAR:
        if (v->type == T_STR)
            set_char(out, text_of(*v)[0]);
        else if (v->type == T_BSTR)
            set_char(out, counted_len(counted_of(*v))
                              ? static_cast<char>(counted_bytes(counted_of(*v))[0])
                              : '\0');
        else if (whole_i32(*v, &i))
            set_char(out, static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(i))));
        else
            return 0;
        break;
    case T_STR:
        if (v->type == T_BSTR) { // its bytes up to the first NUL
            const uint8_t* c = counted_of(*v);
            const char* bytes = reinterpret_cast<const char*>(counted_bytes(c));
            const void* nul = std::memchr(bytes, '\0', counted_len(c));
            const size_t n =
                nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : counted_len(c);
            set_ptr(out, expr_text_copy(bytes, n));
        } else if (v->type == T_CHAR) {
            const char c = val_char(v->v);
            set_ptr(out, expr_text_copy(&c, 1));
        } else {
            return 0;
        }
        break;
    case T_BSTR:
        if (v->type == T_STR) {
            const size_t n = std::strlen(text_of(*v));
            if (n > 0xFFFF) return 0;
            set_ptr(out, make_counted(text_of(*v), n));
        } else if (v->type == T_CHAR) {
            const char c = val_char(v->v);
            set_ptr(out, make_counted(&c, 1));
        } else {
            return 0;
        }
        break;
    default: return 0;
    }
    to->type = requested;
    to->v = out;
    return 1;
}
