// Character classes: one table that says, for every byte, which classes it belongs to,
// and one test per class. Every parser of the program asks this table instead of writing
// its own list of blanks, digits or operator characters. Bytes above 127 belong to no
// class.
#pragma once

#include <cstdint>

enum char_class : uint8_t {
    CC_BLANK = 1 << 0,    // " " and tab: separate the words of a script line
    CC_SPACE = 1 << 1,    // white space as a number read with "%d" skips it: " ", tab to CR
    CC_DIGIT = 1 << 2,    // "0" to "9"
    CC_NUMERAL = 1 << 3,  // a digit or ".": a character of a numeric literal
    CC_OPERATOR = 1 << 4, // "!%~*/+-^|&><=": a token that begins with one is an operator
    CC_SINGLE = 1 << 5,   // "!*/+-^<>=&|()": a token by itself, or the first of two
    CC_SECOND = 1 << 6,   // "<>&|=": the second character of a two-character token
    CC_FLAG = 1 << 7,     // "-+#0": a print flag of a number, kept from a field's flags
};

namespace char_classes_detail {

constexpr void mark(uint8_t (&t)[256], const char* members, uint8_t cls) {
    for (; *members; ++members)
        t[static_cast<unsigned char>(*members)] |= cls;
}

struct table {
    uint8_t of[256];
};

constexpr table make() {
    table x{};
    mark(x.of, " \t", CC_BLANK);
    mark(x.of, " \t\n\v\f\r", CC_SPACE);
    mark(x.of, "0123456789", CC_DIGIT);
    mark(x.of, "0123456789.", CC_NUMERAL);
    mark(x.of, "!%~*/+-^|&><=", CC_OPERATOR);
    mark(x.of, "!*/+-^<>=&|()", CC_SINGLE);
    mark(x.of, "<>&|=", CC_SECOND);
    mark(x.of, "-+#0", CC_FLAG);
    return x;
}

inline constexpr table classes = make();

} // namespace char_classes_detail

// The classes of byte c (CC_ bits); 0 for NUL and for bytes above 127.
constexpr uint8_t char_classes_of(char c) {
    return char_classes_detail::classes.of[static_cast<unsigned char>(c)];
}

constexpr bool char_is_blank(char c) {
    return char_classes_of(c) & CC_BLANK;
}
constexpr bool char_is_space(char c) {
    return char_classes_of(c) & CC_SPACE;
}
constexpr bool char_is_digit(char c) {
    return char_classes_of(c) & CC_DIGIT;
}
constexpr bool char_is_numeral(char c) {
    return char_classes_of(c) & CC_NUMERAL;
}
constexpr bool char_is_operator(char c) {
    return char_classes_of(c) & CC_OPERATOR;
}
constexpr bool char_is_single(char c) {
    return char_classes_of(c) & CC_SINGLE;
}
constexpr bool char_is_second(char c) {
    return char_classes_of(c) & CC_SECOND;
}
constexpr bool char_is_flag(char c) {
    return char_classes_of(c) & CC_FLAG;
}
