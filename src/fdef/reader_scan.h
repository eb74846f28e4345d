// Numbers read from a field's text or a definition word, by the rules of formatted input:
// leading white space is passed over and characters after the number are ignored. Each
// gives 1 when a number was found, 0 when the text does not begin with one, and -1 when
// the text is empty or holds only white space.
#pragma once

#include <cstdint>
#include <cstdio>

inline bool scan_is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer with an optional sign. A number beyond 32 bits keeps its low 32 bits
// (a caller wanting 16 bits takes the low 16 of these).
inline int scan_int(const char* text, int32_t* out) {
    const char* p = text;
    while (scan_is_space(*p))
        ++p;
    if (*p == '\0') return -1;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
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

inline int scan_float(const char* text, float* out) {
    int r = std::sscanf(text, "%f", out);
    return r == EOF ? -1 : r;
}

inline int scan_double(const char* text, double* out) {
    int r = std::sscanf(text, "%lf", out);
    return r == EOF ? -1 : r;
}
