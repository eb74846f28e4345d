// The field formatter: (type, flags, width, decimals, delimiter, value) to exact bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "fdef/format.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// A value as the writer hands it over: numbers in place, a text as the address of its
// characters and a NUL (nothing in front of them), a counted string as the address of a
// 16-bit length followed by the bytes.
struct Val {
    // Says which member below holds the value and how make_value stores it. It is separate from
    // the field type given to format_field, so a T_BINT field is tested with a T_INT value.
    int16_t kind;
    // A double holds every 16-bit and 32-bit whole number exactly, so one member serves all the
    // numeric kinds; make_value narrows it to the stored type.
    double num = 0;
    // A std::string, so that a counted string or a single character may itself be a NUL byte.
    std::string text;
};
// The argument has to fit 16 bits, since make_value casts the double to int16_t and C++ leaves
// that conversion undefined out of range. A larger number belongs in vlong.
Val vint(int v) {
    return {T_INT, static_cast<double>(v), {}};
}
Val vlong(int32_t v) {
    return {T_LONG, static_cast<double>(v), {}};
}
// Takes a double and rounds to single precision only in make_value: 0.1 becomes the nearest float,
// which is why nine decimals of it print as 0.100000001.
Val vfloat(double v) {
    return {T_FLOAT, v, {}};
}
Val vdouble(double v) {
    return {T_DOUBLE, v, {}};
}
// The count-and-character constructor keeps a NUL: vchar('\0') has a text of length 1, so
// make_value can take text[0] as it does for any other character.
Val vchar(char c) {
    return {T_CHAR, 0, std::string(1, c)};
}
Val vstr(const std::string& s) {
    return {T_STR, 0, s};
}
Val vbstr(const std::string& s) {
    return {T_BSTR, 0, s};
}

// Builds the 8-byte value; buf keeps a string's bytes alive.
is_value make_value(const Val& v, std::string& buf) {
    // Kinds shorter than eight bytes set only their own part, and the rest stays as
    // is_zero_value() left it, so the value does not depend on earlier contents.
    is_value out = is_zero_value();
    switch (v.kind) {
    case T_INT: set_i16(out, static_cast<int16_t>(v.num)); break;
    case T_LONG: set_i32(out, static_cast<int32_t>(v.num)); break;
    case T_FLOAT: set_f32(out, static_cast<float>(v.num)); break;
    case T_DOUBLE: set_f64(out, v.num); break;
    case T_CHAR: set_char(out, v.text[0]); break;
    case T_STR:
        // The value holds the address of buf's characters, not of v.text. buf must therefore
        // outlive every use of the value and stay unchanged meanwhile; two values in use together
        // need two buffers.
        buf = v.text;
        set_ptr(out, buf.c_str());
        break;
    default: {
        // Reached for T_BSTR, the one remaining kind the helpers above make. The length goes in
        // front in the machine's own byte order: "a,c" becomes the two bytes of the number 3 and
        // then a,c. A text over 65535 bytes would wrap the length, so keep these texts shorter.
        uint16_t len = static_cast<uint16_t>(v.text.size());
        buf.assign(reinterpret_cast<const char*>(&len), 2);
        buf += v.text;
        set_ptr(out, buf.data());
    }
    }
    return out;
}

// What one format_field call left in the stream, together with what it returned. Tests check both,
// because an empty output alone does not tell field_write::nothing from a failure.
struct Written {
    std::string bytes;
    field_write result;
};

// Writes one field to a fresh memory stream. buf stands beside value because value may point into
// it during the call, and the bytes are copied out while the stream is still open, as data points
// to memory obtained from it.
Written run_format(int16_t type, const char* flags, int16_t width, int16_t decimals,
                   const char* delim, const Val& v) {
    std::string buf;
    is_value value = make_value(v, buf);
    OutStream* out = out_open_memory();
    field_write r = format_field(out, type, delim, width, decimals, flags, &value);
    size_t n;
    const uint8_t* data = out_memory_data(out, &n);
    std::string bytes(reinterpret_cast<const char*>(data), n);
    out_close(out);
    return {bytes, r};
}

// The bytes of a file written through fields (a file stream lends its buffer to the
// formatter, a memory stream does not).
std::string file_bytes(const std::string& path) {
    // A file that cannot be opened gives the same empty string as an empty file. Binary mode keeps
    // CR LF and NUL bytes as they were written, and append with a count does not stop at a NUL.
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
            bytes.append(b, n);
        std::fclose(f);
    }
    return bytes;
}

// run_format through a file stream.
Written run_format_file(int16_t type, const char* flags, int16_t width, int16_t decimals,
                        const char* delim, const Val& v) {
    // Owns the directory the file is written in, so it has to live until file_bytes has read it;
    // the return value is built before the locals are destroyed.
    PlatformRun run;
    std::string buf;
    is_value value = make_value(v, buf);
    const std::string path = run.dir() + "/out";
    OutStream* out = out_open(path.c_str());
    field_write r = format_field(out, type, delim, width, decimals, flags, &value);
    // Closing comes before reading, because a short field may still be in the stream's buffer
    // until then.
    out_close(out);
    return {file_bytes(path), r};
}

