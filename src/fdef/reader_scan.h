// Numbers read from a field's text or a definition word, by the rules of formatted input:
// leading white space is passed over and characters after the number are ignored. Each
// gives 1 when a number was found, 0 when the text does not begin with one, and -1 when
// the text is empty or holds only white space.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/chars.h"
#include "storage/is.h"

// A decimal integer with an optional sign. A number beyond 32 bits keeps its low 32 bits
// (a caller wanting 16 bits takes the low 16 of these).
inline int scan_int(const char* text, int32_t* out) {
    const char* p = text;
    while (char_is_space(*p))
        ++p;
    if (*p == '\0') return -1;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!char_is_digit(*p)) return 0;
    uint32_t v = 0;
    for (; char_is_digit(*p); ++p)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) v = 0u - v;
    *out = static_cast<int32_t>(v);
    return 1;
}

inline int scan_int16(const char* text, int16_t* out) {
    int32_t v;
    int r = scan_int(text, &v);
    if (r == 1) *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
    return r;
}

// The plain form "[white space][sign]digits[.digits]" (or ".digits"), read exactly as
// the general reading would, when it is short enough to be converted with one correctly
// rounded division of two exact numbers: at most max_mantissa as a whole number and at
// most max_power decimals once trailing zeros are dropped. Gives false for anything else
// (an exponent, a hexadecimal or named form, no digits, too many digits), which is then
// left to the general reading.
template <typename T> struct plain_decimal_limits;
template <> struct plain_decimal_limits<float> {
    static constexpr uint64_t max_mantissa = uint64_t{1} << 24;
    static constexpr int max_power = 10;
};
template <> struct plain_decimal_limits<double> {
    static constexpr uint64_t max_mantissa = uint64_t{1} << 53;
    static constexpr int max_power = 22;
};

// The value of the plain form from its digits: m the whole number of its first 19
// significant digits (significant of them in all), decimals the digits after the point.
// False when it cannot be made with one exact division (see above).
template <typename T>
bool plain_decimal_value(uint64_t m, int significant, int decimals, bool negative, T* out) {
    static constexpr T powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (significant > 19) return false;
    if (m == 0) decimals = 0;
    // Trailing zeros are dropped only to come within the limits: both forms are exact, and
    // the division rounds the same quotient either way.
    if (m > plain_decimal_limits<T>::max_mantissa ||
        decimals > plain_decimal_limits<T>::max_power) {
        while (decimals > 0 && m % 10 == 0) {
            m /= 10;
            --decimals;
        }
        if (m > plain_decimal_limits<T>::max_mantissa ||
            decimals > plain_decimal_limits<T>::max_power)
            return false;
    }
    T v = static_cast<T>(m) / powers[decimals];
    *out = negative ? -v : v;
    return true;
}

template <typename T> bool scan_plain_decimal(const char* text, T* out) {
    const char* p = text;
    while (char_is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t m = 0;
    int significant = 0; // digits from the first one that is not 0
    int decimals = 0;
    bool any = false;
    auto digit = [&](char c) {
        any = true;
        if (m == 0 && c == '0') return;
        if (++significant <= 19) m = m * 10 + static_cast<uint64_t>(c - '0');
    };
    for (; char_is_digit(*p); ++p)
        digit(*p);
    if (*p == '.') {
        for (++p; char_is_digit(*p); ++p) {
            digit(*p);
            ++decimals;
        }
    }
    if (!any) return false;
    if (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X') return false;
    return plain_decimal_value(m, significant, decimals, negative, out);
}

inline int scan_float(const char* text, float* out) {
    if (scan_plain_decimal(text, out)) return 1;
    int r = std::sscanf(text, "%f", out);
    return r == EOF ? -1 : r;
}

inline int scan_double(const char* text, double* out) {
    if (scan_plain_decimal(text, out)) return 1;
    int r = std::sscanf(text, "%lf", out);
    return r == EOF ? -1 : r;
}

// A number of the type (the code it is stored under: FLOAT, DOUBLE, INT or LONG) read from
// text into value as the functions above read it: their result, and the number, or 0 when
// none was found. For any other type 0, and value is not changed.
inline int scan_value(int16_t type, const char* text, is_value* value) {
    int r;
    switch (type) {
    case T_FLOAT: {
        float f = 0;
        r = scan_float(text, &f);
        set_f32(*value, r == 1 ? f : 0.0f);
        return r;
    }
    case T_DOUBLE: {
        double d = 0;
        r = scan_double(text, &d);
        set_f64(*value, r == 1 ? d : 0.0);
        return r;
    }
    case T_INT: {
        int16_t n = 0;
        r = scan_int16(text, &n);
        set_i16(*value, r == 1 ? n : 0);
        return r;
    }
    case T_LONG: {
        int32_t n = 0;
        r = scan_int(text, &n);
        set_i32(*value, r == 1 ? n : 0);
        return r;
    }
    default: return 0; // no number type
    }
}
