// The operators and functions of the expression language.

#include "expr/operators.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "expr/vocab.h"
#include "platform/fatal.h"
#include "storage/counted.h"

// ---- values ----

char* expr_text_alloc(size_t n) {
    // The C library may return null for a request of zero bytes, which the next line would take
    // for exhausted memory, so at least one byte is asked for.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) fatal_wait_key("Can't allocate memory for stack");
    return static_cast<char*>(p);
}

// The source needs no terminator at n, so a piece from the middle of a text can be copied. With n
// 0 the result is still a block of its own, holding just the NUL, and is freed like any other.
char* expr_text_copy(const char* s, size_t n) {
    char* t = expr_text_alloc(n + 1);
    std::memcpy(t, s, n);
    t[n] = '\0';
    return t;
}

// The length header is copied along with the bytes it counts, and no NUL is added: a reader of the
// copy must go by the header.
uint8_t* expr_counted_copy(const uint8_t* counted) {
    const size_t n = COUNTED_HEADER + counted_len(counted);
    uint8_t* t = reinterpret_cast<uint8_t*>(expr_text_alloc(n));
    std::memcpy(t, counted, n);
    return t;
}

// The type is left as it was and the pointer becomes null, so releasing the same value a second
// time frees null, which does nothing.
void expr_value_release(expr_value* v) {
    if (type_is_string(v->type)) {
        std::free(const_cast<void*>(val_ptr(v->v)));
        set_ptr(v->v, nullptr);
    }
}

// CHAR, STR and BSTR come out as 0.0 rather than as a failure. Arithmetic must therefore test the
// types first, while compare and truth_of rely on this zero when they meet a BSTR.
double numeric_as_double(const expr_value& v) {
    switch (v.type) {
    case T_INT: return val_i16(v.v);
    case T_LONG: return val_i32(v.v);
    case T_FLOAT: return val_f32(v.v);
    case T_DOUBLE: return val_f64(v.v);
    default: return 0.0;
    }
}

bool truth_of(const expr_value& v) {
    // Negative zero counts as false, and a NaN as true, because it differs from zero.
    return numeric_as_double(v) != 0.0;
}

int truncate_to_i32(double x, int32_t* out) {
    double t = std::trunc(x);
    // The range is tested before the cast, since casting a double that does not fit is undefined.
    // The negated form also catches NaN, for which both comparisons are false. As the truncated
    // value is tested, 2147483647.9 still fits and gives 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return 0;
    *out = static_cast<int32_t>(t);
    return 1;
}