// One row of the table: the arguments of format_field in a readable order, then the exact bytes
// expected. Rows that leave out the last member expect field_write::wrote.
struct Case {
    const char* what;
    int16_t type;
    const char* flags;
    int16_t width;
    int16_t decimals;
    const char* delim;
    Val value;
    std::string expect;
    field_write result = field_write::wrote;
};

// An expected text with a NUL inside needs the s suffix; without it the string would end at the
// first NUL and the row would expect too few bytes. Binary rows can be worked out by hand: the
// float 1.0 is 0x3f800000, so it is written 00 00 80 3f, and with "B" 3f 80 00 00. The double
// -2.25 is 0xc002000000000000, so its low three bytes are all zero.
const Case CASES[] = {
    // whole numbers
    {"int right-justified", T_INT, "N", 5, 0, ",", vint(42), "   42,"},
    {"int zero flag", T_INT, "0", 5, 0, "NONE", vint(42), "00042"},
    {"int negative width left-justifies", T_INT, "N", -5, 0, "TAB", vint(42), "42   \t"},
    {"int width 0 no padding", T_INT, "N", 0, 0, ",", vint(42), "42,"},
    {"int zero flag width 0", T_INT, "0", 0, 0, ",", vint(42), "42,"},
    {"int plus flag", T_INT, "+", 4, 0, "SPACE", vint(42), " +42 "},
    {"int plus and zero", T_INT, "+0", 6, 0, ",", vint(42), "+00042,"},
    {"int negative zero padded", T_INT, "0", 6, 0, ",", vint(-42), "-00042,"},
    {"int minus flag and negative width", T_INT, "-", -5, 0, ",", vint(42), "42   ,"},
    {"int zero flag and negative width", T_INT, "0", -5, 0, ",", vint(42), "42   ,"},
    {"int hash flag means nothing", T_INT, "#", 4, 0, ",", vint(42), "  42,"},
    {"int longer than width not cut", T_INT, "N", 2, 0, ",", vint(12345), "12345,"},
    {"int decimals unused", T_INT, "N", 5, 3, ",", vint(42), "   42,"},
    {"int lowest", T_INT, "N", 0, 0, "", vint(-32768), "-32768"},
    {"int nul delimiter", T_INT, "N", 3, 0, "NULL", vint(42), " 42\0"s},
    {"int sign of code ignored", -T_INT, "N", 3, 0, ",", vint(7), "  7,"},
    {"long beyond 16 bits", T_LONG, "N", 8, 0, ",", vlong(70000), "   70000,"},
    {"long lowest", T_LONG, "N", 0, 0, "EOL", vlong(INT32_MIN), "-2147483648\r\n"},
    // floating point
    {"float width decimals eol", T_FLOAT, "N", 8, 2, "EOL", vfloat(3.14159), "    3.14\r\n"},
    {"float negative width", T_FLOAT, "N", -8, 2, "|", vfloat(3.14159), "3.14    |"},
    {"float widened keeps its single value", T_FLOAT, "N", 0, 9, "", vfloat(0.1), "0.100000001"},
    {"double zero flag negative", T_DOUBLE, "0", 8, 2, ",", vdouble(-2.5), "-0002.50,"},
    {"double width 0", T_DOUBLE, "N", 0, 3, "EOL", vdouble(2.5), "2.500\r\n"},
    {"double no decimals rounds", T_DOUBLE, "N", 0, 0, ",", vdouble(3.6), "4,"},
    {"double hash keeps point", T_DOUBLE, "#", 6, 0, ",", vdouble(3), "    3.,"},
    {"double plus flag", T_DOUBLE, "+", 0, 1, ",", vdouble(2), "+2.0,"},
    {"double negative decimals as if none", T_DOUBLE, "N", 0, -1, ",", vdouble(2.5), "2.500000,"},
    // characters: flags, width and decimals unused
    {"char ignores width and flags", T_CHAR, "-", 9, 3, ",", vchar('x'), "x,"},
    {"char nul delimiter", T_CHAR, "N", 0, 0, "NULL", vchar('x'), "x\0"s},
    {"char NUL value is written", T_CHAR, "N", 0, 0, "NONE", vchar('\0'), "\0"s},
    // texts: left-justified, padded with blanks
    {"str padded then blank", T_STR, "N", 6, 0, "SPACE", vstr("abc"), "abc    "},
    {"str negative width same", T_STR, "N", -6, 0, "|", vstr("abc"), "abc   |"},
    {"str flags do not change it", T_STR, "0+#", 6, 0, "|", vstr("abc"), "abc   |"},
    {"str longer than width", T_STR, "N", 3, 0, ",", vstr("abcdefgh"), "abcdefgh,"},
    {"str nul delimiter", T_STR, "N", 5, 0, "NULL", vstr("abc"), "abc  \0"s},
    {"str empty writes nothing", T_STR, "N", 0, 0, "NONE", vstr(""), "", field_write::nothing},
    {"str empty with width", T_STR, "N", 3, 0, "NONE", vstr(""), "   "},
    {"str empty nul delimiter", T_STR, "N", 0, 0, "NULL", vstr(""), "\0"s},
    {"str percent in text", T_STR, "N", 0, 0, ",", vstr("%s%d"), "%s%d,"},
    // keep-delimiter: the text carries its own delimiter
    {"keep: delimiter in text", T_STR, "D", 10, 0, ";", vstr("abc;"), "abc;"},
    {"keep: delimiter inside text", T_STR, "D", 10, 0, ";", vstr("ab;cd"), "ab;cd"},
    {"keep: multi-character delimiter", T_STR, "D", 10, 0, "EOL", vstr("ab\r\ncd"), "ab\r\ncd"},
    {"keep: delimiter absent pads, adds none", T_STR, "D", 6, 0, ";", vstr("abc"), "abc   "},
    {"keep: nul still written", T_STR, "D", 6, 0, "NULL", vstr("abc"), "abc   \0"s},
    {"keep: set before N stays set", T_STR, "DN", 10, 0, ";", vstr("abc;"), "abc;"},
    {"keep: means nothing to a number", T_INT, "D", 3, 0, ";", vint(5), "  5;"},
    // flags words
    {"N drops earlier flags", T_INT, "-N+", 5, 0, ",", vint(42), "   42,"},
    {"D then minus", T_INT, "D-", 5, 0, ",", vint(42), "42   ,"},
    {"other characters ignored", T_INT, "n*%", 4, 0, ",", vint(42), "  42,"},
    {"flag characters in order", T_INT, "x0y+", 5, 0, ",", vint(42), "+0042,"},
    // delimiters
    {"delimiter CR", T_INT, "N", 0, 0, "CR", vint(1), "1\r"},
    {"delimiter LF", T_INT, "N", 0, 0, "LF", vint(1), "1\n"},
    {"delimiter percent literal", T_INT, "N", 0, 0, "%", vint(42), "42%"},
    {"delimiter directive literal", T_INT, "N", 0, 0, "%d%s", vint(42), "42%d%s"},
    {"delimiter word literal", T_INT, "N", 0, 0, "null", vint(1), "1null"},
    // raw binary forms: low byte first, no delimiter
    {"bint width 1 low byte", T_BINT, "N", 1, 0, "NONE", vint(0x1234), "\x34"},
    {"bint width 7 two bytes", T_BINT, "N", 7, 0, ",", vint(0x1234), "\x34\x12"},
    {"bint width 0 two bytes", T_BINT, "N", 0, 0, "NULL", vint(0x1234), "\x34\x12"},
    {"bint negative width two bytes", T_BINT, "N", -1, 0, "NONE", vint(-1), "\xff\xff"},
    {"blong width 0", T_BLONG, "N", 0, 0, "NONE", vlong(0x123456), "\x56\x34\x12\x00"s},
    {"blong width 3", T_BLONG, "N", 3, 0, "NONE", vlong(0x123456), "\x56\x34\x12"},
    {"blong width 5", T_BLONG, "N", 5, 0, "NONE", vlong(0x123456), "\x56\x34\x12\x00"s},
    {"bfloat", T_BFLOAT, "N", 0, 0, "EOL", vfloat(1.0), "\x00\x00\x80\x3f"s},
    {"bfloat width 2", T_BFLOAT, "N", 2, 0, "EOL", vfloat(1.0), "\x00\x00"s},
    {"bdouble", T_BDOUBLE, "N", 0, 0, "NONE", vdouble(1.0), "\0\0\0\0\0\0\xf0\x3f"s},
    {"bdouble width 7", T_BDOUBLE, "N", 7, 0, "NONE", vdouble(1.0), "\0\0\0\0\0\0\xf0"s},
    {"bdouble width 9", T_BDOUBLE, "N", 9, 0, "NONE", vdouble(1.0), "\0\0\0\0\0\0\xf0\x3f"s},
    // counted strings: the bytes only
    {"bstr exact length", T_BSTR, "N", 9, 0, "EOL", vbstr("a,c"), "a,c"},
    {"bstr holds NUL bytes", T_BSTR, "N", 0, 0, "NULL", vbstr("a\0c"s), "a\0c"s},
    {"bstr empty writes nothing", T_BSTR, "N", 5, 0, ",", vbstr(""), "", field_write::nothing},
    // CSV fields ("C"): in quotes when the value holds a delimiter character, a quote, a
    // CR or an LF, its quotes doubled and without width; otherwise as without "C"
    {"csv plain text as without C", T_STR, "C", 0, 0, ",", vstr("abc"), "abc,"},
    {"csv plain text is padded", T_STR, "C", 5, 0, ",", vstr("abc"), "abc  ,"},
    {"csv text holding the delimiter", T_STR, "C", 0, 0, ",", vstr("a,b"), "\"a,b\","},
    {"csv quotes doubled", T_STR, "C", 0, 0, ",", vstr("say \"hi\""), "\"say \"\"hi\"\"\","},
    {"csv CR LF inside", T_STR, "C", 0, 0, "EOL", vstr("a\r\nb"), "\"a\r\nb\"\r\n"},
    {"csv a lone LF is quoted with any delimiter", T_STR, "C", 0, 0, ";", vstr("a\nb"),
     "\"a\nb\";"},
    {"csv a quoted value takes no width", T_STR, "C", 9, 0, ",", vstr("a,b"), "\"a,b\","},
    {"csv the delimiter set, any of its characters", T_STR, "C", 0, 0, ";|", vstr("a|b"),
     "\"a|b\";|"},
    {"csv an empty text is an empty cell", T_STR, "C", 0, 0, ",", vstr(""), ","},
    {"csv with D: the carried delimiter follows the quote", T_STR, "CD", 0, 0, ",", vstr("a,b,"),
     "\"a,b\","},
    {"csv with D: a carried CR LF", T_STR, "DC", 0, 0, "EOL", vstr("a\"b\r\n"), "\"a\"\"b\"\r\n"},
    {"csv with D: nothing carried, nothing added", T_STR, "CD", 0, 0, ",", vstr("a\"b"),
     "\"a\"\"b\""},
    {"csv with D: a plain text as with D alone", T_STR, "CD", 4, 0, ",", vstr("ab,"), "ab,"},
    {"csv means nothing with NONE", T_STR, "C", 0, 0, "NONE", vstr("a,\"b"), "a,\"b"},
    {"csv means nothing with NULL", T_STR, "C", 0, 0, "NULL", vstr("a\"b"), "a\"b\0"s},
    {"csv char plain", T_CHAR, "C", 0, 0, ",", vchar('x'), "x,"},
    {"csv char that is the delimiter", T_CHAR, "C", 0, 0, ",", vchar(','), "\",\","},
    {"csv char quote", T_CHAR, "C", 0, 0, ",", vchar('"'), "\"\"\"\","},
    {"csv char NUL is an empty cell", T_CHAR, "C", 0, 0, ",", vchar('\0'), ","},
    {"csv number as without C", T_INT, "C", 4, 0, ",", vint(42), "  42,"},
    {"csv number holding the delimiter", T_DOUBLE, "C", 6, 2, ".", vdouble(2.5), "\"2.50\"."},
    {"csv and N: the letter counts wherever it stands", T_STR, "-NC", 0, 0, ",", vstr("a,b"),
     "\"a,b\","},
    // big-endian binary numbers ("B"): the low n bytes, most significant first
    {"B bint width 2", T_BINT, "B", 2, 0, "NONE", vint(0x1234), "\x12\x34"},
    {"B bint width 1", T_BINT, "B", 1, 0, "NONE", vint(0x1234), "\x34"},
    {"B bint width 7 two bytes", T_BINT, "B", 7, 0, "NONE", vint(0x1234), "\x12\x34"},
    {"B blong width 0", T_BLONG, "B", 0, 0, "NONE", vlong(0x123456), "\x00\x12\x34\x56"s},
    {"B blong width 3", T_BLONG, "B", 3, 0, "NONE", vlong(0x123456), "\x12\x34\x56"},
    {"B blong width 2 of a negative number", T_BLONG, "B", 2, 0, "NONE", vlong(-2), "\xff\xfe"},
    {"B bfloat", T_BFLOAT, "B", 4, 0, "NONE", vfloat(1.0), "\x3f\x80\x00\x00"s},
    {"B bdouble", T_BDOUBLE, "B", 8, 0, "NONE", vdouble(-2.25), "\xc0\x02\0\0\0\0\0\0"s},
    {"B bdouble width 3", T_BDOUBLE, "B", 3, 0, "NONE", vdouble(-2.25), "\0\0\0"s},
    {"B with other letters", T_BINT, "N0B", 2, 0, "NONE", vint(1), "\x00\x01"s},
    {"B means nothing to a text", T_INT, "B", 0, 0, ",", vint(258), "258,"},
    // trimmed text ("T") is an input flag
    {"T means nothing on output", T_STR, "T", 4, 0, ",", vstr(" a"), " a  ,"},
    // no field type
    {"code 99 writes nothing", 99, "N", 5, 0, ",", vint(1), "", field_write::nothing},
    {"group code writes nothing", T_SGROUP, "N", 5, 0, ",", vint(1), "", field_write::nothing},
};

