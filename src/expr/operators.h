// The operations of the expression language and the helpers they share.
//
// Every handler has the shape of op_handler (vocab.h): the operands leftmost first, the
// result written on success, 1 for a result and 0 for a refusal. INT, LONG, FLOAT and
// DOUBLE are the numeric types; CHAR, STR and BSTR are not.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "expr/expr.h"
#include "storage/types.h"

// ---- values ----

// A numeric value as a double (every numeric type converts exactly).
double numeric_as_double(const expr_value& v);

// A truth value: a numeric value is true when it is not zero; anything else is false.
bool truth_of(const expr_value& v);

// Memory for a text of the evaluator; running out of memory ends the run.
char* expr_text_alloc(size_t n);
// A fresh NUL-terminated copy of n characters.
char* expr_text_copy(const char* s, size_t n);
// A fresh copy of a counted string (16-bit length and the bytes).
uint8_t* expr_counted_copy(const uint8_t* counted);
// Releases the text a STR or BSTR value owns (nothing for other types).
void expr_value_release(expr_value* v);

// A double truncated toward zero into a 32-bit integer; 0 when it does not fit (or is
// not a number).
int truncate_to_i32(double x, int32_t* out);

// ---- one operand ----
int op_truth(const expr_value* a, expr_value* r);  // "!"
int op_negate(const expr_value* a, expr_value* r); // "%", "~"
int op_sin(const expr_value* a, expr_value* r);
int op_cos(const expr_value* a, expr_value* r);
int op_tan(const expr_value* a, expr_value* r);
int op_asin(const expr_value* a, expr_value* r);
int op_acos(const expr_value* a, expr_value* r);
int op_atan(const expr_value* a, expr_value* r);
int op_abs(const expr_value* a, expr_value* r);
int op_int(const expr_value* a, expr_value* r);
int op_sqrt(const expr_value* a, expr_value* r);

// ---- unit conversions (units.cpp) ----
int op_dtor(const expr_value* a, expr_value* r);
int op_rtod(const expr_value* a, expr_value* r);
int op_mtoy(const expr_value* a, expr_value* r);
int op_ytom(const expr_value* a, expr_value* r);
int op_ctoi(const expr_value* a, expr_value* r);
int op_itoc(const expr_value* a, expr_value* r);
int op_ltog(const expr_value* a, expr_value* r);
int op_gtol(const expr_value* a, expr_value* r);
int op_ktop(const expr_value* a, expr_value* r);
int op_ptok(const expr_value* a, expr_value* r);
int op_dectodms(const expr_value* a, expr_value* r);
int op_dmstodec(const expr_value* a, expr_value* r);

// The formulas themselves, on doubles.
double dectodms(double x);
double dmstodec(double x);

// ---- two operands ----
int op_or(const expr_value* a, expr_value* r);
int op_and(const expr_value* a, expr_value* r);
int op_eq(const expr_value* a, expr_value* r);
int op_ne(const expr_value* a, expr_value* r);
int op_lt(const expr_value* a, expr_value* r);
int op_gt(const expr_value* a, expr_value* r);
int op_ge(const expr_value* a, expr_value* r);
int op_le(const expr_value* a, expr_value* r);
int op_add(const expr_value* a, expr_value* r);
int op_sub(const expr_value* a, expr_value* r);
int op_mul(const expr_value* a, expr_value* r);
int op_div(const expr_value* a, expr_value* r);
int op_pow(const expr_value* a, expr_value* r);
int op_stsub(const expr_value* a, expr_value* r);

// ---- three operands ----
int op_subst(const expr_value* a, expr_value* r);
// A FLOAT's or DOUBLE's value x truncated toward zero as a start or length of "subst";
// false for NaN. A value truncated to zero may come out as a zero of either sign, which
// subst, comparing it, does not tell apart.
[[gnu::always_inline]] inline bool whole_of_double(double x, double* out) {
    // Below 2^52 a double may have a fraction, which the conversion to a 64-bit integer
    // drops toward zero as trunc does; above it (and infinities) it is whole already.
    if (std::fabs(x) < 4503599627370496.0) x = static_cast<double>(static_cast<int64_t>(x));
    if (std::isnan(x)) return false;
    *out = x;
    return true;
}

// A start or length of "subst" as a whole number: FLOAT and DOUBLE truncated toward
// zero (whole_of_double), INT as it is, LONG by its low 16 bits. 0 for a value that is not
// a number.
[[gnu::always_inline]] inline int whole_number(const expr_value& v, double* out) {
    switch (v.type) {
    case T_INT: *out = val_i16(v.v); return 1;
    case T_LONG: *out = low16(val_i32(v.v)); return 1;
    case T_FLOAT: return whole_of_double(double{val_f32(v.v)}, out);
    case T_DOUBLE: return whole_of_double(val_f64(v.v), out);
    default: return 0;
    }
}

// The part that "subst" takes of the text s of n characters from the whole numbers start
// and length_asked: gives 0 when subst refuses them.
[[gnu::always_inline]] inline int subst_span(const char* s, int64_t n, double start,
                                             double length_asked, const char** part,
                                             size_t* length) {
    // Sizes as signed 64-bit numbers, which convert to and from doubles at once: the start
    // lies within the text when it is converted, and a length only below the room left.
    if (start < 1.0 || start > static_cast<double>(n) + 1.0 || length_asked < 0.0) return 0;
    const int64_t from = static_cast<int64_t>(start) - 1;
    const int64_t room = n - from;
    *part = s + from;
    *length = static_cast<size_t>(
        length_asked < static_cast<double>(room) ? static_cast<int64_t>(length_asked) : room);
    return 1;
}

// The part of the text that "subst" takes of its operands: its start within the first
// operand's text and its length. Gives 0 when subst refuses them. With text_length null
// the length of the text is counted; otherwise it is *text_length.
[[gnu::always_inline]] inline int subst_part(const expr_value* a, const char** part, size_t* length,
                                             const int64_t* text_length = nullptr) {
    if (a[0].type != T_STR) return 0;
    double start, length_asked;
    if (!whole_number(a[1], &start) || !whole_number(a[2], &length_asked)) return 0;
    const char* s = static_cast<const char*>(val_ptr(a[0].v));
    const int64_t n = text_length ? *text_length : static_cast<int64_t>(std::strlen(s));
    return subst_span(s, n, start, length_asked, part, length);
}