namespace {

const char* text_of(const expr_value& v) {
    // Meant for STR values, whose type the caller has checked; the pointer of a BSTR leads to its
    // length header, not to characters.
    return static_cast<const char*>(val_ptr(v.v));
}

// CHAR and STR are refused by every numeric operation, BSTR as well: it has no number.
bool refused(const expr_value& v) {
    return !type_is_number(v.type);
}
// Truth tests and comparisons refuse CHAR and STR but read BSTR as zero.
bool refused_by_test(const expr_value& v) {
    return v.type == T_CHAR || v.type == T_STR;
}

expr_value make_int(int16_t x) {
    expr_value r{};
    r.type = T_INT;
    set_i16(r.v, x);
    return r;
}

expr_value make_double(double x) {
    expr_value r{};
    r.type = T_DOUBLE;
    set_f64(r.v, x);
    return r;
}

// Stores a double back in the type t: INT by truncation to 32 bits and its low 16 bits,
// LONG by truncation, FLOAT rounded to single. 0 when the truncation does not fit.
int store_in_type(int16_t t, double x, expr_value* r) {
    // The result is built apart and copied at the end, so a refusal leaves *r untouched.
    expr_value v{};
    v.type = t;
    int32_t i;
    switch (t) {
    case T_INT:
        if (!truncate_to_i32(x, &i)) return 0;
        set_i16(v.v, low16(i));
        break;
    case T_LONG:
        if (!truncate_to_i32(x, &i)) return 0;
        set_i32(v.v, i);
        break;
    case T_FLOAT: set_f32(v.v, static_cast<float>(x)); break;
    default: set_f64(v.v, x); break;
    }
    *r = v;
    return 1;
}

// The one-operand functions with a DOUBLE result.
int double_function(const expr_value* a, expr_value* r, double (*f)(double)) {
    if (refused(*a)) return 0;
    *r = make_double(f(numeric_as_double(*a)));
    return 1;
}

// The result type of arithmetic: the widest of the two, in the order DOUBLE, FLOAT,
// LONG, INT.
int16_t arithmetic_type(int16_t l, int16_t r) {
    // FLOAT wins over LONG although it holds fewer exact digits: LONG 16777217 plus FLOAT 0 gives
    // FLOAT 16777216.
    if (l == T_DOUBLE || r == T_DOUBLE) return T_DOUBLE;
    if (l == T_FLOAT || r == T_FLOAT) return T_FLOAT;
    if (l == T_LONG || r == T_LONG) return T_LONG;
    return T_INT;
}

int32_t as_i32(const expr_value& v) {
    // Anything but LONG is read as INT. arithmetic calls this only when the common type is INT or
    // LONG, which rules out FLOAT and DOUBLE on either side.
    return v.type == T_LONG ? val_i32(v.v) : val_i16(v.v);
}

enum arith_op { A_ADD, A_SUB, A_MUL, A_DIV };

// Integer arithmetic wraps in two's complement (through unsigned); quotients are truncated
// toward zero, and a quotient that does not fit (or a zero divisor) refuses.
int integer_arith(arith_op op, int32_t l, int32_t r, bool wide, int32_t* out) {
    // Signed overflow is undefined in C++, unsigned is not. For two INTs, 300 * 300 = 90000 is
    // then cut to its low 16 bits, 24464.
    const uint32_t ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
    uint32_t u = 0;
    switch (op) {
    case A_ADD: u = ul + ur; break;
    case A_SUB: u = ul - ur; break;
    case A_MUL: u = ul * ur; break;
    case A_DIV:
        if (r == 0) return 0;
        // The one 32-bit quotient that overflows; the division itself would be undefined.
        if (wide && l == INT32_MIN && r == -1) return 0;
        // In 32 bits this quotient is 32768, which the cut to 16 bits would turn back into -32768.
        if (!wide && l == -32768 && r == -1) return 0;
        u = static_cast<uint32_t>(l / r);
        break;
    }
    *out = wide ? static_cast<int32_t>(u) : low16(static_cast<int32_t>(u));
    return 1;
}

double float_arith(arith_op op, double l, double r) {
    switch (op) {
    case A_ADD: return l + r;
    case A_SUB: return l - r;
    case A_MUL: return l * r;
    default: return l / r;
    }
}

int arithmetic(arith_op op, const expr_value* a, expr_value* r) {
    if (refused(a[0]) || refused(a[1])) return 0;
    const int16_t t = arithmetic_type(a[0].type, a[1].type);
    expr_value v{};
    v.type = t;
    if (t == T_INT || t == T_LONG) {
        int32_t x;
        if (!integer_arith(op, as_i32(a[0]), as_i32(a[1]), t == T_LONG, &x)) return 0;
        // integer_arith was told the result is not wide and has already cut x to 16 bits, so this
        // cast loses nothing.
        if (t == T_INT)
            set_i16(v.v, static_cast<int16_t>(x));
        else
            set_i32(v.v, x);
    } else {
        const double l = numeric_as_double(a[0]), rr = numeric_as_double(a[1]);
        // Tested here because float_arith divides without looking; a negative zero equals 0.0 and
        // is refused too.
        if (op == A_DIV && rr == 0.0) return 0;
        // A FLOAT result is computed in double precision and rounded once to single.
        const double x = float_arith(op, l, rr);
        if (t == T_FLOAT)
            set_f32(v.v, static_cast<float>(x));
        else
            set_f64(v.v, x);
    }
    *r = v;
    return 1;
}

enum cmp_op { C_EQ, C_NE, C_LT, C_GT, C_GE, C_LE };

int compare(cmp_op op, const expr_value* a, expr_value* r) {
    if (refused_by_test(a[0]) || refused_by_test(a[1])) return 0;
    // INT, LONG and FLOAT all convert exactly to double, so operands of different types compare by
    // value. With a NaN on either side only C_NE holds.
    const double l = numeric_as_double(a[0]), rr = numeric_as_double(a[1]);
    bool holds = false;
    switch (op) {
    case C_EQ: holds = l == rr; break;
    case C_NE: holds = l != rr; break;
    case C_LT: holds = l < rr; break;
    case C_GT: holds = l > rr; break;
    case C_GE: holds = l >= rr; break;
    case C_LE: holds = l <= rr; break;
    }
    *r = make_int(holds ? 1 : 0);
    return 1;
}

} // namespace