// Each row goes through a memory stream and then a file stream, with the same expectation for
// both. format_new_output() is not called between rows. The two "C" rows ending in EOL hold a
// quote or a CR LF, so they go in quotes whatever cells came before; a new row of that kind should
// not depend on the cells of earlier rows.
TEST(FormatField, Table) {
    for (const Case& c : CASES) {
        Written w = run_format(c.type, c.flags, c.width, c.decimals, c.delim, c.value);
        EXPECT_EQ(w.bytes, c.expect) << c.what;
        EXPECT_EQ(w.result, c.result) << c.what;
        w = run_format_file(c.type, c.flags, c.width, c.decimals, c.delim, c.value);
        EXPECT_EQ(w.bytes, c.expect) << c.what << " (to a file)";
        EXPECT_EQ(w.result, c.result) << c.what << " (to a file)";
    }
}

// Random fields of every form, flags, width, decimals and delimiter written to a file, to
// a file that cannot be written and to memory, laid out straight into the stream's buffer
// where they can be and all of them the general way: the same bytes and the same result
// of every write.
TEST(FormatField, FieldsLaidOutInTheBufferAsTheGeneralWayWritesThem) {
    PlatformRun run;
    // The fixed seed gives the same fields in every run, so a failure can be repeated. Adding,
    // removing or reordering a call of rnd() changes all the fields after it.
    std::mt19937_64 rnd(2408);
    // The negative codes check that the sign is ignored, and 99 stands for a code that is no field
    // type; it receives a number as its value and should write nothing.
    const int16_t codes[] = {T_STR,  T_CHAR, T_INT,  T_LONG,  T_FLOAT, T_DOUBLE,
                             -T_INT, -T_STR, T_BINT, T_BLONG, T_BSTR,  99};
    const char* const flags[] = {"N",  "-", "+", "0", "#", "-0+#", "0#", "+N-",
                                 "0-", "D", "C", "T", "B", "+D",   "C0"};
    const char* const delims[] = {",", "EOL", "NONE", "NULL", "SPACE", ";:", "TAB"};
    // The order matters: the first five widths are drawn three times out of four, the whole list
    // only otherwise. The two extreme widths thus come up in about 1 field of 24, enough to fill
    // the stream's buffer several times without making nearly all the output blanks.
    const int16_t widths[] = {0, 1, 3, 8, 12, -1, -7, -12, 40, 300, 32767, -32768};
    // -1 asks for printf's default of six decimals, and 20 is one more than format_fixed prints,
    // so the general path is used for it even in the fast run.
    const int16_t decimals[] = {-1, 0, 1, 2, 6, 13, 19, 20};
    struct Field {
        int16_t code;
        const char* flags;
        const char* delim;
        int16_t width;
        int16_t decimals;
        Val value;
    };
    std::vector<Field> fields;
    for (int k = 0; k < 6000; ++k) {
        // Initialisers in braces are evaluated from left to right, so the order of these draws,
        // and with it the generated data, is fixed by the language.
        Field f{codes[rnd() % std::size(codes)],
                flags[rnd() % std::size(flags)],
                delims[rnd() % std::size(delims)],
                rnd() % 4 ? widths[rnd() % 5] : widths[rnd() % std::size(widths)],
                decimals[rnd() % std::size(decimals)],
                {}};
        // The value is chosen by the code without its sign, so that -T_INT gets an INT and -T_STR
        // a text.
        const int kind = std::abs(f.code);
        if (kind == T_STR || kind == T_BSTR) {
            std::string t;
            // The literal has 12 characters, so index 12 picks its closing NUL. A counted string
            // then carries the NUL as data, while a plain text ends there as far as the formatter
            // can see. Lengths run from 0 to 13.
            for (size_t n = rnd() % 14; n > 0; --n)
                t += "ab ,;:\"\r\nxyz"[rnd() % 13];
            f.value = kind == T_STR ? vstr(t) : vbstr(t);
        } else if (kind == T_CHAR) {
            f.value = vchar(",a\" ;"[rnd() % 5]);
        } else if (kind == T_INT || kind == T_BINT) {
            f.value = vint(static_cast<int16_t>(rnd()));
        } else if (kind == T_LONG || kind == T_BLONG) {
            f.value = vlong(static_cast<int32_t>(rnd() >> (rnd() % 32)));
        } else {
            double d;
            // Half the numbers are amounts of ordinary size, such as 1234567 / 10^2 = 12345.67.
            // The other half are arbitrary bit patterns, which include huge and tiny values,
            // infinities and NaNs.
            if (rnd() % 2) {
                d = static_cast<double>(static_cast<int64_t>(rnd() % 2000000000) - 1000000000) /
                    std::pow(10.0, static_cast<int>(rnd() % 7));
            } else {
                const uint64_t bits = rnd();
                std::memcpy(&d, &bits, sizeof d);
            }
            f.value = kind == T_FLOAT ? vfloat(static_cast<float>(d)) : vdouble(d);
        }
        fields.push_back(f);
    }
    // Writes all the fields to one stream and returns the results and the bytes. An empty path
    // means memory; plain chooses the general way for every field. The results hold one digit per
    // field and then how the close went, so the position of a differing digit is the index of the
    // field in question.
    auto write_all = [&](const std::string& path, bool plain) {
        format_plain_fields = plain;
        // Forgets the cell delimiters of the previous run. Otherwise a "C" field ending in EOL
        // near the start could be quoted in one run and not in the other.
        format_new_output();
        OutStream* out = path.empty() ? out_open_memory() : out_open(path.c_str());
        std::string results;
        for (const Field& f : fields) {
            // Made anew for each field and kept until format_field returns, since v may point into
            // it.
            std::string buf;
            is_value v = make_value(f.value, buf);
            results +=
                static_cast<char>('0' + static_cast<int>(format_field(out, f.code, f.delim, f.width,
                                                                      f.decimals, f.flags, &v)));
        }
        std::string bytes;
        if (path.empty()) {
            size_t n;
            const uint8_t* data = out_memory_data(out, &n);
            bytes.assign(reinterpret_cast<const char*>(data), n);
        }
        // The close belongs to the compared results because bytes still in the buffer are written
        // only then, and a failure may first show there.
        results += out_close(out) ? "closed" : "failed";
        // The switch is global, so leaving it set would send the fields of later tests down the
        // general way too.
        format_plain_fields = false;
        // /dev/full must not be read back: reading it yields NUL bytes without end, and file_bytes
        // would not return.
        if (!path.empty() && path != "/dev/full") bytes = file_bytes(path);
        return std::make_pair(results, bytes);
    };
    const auto general = write_all(run.dir() + "/general", true);
    const auto fast = write_all(run.dir() + "/fast", false);
    EXPECT_EQ(fast.first, general.first);
    // The sizes are compared first and the contents inside EXPECT_TRUE, so that a difference does
    // not print both outputs in full.
    ASSERT_EQ(fast.second.size(), general.second.size());
    EXPECT_TRUE(fast.second == general.second);
    EXPECT_GT(fast.second.size(), size_t{65536}) << "the buffer went out while it was written";
    // Compares the whole pair, so the memory stream must also give the same digit for every field
    // and close successfully.
    EXPECT_TRUE(write_all("", false) == general);
    // No bytes are read back here, so this compares the results alone: the failure must appear at
    // the same field in both ways.
    EXPECT_EQ(write_all("/dev/full", false), write_all("/dev/full", true));
}

