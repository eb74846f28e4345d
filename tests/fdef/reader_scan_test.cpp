// Numbers read from field texts: the plain decimal forms read by hand give the bits that
// formatted input gives, and everything else is still read by it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "fdef/reader_scan.h"

namespace {

// What sscanf makes of the text: its result and the bits of the value.
template <typename T> std::pair<int, std::string> by_sscanf(const char* text) {
    T v = 0;
    // The directive must match the type behind the pointer: %f stores four bytes and %lf eight.
    int r = std::sscanf(text, sizeof(T) == 4 ? "%f" : "%lf", &v);
    // EOF is only promised to be negative, so it is brought to the -1 that the scan functions
    // give.
    if (r == EOF) r = -1;
    // Comparing bytes tells -0 from 0 and lets a NaN equal itself. Without a converted value, only
    // the result counts.
    return {r, r == 1 ? std::string(reinterpret_cast<const char*>(&v), sizeof v) : ""};
}

template <typename T> std::pair<int, std::string> by_scan(const char* text) {
    T v = 0;
    int r;
    // Only the branch for the type in use is compiled, so the pointer always fits the function.
    if constexpr (sizeof(T) == 4)
        r = scan_float(text, &v);
    else
        r = scan_double(text, &v);
    return {r, r == 1 ? std::string(reinterpret_cast<const char*>(&v), sizeof v) : ""};
}

bool both_agree(const std::string& text) {
    auto f = by_scan<float>(text.c_str());
    auto d = by_scan<double>(text.c_str());
    EXPECT_EQ(f, by_sscanf<float>(text.c_str())) << "float \"" << text << "\"";
    EXPECT_EQ(d, by_sscanf<double>(text.c_str())) << "double \"" << text << "\"";
    // The checks above report but give no value, so the comparison is made again for the caller,
    // which stops at the first difference.
    return f == by_sscanf<float>(text.c_str()) && d == by_sscanf<double>(text.c_str());
}

TEST(ScanReal, TextsAsFormattedInputReadsThem) {
    const char* const texts[] = {
        // plain forms
        "0", "-0", "+0", "0.0", "-0.00", "1", "1234.56", "  \t1234.56", "\n-7.25", ".5", "5.",
        "-.5", "007.50", "0.000001", "16777216", "16777217", "16777217.0", "9007199254740993",
        "0.1", "0.3", "3.4028235e38", "123456789012345678901234", "1.00000000000000000000001",
        "99999.995", "1.5.3", "12abc", "12,5", "1234567.8", "0.0000000001", "0.00000000001",
        // left to the general reading
        "1e5", "1E-3", "2.5e", "1e+", "0x1p3", "0X10", "inf", "-INFINITY", "nan", "nan(1)", "1e400",
        "-1e-400", "1e-45", "", "   ", "-", "+.", ".", "abc", "- 5", "e5"};
    for (const char* t : texts)
        if (!both_agree(t)) return;
}

TEST(ScanReal, RandomDecimalsAsFormattedInput) {
    std::mt19937_64 rnd(1102);
    const char digits[] = "0123456789";
    for (int k = 0; k < 50000; ++k) {
        std::string t;
        if (rnd() % 8 == 0) t += " ";
        if (rnd() % 3 == 0) t += rnd() % 2 ? "-" : "+";
        // 0 to 11 digits. With no digits after the point either, the text may be just a sign or a
        // point, which is no number.
        int whole = static_cast<int>(rnd() % 12);
        for (int i = 0; i < whole; ++i)
            t += digits[rnd() % 10];
        if (rnd() % 4 != 0) {
            t += '.';
            int frac = static_cast<int>(rnd() % 14);
            for (int i = 0; i < frac; ++i)
                t += digits[rnd() % 10];
        }
        // Exponents run from -40 to 39, past both ends of single precision.
        if (rnd() % 10 == 0)
            t.append("e").append(std::to_string(static_cast<int>(rnd() % 80) - 40));
        // Trailing text must end the number without spoiling it.
        if (rnd() % 10 == 0) t += ",x";
        if (!both_agree(t)) return;
    }
}

} // namespace