// ---- one operand ----

int op_truth(const expr_value* a, expr_value* r) {
    if (refused_by_test(*a)) return 0;
    *r = make_int(truth_of(*a) ? 1 : 0);
    return 1;
}

int op_negate(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    expr_value v{};
    v.type = a->type;
    switch (a->type) {
    case T_INT:
        // Negating through unsigned keeps the extreme defined: -32768 becomes 32768, whose low 16
        // bits are -32768 again. The LONG case wraps its own minimum in the same way.
        set_i16(v.v, low16(static_cast<int32_t>(0u - static_cast<uint32_t>(val_i16(a->v)))));
        break;
    case T_LONG:
        set_i32(v.v, static_cast<int32_t>(0u - static_cast<uint32_t>(val_i32(a->v))));
        break;
    case T_FLOAT: set_f32(v.v, -val_f32(a->v)); break;
    default: set_f64(v.v, -val_f64(a->v)); break;
    }
    *r = v;
    return 1;
}

int op_sin(const expr_value* a, expr_value* r) {
    // std::sin is overloaded, so the lambda fixes the double version and converts to the plain
    // function pointer that double_function takes.
    return double_function(a, r, [](double x) { return std::sin(x); });
}
int op_cos(const expr_value* a, expr_value* r) {
    return double_function(a, r, [](double x) { return std::cos(x); });
}
int op_tan(const expr_value* a, expr_value* r) {
    return double_function(a, r, [](double x) { return std::tan(x); });
}
int op_atan(const expr_value* a, expr_value* r) {
    return double_function(a, r, [](double x) { return std::atan(x); });
}

int op_asin(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    const double x = numeric_as_double(*a);
    // Written as a negated range so that NaN is refused along with values outside the domain.
    if (!(x >= -1.0 && x <= 1.0)) return 0;
    *r = make_double(std::asin(x));
    return 1;
}

int op_acos(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    const double x = numeric_as_double(*a);
    if (!(x >= -1.0 && x <= 1.0)) return 0;
    *r = make_double(std::acos(x));
    return 1;
}

int op_sqrt(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    const double x = numeric_as_double(*a);
    if (x < 0.0) return 0;
    *r = make_double(std::sqrt(x));
    return 1;
}

int op_abs(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    // An INT of -32768 gives 32768.0, stored as its low 16 bits, -32768 again; a LONG of
    // -2147483648 gives a value that does not fit and is refused.
    return store_in_type(a->type, std::fabs(numeric_as_double(*a)), r);
}

int op_int(const expr_value* a, expr_value* r) {
    if (refused(*a)) return 0;
    // floor goes down, not toward zero: -2.5 gives -3.0. Integer operands pass through unchanged.
    return store_in_type(a->type, std::floor(numeric_as_double(*a)), r);
}

// ---- two operands ----

int op_or(const expr_value* a, expr_value* r) {
    // Both operands are checked before either is weighed, so a text on the right is refused even
    // when the left is already true.
    if (refused_by_test(a[0]) || refused_by_test(a[1])) return 0;
    *r = make_int(truth_of(a[0]) || truth_of(a[1]) ? 1 : 0);
    return 1;
}