// A write that fails is told apart from a write of nothing: the writer goes on after the
// one and stops at the other. (A file stream shows a failure once its buffer goes out.)
TEST(FormatField, AFailedWriteIsFailed) {
    // The device can be opened, but every write to it fails for lack of space, which is why the
    // open is expected to succeed.
    OutStream* out = out_open("/dev/full");
    ASSERT_NE(out, nullptr);
    std::string buf;
    is_value v = make_value(vint(42), buf);
    field_write r = field_write::wrote;
    // Each field is 32767 characters and a comma, 32768 bytes, so ten of them offer 327680 bytes.
    // That has to exceed the stream's buffer, or no write would reach the device and r would stay
    // field_write::wrote.
    for (int i = 0; i < 10 && r == field_write::wrote; ++i)
        r = format_field(out, T_INT, "N", 32767, 0, ",", &v);
    EXPECT_EQ(r, field_write::failed);
    EXPECT_EQ(format_field(out, T_INT, "N", 0, 0, ",", &v), field_write::failed)
        << "and every write after it";
    out_close(out);
}

// The CSV field that ends a line goes in quotes also for a delimiter character of the
// cells before it on that output, since a CSV reader splits the line there; another
// output starts afresh.
TEST(FormatField, CsvLineEndQuotesTheCellDelimiters) {
    // Earlier tests have written "C" cells with several delimiters; without this call the first
    // line end below could already be quoted.
    format_new_output();
    std::string buf;
    is_value a = make_value(vstr("a;b"), buf);
    // A second buffer, because a still points into buf while last is in use.
    std::string buf2;
    is_value last = make_value(vstr("x;y,z"), buf2);
    OutStream* out = out_open_memory();
    // The same value is written three times. At first no cell has been written, so it stays plain.
    // After the cell ending in ";" it holds a cell delimiter and is quoted. With "N" it is plain
    // again, as quoting belongs to "C". Its comma plays no part, since no cell here ends in one.
    EXPECT_EQ(format_field(out, T_STR, "EOL", 0, 0, "C", &last), field_write::wrote);
    EXPECT_EQ(format_field(out, T_STR, ";", 0, 0, "C", &a), field_write::wrote);
    EXPECT_EQ(format_field(out, T_STR, "EOL", 0, 0, "C", &last), field_write::wrote);
    EXPECT_EQ(format_field(out, T_STR, "EOL", 0, 0, "N", &last), field_write::wrote);
    size_t n;
    const uint8_t* data = out_memory_data(out, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n),
              "x;y,z\r\n\"a;b\";\"x;y,z\"\r\nx;y,z\r\n");
    out_close(out);
    format_new_output();
    OutStream* other = out_open_memory();
    EXPECT_EQ(format_field(other, T_STR, "EOL", 0, 0, "C", &last), field_write::wrote);
    data = out_memory_data(other, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), "x;y,z\r\n");
    out_close(other);
}

// Widths and values far beyond a short line are printed whole.
TEST(FormatField, LongOutputIsNotCut) {
    Written w = run_format(T_INT, "N", 300, 0, ",", vint(42));
    // Width 300 leaves 298 blanks before the two digits; the comma comes on top of the width.
    EXPECT_EQ(w.bytes, std::string(298, ' ') + "42,");

    w = run_format(T_DOUBLE, "N", 0, 2, "", vdouble(1e300));
    // 1e300 has 301 digits before the point, then come the point and two decimals: 304 bytes, with
    // ".00" starting at index 301.
    ASSERT_EQ(w.bytes.size(), 304u);
    EXPECT_EQ(w.bytes.substr(0, 2), "10");
    EXPECT_EQ(w.bytes.substr(301), ".00");

    // The lowest 16-bit width has no positive counterpart in 16 bits, so it must be negated in a
    // wider type: 32768 columns, one for the x and 32767 blanks.
    w = run_format(T_STR, "N", -32768, 0, "", vstr("x"));
    EXPECT_EQ(w.bytes, "x" + std::string(32767, ' '));
}

TEST(FieldFlags, PrefixAndKeepDelimiter) {
    struct Row {
        const char* word;
        const char* prefix;
        bool keep;
    };
    // The rows show that "N" clears the prefix gathered so far and ends the reading of it: "-N+"
    // gives no prefix at all, not "+". A "D" before the "N" still counts, as in "0DN-", but one
    // after it does not, as in "ND". Letters that are no flags are passed over, so "a-b" gives
    // "-".
    const Row rows[] = {
        {"-N+", "", false}, {"D-", "-", true},       {"N", "", false},   {"", "", false},
        {"ND", "", false},  {"+0#-", "+0#-", false}, {"0DN-", "", true}, {"a-b", "-", false},
    };
    for (const Row& r : rows) {
        field_flags ff = parse_field_flags(r.word);
        EXPECT_STREQ(ff.prefix, r.prefix) << r.word;
        EXPECT_EQ(ff.keep_delim, r.keep) << r.word;
    }
}