int op_and(const expr_value* a, expr_value* r) {
    if (refused_by_test(a[0]) || refused_by_test(a[1])) return 0;
    *r = make_int(truth_of(a[0]) && truth_of(a[1]) ? 1 : 0);
    return 1;
}

int op_eq(const expr_value* a, expr_value* r) {
    // Only a pair of STR values is compared as text; a STR beside a number falls through to
    // compare, which refuses it.
    if (a[0].type == T_STR && a[1].type == T_STR) {
        *r = make_int(equal_ignoring_case(text_of(a[0]), text_of(a[1])) ? 1 : 0);
        return 1;
    }
    return compare(C_EQ, a, r);
}

int op_ne(const expr_value* a, expr_value* r) {
    return compare(C_NE, a, r);
}
int op_lt(const expr_value* a, expr_value* r) {
    return compare(C_LT, a, r);
}
int op_gt(const expr_value* a, expr_value* r) {
    return compare(C_GT, a, r);
}
int op_ge(const expr_value* a, expr_value* r) {
    return compare(C_GE, a, r);
}
int op_le(const expr_value* a, expr_value* r) {
    return compare(C_LE, a, r);
}

int op_add(const expr_value* a, expr_value* r) {
    if (a[0].type == T_STR && a[1].type == T_STR) {
        const char* l = text_of(a[0]);
        const char* rr = text_of(a[1]);
        const size_t nl = std::strlen(l), nr = std::strlen(rr);
        char* t = expr_text_alloc(nl + nr + 1);
        std::memcpy(t, l, nl);
        // The extra byte is the right text's terminator, which ends the joined text: "ab" and
        // "cde" take 2 + 3 + 1 = 6 bytes.
        std::memcpy(t + nl, rr, nr + 1);
        expr_value v{};
        v.type = T_STR;
        set_ptr(v.v, t);
        *r = v;
        return 1;
    }
    return arithmetic(A_ADD, a, r);
}

int op_sub(const expr_value* a, expr_value* r) {
    return arithmetic(A_SUB, a, r);
}
int op_mul(const expr_value* a, expr_value* r) {
    return arithmetic(A_MUL, a, r);
}
int op_div(const expr_value* a, expr_value* r) {
    return arithmetic(A_DIV, a, r);
}

// Left to the power of right, truncated toward zero to 32 bits, kept as its low 16 bits.
int op_pow(const expr_value* a, expr_value* r) {
    if (refused(a[0]) || refused(a[1])) return 0;
    int32_t i;
    // 2 to the power 15 is 32768 and comes out as -32768; 2 to the power -1 is 0.5 and comes out
    // as 0. A NaN or infinite power, such as 0 to the power -1, is refused by the truncation.
    if (!truncate_to_i32(std::pow(numeric_as_double(a[0]), numeric_as_double(a[1])), &i)) return 0;
    *r = make_int(low16(i));
    return 1;
}

int op_stsub(const expr_value* a, expr_value* r) {
    if (a[0].type != T_STR || a[1].type != T_STR) return 0;
    const char* hay = text_of(a[0]);
    // The search respects letter case, unlike op_eq. Positions count from 1, leaving 0 for not
    // found: "cd" in "abcdef" lies at offset 2 and gives 3, and an empty text is found at 1.
    const char* found = std::strstr(hay, text_of(a[1]));
    *r = make_int(found ? low16(static_cast<int32_t>(found - hay + 1)) : 0);
    return 1;
}

// ---- three operands ----

int op_subst(const expr_value* a, expr_value* r) {
    const char* part;
    size_t take;
    // part points into the first operand's text, which stays the caller's, so the result needs its
    // own copy. From "abcdef", start 2 and length 3 give "bcd"; start 5 and length 10 are cut to
    // "ef"; start 7 gives an empty text and start 8 is refused.
    if (!subst_part(a, &part, &take)) return 0;
    expr_value v{};
    v.type = T_STR;
    set_ptr(v.v, expr_text_copy(part, take));
    *r = v;
    return 1;
}