// Only the whole keyword stands for its characters; "NULL" is told apart on its own.
TEST(DelimMeaning, EachWordKeepsItsOwnMeaning) {
    struct Row {
        const char* word;
        bool nul;
        const char* keyword; // null: the word's own characters
    };
    // "NONE" gives an empty string while "", "NULL" and ordinary words give a null pointer, so
    // callers must keep the two apart. Several rows are near misses: a part of a keyword, a
    // keyword with more behind it, its letters in another order or case. "SPACE" comes again after
    // longer words that begin with it, and must give the same answer.
    const Row rows[] = {
        {",", false, nullptr},       {"EOL", false, "\r\n"},
        {"NULL", true, nullptr},     {"CR", false, "\r"},
        {"CRX", false, nullptr},     {"C", false, nullptr},
        {"NONE", false, ""},         {"null", false, nullptr},
        {"TAB", false, "\t"},        {"SPACE", false, " "},
        {"", false, nullptr},        {"LF", false, "\n"},
        {"FL", false, nullptr},      {"0123456789abcdefghij", false, nullptr},
        {"SPACEXY", false, nullptr}, {"SPACEXYZ", false, nullptr},
        {"SPACE", false, " "},       {"ABCDEFGH", false, nullptr},
        {"\x01", false, nullptr},    {"ABCDEFGHI", false, nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(delim_is_null(r.word), r.nul) << r.word;
        const char* keyword = delim_keyword_chars(r.word);
        if (r.keyword)
            EXPECT_STREQ(keyword, r.keyword) << r.word;
        else
            EXPECT_EQ(keyword, nullptr) << r.word;
    }
}

// ---- numbers printed by hand: the bytes printf gives ----

// What printf makes of "%<prefix>*.*f" or "%<prefix>*d".
std::string printf_number(const char* prefix, bool real, int width, int decimals, double d, int i) {
    // Builds for example "%+0*.*f" from the prefix "+0". A negative width passed for the star
    // means left-justified in its absolute value, and a negative precision counts as none given,
    // which makes it 6.
    std::string fmt = std::string("%") + prefix + (real ? "*.*f" : "*d");
    // Large enough for the longest text asked for here: a double has at most 309 digits before the
    // point, and the tests ask for no more than 19 decimals.
    char buf[2048];
    if (real)
        std::snprintf(buf, sizeof buf, fmt.c_str(), width, decimals, d);
    else
        std::snprintf(buf, sizeof buf, fmt.c_str(), width, i);
    return buf;
}

// Combinations matter as much as single flags: in printf "-" overrides "0", so "-0" and "0-" must
// both pad with blanks on the right.
const char* const FLAG_PREFIXES[] = {"", "-", "+", "#", "0", "+0", "-0", "#0", "-+#0", "0-"};

field_flags flags_from(const char* prefix) {
    field_flags ff{};
    // The prefix must fit the array in field_flags; the longest one used here has four characters.
    std::strcpy(ff.prefix, prefix);
    return ff;
}

// Compares one real with printf under every flag prefix and a few widths; gives false
// (after the failure) at the first difference, so that a fault reports once.
bool same_as_printf(double d, int decimals, bool must_be_exact) {
    // Ten prefixes and five widths make up to 50 comparisons for each number and precision.
    for (const char* prefix : FLAG_PREFIXES) {
        for (int width : {0, 1, 12, -12, 30}) {
            field_flags ff = flags_from(prefix);
            char buf[128];
            int n = format_fixed(buf, sizeof buf, ff, width, decimals, d);
            if (n < 0) {
                // A negative result means format_fixed declined the number, which the caller may
                // allow. Only a wrong text is a failure then.
                if (!must_be_exact) continue;
                ADD_FAILURE() << "not printed by hand: " << d << " decimals " << decimals;
                return false;
            }
            std::string want = printf_number(prefix, true, width, decimals, d, 0);
            // The text is taken by the returned length, so nothing here relies on a closing NUL.
            if (std::string(buf, static_cast<size_t>(n)) != want) {
                EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want)
                    << "%" << prefix << "*.*f width " << width << " decimals " << decimals;
                return false;
            }
        }
    }
    return true;
}

TEST(FormatNumber, RealsAsPrintfRoundsThem) {
    // Ties on the exact binary value go to the even digit; values just beside a tie
    // round by the bits beyond it; signs, negative zero and tiny values.
    const double exact[] = {0.0,       -0.0,
                            0.5,       1.5,
                            2.5,       -2.5,
                            0.125,     0.375,
                            1.005,     2.675,
                            9.995,     0.015625,
                            1e-5,      -1e-5,
                            5e-324,    -5e-324,
                            1e-310,    0.1,
                            1.0 / 3,   123456.789,
                            99999.995, 4503599627370496.5,
                            1e18,      9.5e18};
    for (double d : exact)
        for (int decimals = -1; decimals <= 19; ++decimals) {
            const int used = decimals < 0 ? 6 : decimals; // a negative precision means 6
            // Printing by hand is required while the number scaled by its decimals stays below
            // 1e19. For 123456.789, 13 decimals give about 1.2e18 and must be printed; 14 give
            // about 1.2e19 and may be declined.
            if (!same_as_printf(d, decimals, std::fabs(d) * std::pow(10.0, used) < 1e19)) return;
        }
    // Beyond the hand-printed range the general path gives the same bytes.
    for (double d : {1e19, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::nan("")}) {
        char buf[128];
        EXPECT_EQ(format_fixed(buf, sizeof buf, field_flags{}, 0, 2, d), -1) << d;
    }
    // Twenty decimals are one more than the loop above asks for. The null buffer of size 0 also
    // requires the refusal to come before any byte is laid out.
    EXPECT_EQ(format_fixed(nullptr, 0, field_flags{}, 0, 20, 1.0), -1);
}

TEST(FormatNumber, RandomRealsAsPrintf) {
    std::mt19937_64 rnd(20261223);
    for (int k = 0; k < 20000; ++k) {
        double d;
        int decimals;
        if (k % 2 == 0) {
            // Amounts as data files hold them: a few decimals, single or double precision.
            int64_t cents = static_cast<int64_t>(rnd() % 2000000000) - 1000000000;
            // 1234567 with a power of 2 gives 12345.67. Every second one of these amounts is then
            // rounded to single precision, which puts further digits behind the decimals that were
            // meant.
            d = static_cast<double>(cents) / std::pow(10.0, static_cast<int>(rnd() % 7));
            if (k % 4 == 0) d = static_cast<float>(d);
            decimals = static_cast<int>(rnd() % 10);
        } else {
            // Any bit pattern (infinities and NaNs fall to the general path).
            uint64_t bits = rnd();
            std::memcpy(&d, &bits, sizeof d);
            // From -1, the default precision, up to 19.
            decimals = static_cast<int>(rnd() % 21) - 1;
        }
        // Declined numbers are allowed, as many random patterns lie outside the range of
        // format_fixed. That it prints what it should is checked in RealsAsPrintfRoundsThem.
        if (!same_as_printf(d, decimals, false)) return;
    }
}

TEST(FormatNumber, IntegersAsPrintf) {
    // INT32_MIN is the value whose negation does not fit an int, so the digits cannot be taken
    // from a plain -v.
    const int values[] = {0, 1, -1, 7, -42, 32767, -32768, 99999, INT32_MAX, INT32_MIN};
    for (int v : values)
        for (const char* prefix : FLAG_PREFIXES)
            for (int width : {0, 1, 3, -3, 12, -12, 40}) {
                field_flags ff = flags_from(prefix);
                char buf[128];
                int n = format_integer(buf, sizeof buf, ff, width, v);
                ASSERT_GE(n, 0);
                // "#" means nothing to an integer, and printf's "%#d" is undefined.
                std::string p = prefix;
                // Only the printf side loses the "#"; format_integer still gets it and has to
                // ignore it. "-+#0" is thus compared with "%-+0*d".
                p.erase(std::remove(p.begin(), p.end(), '#'), p.end());
                EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
                          printf_number(p.c_str(), false, width, 0, 0, v))
                    << "%" << prefix << "*d width " << width << " value " << v;
            }
    // Width 5 needs five characters and four are there, so the answer must be -1 and not a
    // shortened text.
    char small[4];
    EXPECT_EQ(format_integer(small, sizeof small, field_flags{}, 5, 1), -1);
}

} // namespace
