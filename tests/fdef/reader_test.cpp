// The input reader: one field at a time from small byte fixtures, and whole files read
// into a storage.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fdef/fdef.h"
#include "fdef/reader_field.h"
#include "storage/counted.h"
#include "storage/types.h"
#include "storage_run.h"

namespace {

using namespace std::string_literals;
using enum field_read;

// Two digits for each byte in memory order, so a little-endian number shows its low byte first.
// Four characters of buffer hold the two digits and the NUL.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// A value as text, by the type it was read under.
std::string describe(int16_t code, const is_value& v) {
    // Nine significant digits tell any two floats apart and seventeen any two doubles, while exact
    // values stay short: 1.5 prints as "1.5".
    char b[64];
    switch (code) {
    case T_INT:
    case T_BINT: return std::to_string(val_i16(v));
    case T_LONG:
    case T_BLONG: return std::to_string(val_i32(v));
    case T_FLOAT:
    case T_BFLOAT: std::snprintf(b, sizeof b, "%.9g", static_cast<double>(val_f32(v))); return b;
    case T_DOUBLE:
    case T_BDOUBLE: std::snprintf(b, sizeof b, "%.17g", val_f64(v)); return b;
    // One character even when it is NUL, so an empty CHAR field gives a string of length 1. The
    // tables therefore expect "\0"s there and not "".
    case T_CHAR: return std::string(1, val_char(v));
    case T_STR: return static_cast<const char*>(val_ptr(v));
    case T_BSTR: {
        // The stored count sets the length, so zero bytes that fill up a counted string are part
        // of the text: "ab" in a width of 4 gives "4:ab" and two NUL characters.
        const void* p = val_ptr(v);
        const uint16_t len = counted_len(p);
        return std::to_string(len) + ":" +
               std::string(reinterpret_cast<const char*>(counted_bytes(p)), len);
    }
    // Negative codes, the skipped fields, end up here. All 8 bytes are shown, so anything stored
    // for such a field would be seen.
    default: return "bytes " + hex(v.b, 8);
    }
}

// Uses the stream up to its end, so it has to be the last thing a test does with it before
// closing.
std::string rest_of(InStream* in) {
    std::string s;
    for (int c = in_getc(in); c >= 0; c = in_getc(in))
        s += static_cast<char>(c);
    return s;
}

struct FieldCase {
    const char* why;
    // A negative code reads past the field as its positive type would and stores no value.
    int16_t code;
    const char* delim;
    int16_t width;
    const char* flags;
    // A std::string, since many fixtures hold NUL bytes, which would cut a plain C string short.
    // Those literals carry the s suffix for the same reason.
    std::string data;
    // A text that is empty or cut by its width, and a number text without a number in it, count as
    // partial. An empty number gives empty_number, or absent when the field is CSV.
    field_read result;
    std::string value; // as describe() gives it (compared only for a field read)
    std::string rest;  // the bytes the next field starts with
};

// Some values worked out: 100000 is 0x186A0, whose low 16 bits 0x86A0 are -31072 when signed.
// 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216. In the binary number
// with the "C" flag the quote is plain data: bytes 0x22 0x01 give 0x0122. With "B", the bytes 01
// 02 in a width of 4 are filled up to 0x01020000, or 16908288. In a width of 9000 the value comes
// from the last four bytes, which are all missing, hence 0.
const std::vector<FieldCase> field_cases = {
    // Delimited text.
    {"a run of delimiter characters is consumed as one", T_STR, ",", 0, "N", "a,,b", whole, "a",
     "b"},
    {"empty only at one of its own delimiter characters", T_STR, ",", 0, "N", ",x", partial, "",
     "x"},
    {"EOL is the set of CR and LF; blank lines vanish", T_STR, "EOL", 0, "N", "a\r\n\r\n\nb", whole,
     "a", "b"},
    {"SPACE and TAB", T_STR, "SPACE", 0, "N", "one  \ttwo", whole, "one", "\ttwo"},
    {"a two-character word is a set", T_STR, ";,", 0, "N", "a,;b", whole, "a", "b"},
    {"no character of a word has a special meaning", T_STR, "a-c", 0, "N", "xbz-q", whole, "xbz",
     "q"},
    {"'^' and ']' are plain characters", T_STR, "^]", 0, "N", "x]y^z", whole, "x", "y^z"},
    {"blanks belong to the text", T_STR, ",", 0, "N", "  a b ,c", whole, "  a b ", "c"},
    {"the width cuts the text; the rest is the next field's", T_STR, ",", 5, "N", "abcdefg,h",
     partial, "abcde", "fg,h"},
    {"NONE: the width alone bounds the text, whatever bytes", T_STR, "NONE", 3, "N", "a,\r\nde",
     whole, "a,\r", "\nde"},
    {"NONE with no width takes the rest of the data", T_STR, "NONE", 0, "N", "ab\r\ncd", whole,
     "ab\r\ncd", ""},
    {"D keeps the delimiter characters consumed", T_STR, ";", 0, "-D", "abc;;def", whole, "abc;;",
     "def"},
    {"D keeps nothing when the width ended the text", T_STR, ";", 2, "D", "abc;", partial, "ab",
     "c;"},
    {"CHAR keeps the first character and consumes the rest", T_CHAR, ",", 0, "N", "xyz,q", whole,
     "x", "q"},
    {"CHAR of an empty text is NUL", T_CHAR, ",", 0, "N", ",q", partial, "\0"s, "q"},
    // NUL-ended text.
    {"NULL ends the text at a NUL byte", T_STR, "NULL", 0, "N", "ab\0cd"s, whole, "ab", "cd"},
    {"NULL ignores the width and keeps no delimiter", T_STR, "NULL", 1, "D", "abc\0d"s, whole,
     "abc", "d"},
    {"NULL: an empty number is no end of the data", T_INT, "NULL", 0, "N", "\0x"s, partial, "0",
     "x"},
    // The end of the data.
    {"nothing left", T_STR, ",", 0, "N", "", end_of_data, "", ""},
    {"the last field without its delimiter is kept", T_STR, "EOL", 0, "N", "ab", whole, "ab", ""},
    {"the last NUL-ended field without its NUL is kept", T_STR, "NULL", 0, "N", "ab", whole, "ab",
     ""},
    {"nothing left for a NUL-ended field", T_STR, "NULL", 0, "N", "", end_of_data, "", ""},
    // Numbers from text.
    {"INT stops at the point", T_INT, ",", 0, "N", "12.9,x", whole, "12", "x"},
    {"leading blanks are passed over", T_INT, ",", 0, "N", "  -42,", whole, "-42", ""},
    {"a text that is no number gives 0", T_INT, ",", 0, "N", "x1,", partial, "0", ""},
    {"a text of blanks gives 0", T_LONG, ",", 0, "N", "   ,", partial, "0", ""},
    {"INT keeps the low 16 bits", T_INT, ",", 0, "N", "100000,", whole, "-31072", ""},
    {"LONG keeps the low 32 bits", T_LONG, ",", 0, "N", "4294967297,", whole, "1", ""},
    {"LONG", T_LONG, ",", 0, "N", "-2147483648,", whole, "-2147483648", ""},
    {"FLOAT is single precision", T_FLOAT, ",", 0, "N", "16777217,", whole, "16777216", ""},
    {"DOUBLE with an exponent and trailing text", T_DOUBLE, ",", 0, "N", "1.5e2kg,", whole, "150",
     ""},
    {"an empty number ends the data", T_INT, ",", 0, "N", ",x", empty_number, "", "x"},
    // Binary fields.
    {"BINT width 1 fills the low byte only", T_BINT, "NONE", 1, "N", "\xff\x01", whole, "255",
     "\x01"},
    {"BINT width 7 reads 7 bytes and keeps 2", T_BINT, "NONE", 7, "N", "\x34\x12zzzzzq", whole,
     "4660", "q"},
    {"BINT negative", T_BINT, "NONE", 2, "N", "\x00\x80"s, whole, "-32768", ""},
    {"BLONG short of its bytes at the end: zero bytes", T_BLONG, "NONE", 4, "N", "\x01\x02", whole,
     "513", ""},
    {"BFLOAT", T_BFLOAT, "NONE", 4, "N", "\x00\x00\xc0\x3f"s, whole, "1.5", ""},
    {"BDOUBLE", T_BDOUBLE, "NONE", 8, "N", "\x00\x00\x00\x00\x00\x00\x02\xc0"s, whole, "-2.25", ""},
    {"BSTR of exactly width bytes", T_BSTR, "NONE", 4, "N", "ab,cd", whole, "4:ab,c", "d"},
    {"BSTR longer than its text: zero bytes", T_BSTR, ",", 4, "N", "ab,c", whole, "4:ab\0\0"s, "c"},
    // Read without conversion.
    {"a negative code reads the text and gives zero bytes", -T_INT, ",", 0, "N", "12,x", whole,
     "bytes 0000000000000000", "x"},
    {"a negative STR code keeps no text", -T_STR, ",", 0, "D", "ab,x", whole,
     "bytes 0000000000000000", "x"},
    // CSV fields ("C").
    {"C: a field ends at exactly one delimiter character", T_STR, ",", 0, "C", "a,,b", whole, "a",
     ",b"},
    {"C: an empty field is empty", T_STR, ",", 0, "C", ",,b", partial, "", ",b"},
    {"C: quoted, the delimiter inside is text", T_STR, ",", 0, "C", "\"a,b\",c", whole, "a,b", "c"},
    {"C: quotes doubled stand for one", T_STR, ",", 0, "C", "\"say \"\"hi\"\"\",c", whole,
     "say \"hi\"", "c"},
    {"C: a CR LF inside quotes is text", T_STR, "EOL", 0, "C", "\"a\r\nb\"\r\nc", whole, "a\r\nb",
     "c"},
    {"C: a quoted empty field", T_STR, ",", 0, "C", "\"\",c", whole, "", "c"},
    {"C: CR LF is one line end; a blank line after it stays", T_STR, "EOL", 0, "C", "a\r\n\r\nb",
     whole, "a", "\r\nb"},
    {"C: a lone LF is a line end", T_STR, "EOL", 0, "C", "a\n\nb", whole, "a", "\nb"},
    {"C: characters after the closing quote are appended", T_STR, ",", 0, "C", "\"ab\"cd,e", whole,
     "abcd", "e"},
    {"C: a quote inside a plain field is text", T_STR, ",", 0, "C", "ab\"c,d", whole, "ab\"c", "d"},
    {"C: the width bounds a plain field", T_STR, ",", 3, "C", "abcdef,g", partial, "abc", "def,g"},
    {"C: the width does not bound a quoted field", T_STR, ",", 3, "C", "\"abcdef\",g", whole,
     "abcdef", "g"},
    {"C: an unclosed quote", T_STR, ",", 0, "C", "\"ab,c\r\n", unclosed_quote, "", ""},
    {"C: a quote closing at the very end of the data", T_STR, "EOL", 0, "C", "\"ab\"", whole, "ab",
     ""},
    {"C: the last field without its delimiter is kept", T_STR, "EOL", 0, "C", "ab", whole, "ab",
     ""},
    {"C: nothing left", T_STR, ",", 0, "C", "", end_of_data, "", ""},
    {"C with D keeps the one delimiter after the closing quote", T_STR, ",", 0, "CD", "\"a,b\",,c",
     whole, "a,b,", ",c"},
    {"C with D keeps a CR LF", T_STR, "EOL", 0, "DC", "ab\r\n\r\nc", whole, "ab\r\n", "\r\nc"},
    {"C: an empty number is absent", T_INT, ",", 0, "C", ",5", absent, "", "5"},
    {"C: a quoted empty number is absent", T_DOUBLE, ",", 0, "C", "\"\",5", absent, "", "5"},
    {"C: a quoted number", T_LONG, ",", 0, "C", "\"-12\",5", whole, "-12", "5"},
    {"C: an empty CHAR is NUL", T_CHAR, ",", 0, "C", ",x", partial, "\0"s, "x"},
    {"C: a quoted CHAR", T_CHAR, ",", 0, "C", "\",\",x", whole, ",", "x"},
    {"C means nothing with NONE", T_STR, "NONE", 3, "C", "\"a\",b", whole, "\"a\"", ",b"},
    {"C means nothing with NULL", T_STR, "NULL", 0, "C", "\"a\0b"s, whole, "\"a", "b"},
    {"C means nothing to a binary number", T_BINT, ",", 2, "C", "\"\x01,,x"s, whole,
     std::to_string(0x0122), "x"},
    {"C: a skipped field is read as CSV too", -T_STR, ",", 0, "C", "\"a,b\",c", whole,
     "bytes 0000000000000000", "c"},
    {"C and N: the letter counts wherever it stands", T_STR, ",", 0, "NC", ",x", partial, "", "x"},
    // Big-endian binary numbers ("B").
    {"B: BINT width 2", T_BINT, "NONE", 2, "B", "\x12\x34", whole, "4660", ""},
    {"B: BINT width 1", T_BINT, "NONE", 1, "B", "\xff", whole, "255", ""},
    {"B: BINT negative", T_BINT, "NONE", 2, "B", "\x80\x00"s, whole, "-32768", ""},
    {"B: BLONG width 2 is an unsigned 16-bit number", T_BLONG, "NONE", 2, "B", "\xff\xfe", whole,
     "65534", ""},
    {"B: BLONG width 3", T_BLONG, "NONE", 3, "B", "\x01\x02\x03", whole, "66051", ""},
    {"B: BLONG width 4", T_BLONG, "NONE", 4, "B", "\x80\x00\x00\x01"s, whole, "-2147483647", ""},
    {"B: BFLOAT", T_BFLOAT, "NONE", 4, "B", "\x3f\xc0\x00\x00"s, whole, "1.5", ""},
    {"B: BDOUBLE", T_BDOUBLE, "NONE", 8, "B", "\xc0\x02\x00\x00\x00\x00\x00\x00"s, whole, "-2.25",
     ""},
    {"B: a field wider than its value keeps the low bytes, the last ones", T_BINT, "NONE", 4, "B",
     "\x00\x01\x12\x34"s, whole, "4660", ""},
    {"B: data ending inside the field: the missing bytes are zero", T_BLONG, "NONE", 4, "B",
     "\x01\x02", whole, "16908288", ""},
    {"B: a field far wider than the data: the bytes never read are zero", T_BLONG, "NONE", 9000,
     "B", "\x01\x02", whole, "0", ""},
    {"B means nothing to a text", T_STR, ",", 0, "B", "ab,c", whole, "ab", "c"},
    // Trimmed text ("T").
    {"T drops blanks and tabs at both ends", T_STR, ",", 0, "T", " \t a b \t,c", whole, "a b", "c"},
    {"T: a fixed-width field of blanks is empty", T_STR, "NONE", 4, "T", "    x", whole, "", "x"},
    {"T keeps the delimiter that D appends", T_STR, "SPACE", 0, "TD", "\tab\t  c", whole, "ab  ",
     "c"},
    {"T trims a quoted CSV text", T_STR, ",", 0, "CT", "\" ab \",c", whole, "ab", "c"},
    {"T means nothing to CHAR", T_CHAR, ",", 0, "T", " a,c", whole, " ", "c"},
};

// "B" at every width: the n bytes of the field, most significant first, fill the low n
// bytes of the value (BDOUBLE takes 1 to 8; the others their own size at most).
TEST(ReadField, BigEndianAtEveryWidth) {
    // Eight different bytes, each equal to its position, so a byte that lands in the wrong place
    // shows by its number.
    const std::string field = "\x01\x02\x03\x04\x05\x06\x07\x08";
    for (int16_t code : {T_BINT, T_BLONG, T_BFLOAT, T_BDOUBLE}) {
        const size_t size = field_type_of(code)->size;
        for (int16_t width = 1; width <= 8; ++width) {
            StorageRun run;
            // The stream holds just the width bytes of the field, so a read beyond them could not
            // go unnoticed by finding more data.
            InStream* in = in_open_memory(field.data(), static_cast<size_t>(width), false);
            is_value v = is_zero_value();
            ASSERT_EQ(read_field(in, code, "NONE", width, "B", &v), whole);
            // The value's low bytes are the field's last ones, reversed.
            const size_t n = static_cast<size_t>(width) < size ? static_cast<size_t>(width) : size;
            // The bytes above the n low ones must be zero, and the comparison takes in all 8. For
            // BLONG with width 6, n is 4 and the value is 06 05 04 03 followed by four zero bytes:
            // the leading 01 and 02 of the field are dropped. For BDOUBLE with width 3 it is 03 02
            // 01 and five zero bytes.
            uint8_t want[8] = {0};
            for (size_t i = 0; i < n; ++i)
                want[i] = static_cast<uint8_t>(width - i);
            EXPECT_EQ(hex(v.b, 8), hex(want, 8)) << "code " << code << " width " << width;
            in_close(in);
        }
    }
}

TEST(ReadField, FieldRules) {
    for (const FieldCase& c : field_cases) {
        // A fresh run for each case, so a case does not depend on its place in the table.
        StorageRun run;
        InStream* in = in_open_memory(c.data.data(), c.data.size(), false);
        is_value v = is_zero_value();
        field_read r = read_field(in, c.code, c.delim, c.width, c.flags, &v);
        EXPECT_EQ(r, c.result) << c.why;
        // The other results leave no value to compare. Their rows have "" in the value column even
        // for numbers, which describe() would not give for one.
        if (field_was_read(r)) {
            EXPECT_EQ(describe(c.code, v), c.value) << c.why;
        }
        // What remains shows how many delimiter characters the field took: after "a,,b" a plain
        // field leaves "b" and a CSV field leaves ",b".
        EXPECT_EQ(rest_of(in), c.rest) << c.why;
        in_close(in);
    }
}

// Each field starts from a clean buffer, whatever the fields before it left there: a
// long text, kept delimiters, a counted string moved up by its length.
TEST(ReadField, NothingOfTheFieldBeforeShowsThrough) {
    StorageRun run;
    // The pieces line up with the six reads below. "ab," is the first counted string. The number
    // takes the bytes 01 02 and the letters c and d, and leaves the comma after them. The letters
    // stand in a literal of their own because c and d are hex digits and would be taken into the
    // escape \x02.
    const std::string data = std::string(300, 'y') + ";;;" + "ab," + "\x01\x02" + "cd," +
                             std::string(40, 'z') + "," + "q,";
    InStream* in = in_open_memory(data.data(), data.size(), false);
    // Left without a value on purpose of no check here depending on one: each read has to set it
    // before it is described.
    is_value v;
    ASSERT_EQ(read_field(in, T_STR, ";", 0, "D", &v), whole);
    EXPECT_EQ(describe(T_STR, v), std::string(300, 'y') + ";;;");
    // Two characters of text in a width of 12. The ten bytes after them must be zero, though the
    // 300 characters of the field before lay in their place if the buffer is shared.
    ASSERT_EQ(read_field(in, T_BSTR, ",", 12, "N", &v), whole);
    EXPECT_EQ(describe(T_BSTR, v), "12:ab" + std::string(10, '\0'));
    ASSERT_EQ(read_field(in, T_BLONG, "NONE", 4, "N", &v), whole);
    // Little-endian: the bytes 01 02 63 64, the last two being c and d, make 0x64630201.
    EXPECT_EQ(describe(T_BLONG, v), std::to_string(0x64630201));
    // The fixed width of the number stopped right before a comma, so this text is empty and uses
    // up just that comma.
    ASSERT_EQ(read_field(in, T_STR, ",", 0, "N", &v), partial); // empty
    EXPECT_EQ(describe(T_STR, v), "");
    ASSERT_EQ(read_field(in, T_STR, ",", 0, "N", &v), whole);
    EXPECT_EQ(describe(T_STR, v), std::string(40, 'z'));
    // The same check after a text of 40 characters: one q and 29 zero bytes, with no z among them.
    ASSERT_EQ(read_field(in, T_BSTR, ",", 30, "N", &v), whole);
    EXPECT_EQ(describe(T_BSTR, v), "30:q" + std::string(29, '\0'));
    in_close(in);
}

struct LimitCase {
    const char* why;
    int16_t code;
    const char* delim;
    int16_t width;
    const char* flags;
    std::string data;
    // The part after the fixed beginning of the message, which the test puts in front.
    const char* message; // null: accepted
};

// Must stay above limit_cases: objects of one source file are initialized in the order of their
// definitions, and the table builds its strings from this one.
const std::string X512(512, 'x');

// The limit counts what would be stored. A BSTR has 2 bytes of length in front, so 510 characters
// fill the 512 and 511 give 513. Kept delimiters count as well: 510 + 3 = 513. In the quoted text
// with three quotes at its end, the first two stand for one character and the third closes the
// field, so 512 + 1 = 513 are measured. The sizes far above the limit check that the message gives
// the full length and not the point where reading could have stopped.
const std::vector<LimitCase> limit_cases = {
    {"a text of 512 characters", T_STR, "EOL", 0, "N", X512 + "\r\n", nullptr},
    {"a text of 513 characters", T_STR, "EOL", 0, "N", X512 + "x\r\n", "STR=513 MAX=512"},
    {"the whole text is measured", T_STR, "NULL", 0, "N", std::string(700, 'x'), "STR=700 MAX=512"},
    {"a delimited text measured to its delimiter", T_STR, ",", 0, "N", std::string(768, 'x') + ",x",
     "STR=768 MAX=512"},
    {"and to the end of the data", T_STR, ",", 0, "N", std::string(1500, 'x'), "STR=1500 MAX=512"},
    {"a text measured to its width", T_STR, "NONE", 600, "N", std::string(700, 'x'),
     "STR=600 MAX=512"},
    {"kept delimiters count", T_STR, ";", 0, "D", std::string(510, 'x') + ";;;", "STR=513 MAX=512"},
    {"a number of 513 characters", T_INT, ",", 0, "N", std::string(513, '1') + ",",
     "STR=513 MAX=512"},
    {"BSTR width 510", T_BSTR, "NONE", 510, "N", std::string(510, 'b'), nullptr},
    {"BSTR width 511", T_BSTR, "NONE", 511, "N", std::string(511, 'b'), "STR=513 MAX=512"},
    {"a skipped BSTR stores nothing and may be long", -T_BSTR, "NONE", 32767, "N",
     std::string(32767, 'b'), nullptr},
    {"a skipped BSTR is bounded by its width alone", -T_BSTR, ",", 600, "N", std::string(600, 'b'),
     nullptr},
    {"a skipped BSTR without a width is measured", -T_BSTR, ",", 0, "N", std::string(513, 'b'),
     "STR=513 MAX=512"},
    {"a skipped STR is measured", -T_STR, ",", 0, "N", std::string(513, 's'), "STR=513 MAX=512"},
    {"a quoted CSV text of 512 characters", T_STR, ",", 0, "C", "\"" + X512 + "\",", nullptr},
    {"a quoted CSV text is measured without its quotes", T_STR, ",", 0, "C",
     "\"" + X512 + "\"\"\",", "STR=513 MAX=512"},
    {"a quoted CSV text is measured to the end of the data", T_STR, ",", 0, "C",
     "\"" + std::string(900, 'q'), "STR=900 MAX=512"},
    {"T trims only once the text fits", T_STR, "NONE", 520, "T", std::string(520, ' '),
     "STR=520 MAX=512"},
};

TEST(ReadField, LengthLimits) {
    for (const LimitCase& c : limit_cases) {
        StorageRun run;
        InStream* in = in_open_memory(c.data.data(), c.data.size(), false);
        is_value v;
        if (c.message) {
            // The expected text holds the measured length, so a fatal end with a wrong count fails
            // as well as no fatal end.
            EXPECT_FATAL(read_field(in, c.code, c.delim, c.width, c.flags, &v),
                         "\nString field exceeded max. length. "s + c.message);
        } else {
            EXPECT_EQ(read_field(in, c.code, c.delim, c.width, c.flags, &v), whole) << c.why;
            // An accepted field must also be silent, even right at the limit.
            EXPECT_EQ(run.output(), "") << c.why;
        }
        // The reader does not close the stream, so the test does it after either outcome.
        in_close(in);
    }
}

// A stream that need not end (a device, a pipe) is counted up to a bound, and the message
// says that the text is longer than it; only a regular file is measured to the end.
TEST(ReadField, OverLongTextOnADeviceStopsAtTheBound) {
    struct Row {
        const char* why;
        int16_t code;
        const char* delim;
        const char* flags;
    };
    // The device gives zero bytes without end, and none of these delimiters matches one. A row
    // with the delimiter NULL would end at the first byte and never reach the bound.
    const Row rows[] = {
        {"a delimited text", T_STR, ",", "N"},
        {"a CSV text", T_STR, ",", "C"},
        {"a number", T_INT, "EOL", "N"},
        {"a text without delimiter", T_STR, "NONE", "N"},
    };
    for (const Row& r : rows) {
        StorageRun run;
        // Opened as a file by its path, since a memory stream has an end and could not show the
        // bound.
        InStream* in = in_open("/dev/zero", false);
        ASSERT_NE(in, nullptr);
        // The bound depends on this property, so it is checked first. If the device counted as a
        // regular file, the read below would look for an end that never comes.
        EXPECT_FALSE(in_is_regular(in));
        is_value v;
        // The width is 0, so no width stops the count. The bound is 2^20 characters, and the sign
        // ">" in place of "=" tells that the count was given up there.
        EXPECT_FATAL(read_field(in, r.code, r.delim, 0, r.flags, &v),
                     "\nString field exceeded max. length. STR>1048576 MAX=512");
        in_close(in);
    }
}

// A text beyond 4 GiB is counted whole: the count of the rest of a text goes on from the
// characters already read in 64 bits, and the message gives that count as it is.
TEST(ReadField, LengthsBeyond4GiB) {
    StorageRun run;
    // Starting the count just below 5 GiB lets three characters carry it across, without data of
    // that size.
    const uint64_t read_so_far = (uint64_t{5} << 30) - 3; // 5 GiB less the 3 to come
    // A set of byte values as 256 bits in four words: the upper two bits of a byte pick the word,
    // the lower six the bit. The comma is 44, so it is bit 44 of word 0.
    uint64_t comma[4] = {0, 0, 0, 0};
    comma[',' >> 6] |= uint64_t{1} << (',' & 63);
    const std::string data = "abc,de";
    InStream* in = in_open_memory(data.data(), data.size(), false);
    // Counts a, b and c and stops before the comma. UINT64_MAX stands for no width.
    EXPECT_EQ(count_text_rest(in, comma, read_so_far, UINT64_MAX), uint64_t{5} << 30);
    // This call takes the comma itself, so the next count starts at d.
    EXPECT_EQ(in_getc(in), ',') << "the delimiter is not consumed";
    // A width bounds the count; the end of the data ends it.
    EXPECT_EQ(count_text_rest(in, comma, 10, 11), 11u);
    EXPECT_EQ(count_text_rest(in, comma, read_so_far, UINT64_MAX), read_so_far + 1);
    in_close(in);
    // Checks the message alone. The number needs more than 32 bits: cut to 32, it would show as
    // 1073741824.
    EXPECT_FATAL(field_too_long(uint64_t{5} << 30),
                 "\nString field exceeded max. length. STR=5368709120 MAX=512");
}

// ---- fields taken in the stream's buffer ----

// A field record of the random readings below.
struct SpecRow {
    int16_t code;
    const char* delim;
    // 0 sets no bound. One row has a negative width, to cover that value on both paths.
    int16_t width;
    const char* flags;
};

// Fields of every kind the buffer path takes, and near them the ones it leaves: delimiter
// sets of one and two characters, sets that hold a number's characters or a letter of an
// exponent, a width, a negative width, the flags that change a text.
const SpecRow spec_rows[] = {
    // Fields whose texts end where the data below put their delimiters.
    {T_DOUBLE, ",", 0, "N"},
    {T_DOUBLE, "EOL", 0, "N"},
    {T_FLOAT, ",", 0, "N"},
    {T_FLOAT, "SPACE", 0, "-"},
    {T_INT, ",", 0, "N"},
    {T_LONG, "EOL", 0, "N"},
    {T_LONG, ";", -3, "N"},
    {T_DOUBLE, ",-", 0, "N"},
    {T_DOUBLE, ",", 6, "N"},
    {T_STR, ",", 0, "N"},
    {T_STR, "EOL", 0, "N"},
    {T_STR, "TAB", 0, "+"},
    {T_STR, ",", 0, "T"},
    {T_STR, ";", 0, "D"},
    {T_STR, ",", 4, "N"},
    {T_CHAR, ",", 0, "N"},
    {-T_DOUBLE, ",", 0, "N"},
    {T_BSTR, ",", 4, "N"},
    // Sets that hold a number's characters or a letter of an exponent, CSV fields, NUL-ended
    // and skipped texts.
    {T_DOUBLE, "e", 0, "N"},
    {T_DOUBLE, "x", 0, "N"},
    {T_DOUBLE, ".", 0, "N"},
    {T_INT, "5", 0, "N"},
    {T_DOUBLE, ",", 0, "C"},
    {T_STR, ",", 0, "C"},
    {T_CHAR, "EOL", 0, "C"},
    {T_STR, "NULL", 0, "N"},
    {-T_STR, ",", 0, "N"},
};
// Must equal the number of rows in the first group, since the file readings draw their rows by
// index below it. A row added to that group raises it, and a row of the other kind belongs after
// the group.
constexpr size_t PLAIN_SPEC_ROWS = 18; // the first group

// A random text for a field: decimals of every shape (long mantissas, many digits after the
// point, leading zeros, signs, huge and tiny values, exponents, trailing characters, and
// the limits of exact reading), words, blanks, NUL bytes, empty and over-long texts.
// Over-long texts (past 512 characters) only when long_texts.
std::string random_text(std::mt19937_64& rnd, bool long_texts) {
    const char digits[] = "0123456789";
    // Gives n random digits, and an empty string for n = 0, which several shapes below use to
    // leave a part of the number out.
    auto some = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i)
            d += digits[rnd() % 10];
        return d;
    };
    std::string t;
    // Cases 0 to 6 come up once in sixteen each. The other nine go to the default, the ordinary
    // decimals.
    switch (rnd() % 16) {
    case 0: {
        // Half of these are short words of 0 to 11 letters. The long ones have 509 to 514 letters,
        // on both sides of the limit of 512, or 490 to 499 when over-long texts are not wanted.
        const size_t n = rnd() % 2 ? (long_texts ? 509 + rnd() % 6 : 490 + rnd() % 10) : rnd() % 12;
        t = std::string(n, static_cast<char>('a' + rnd() % 26));
        break;
    }
    // Up to 339 zeros after the point go below the smallest double, about 5e-324, so values that
    // round to zero occur as well.
    case 1: t = "0." + std::string(rnd() % 340, '0') + some(1 + rnd() % 20); break; // tiny
    case 2:
        // Up to 322 digits before the point, which passes the largest double, about 1.8e308.
        t = some(1 + rnd() % 3) + std::string(rnd() % 320, '0') + (rnd() % 2 ? ".5" : "");
        break;
    case 3: {
        // Values where a shortcut in reading numbers is likely to go wrong: 9007199254740992 is
        // 2^53, and the integer after it has no exact double. 16777216 is 2^24, the same point for
        // floats. 1e22 is the largest power of ten that a double holds exactly. 65536 and
        // 4294967296 are the first values beyond 16 and 32 bits. The rest are bare signs and
        // points, blanks, cut exponents and words that some number parsers accept.
        const char* edges[] = {"9007199254740992",
                               "9007199254740993",
                               "18014398509481985",
                               "16777216",
                               "16777217",
                               "1e22",
                               "4294967296",
                               "4294967297",
                               "65535",
                               "65536",
                               "-2147483648",
                               "1234567890123456789",
                               "12345678901234567890",
                               "0.1234567890123456789",
                               "0.00000000000000000000001",
                               "1.0000000000000000000000",
                               "-0",
                               "+0.0",
                               "-.0",
                               ".",
                               "+",
                               "-",
                               "+-1",
                               "1..2",
                               "1.2.3",
                               " 12",
                               "\t-5",
                               "12 ",
                               "0x1A",
                               "inf",
                               "nan",
                               "1e",
                               "1e+",
                               "1E-3",
                               "5e-324",
                               "1.5e308",
                               "1e309"};
        t = edges[rnd() % (sizeof edges / sizeof *edges)];
        break;
    }
    // Any byte value, so this may be a quote, a blank, a sign or the field's own delimiter.
    case 4: t = std::string(1, static_cast<char>(rnd() % 256)) + some(rnd() % 4); break;
    // Digits may follow the NUL, so a path that treats the text as a C string and one that goes by
    // its length would differ here.
    case 5: t = some(rnd() % 4) + std::string(1, '\0') + some(rnd() % 4); break;
    case 6: // near 19 significant digits, many of them trailing zeros
        // 9 to 29 digits in all. Nineteen is the largest count of decimal digits that always fits
        // in 64 unsigned bits, so the lengths lie on both sides of it.
        t = some(1 + rnd() % 8) + std::string(8 + rnd() % 14, '0');
        // The text has at least 9 characters here, so the remainder is defined. The point may come
        // first but never last.
        if (rnd() % 2) t.insert(rnd() % t.size(), ".");
        break;
    default: {
        if (rnd() % 6 == 0) t += rnd() % 2 ? "-" : "+";
        if (rnd() % 4 == 0) t += std::string(rnd() % 5, '0');
        // Mostly up to 8 digits, now and then up to 25. Zero digits are possible here and after
        // the point, which gives texts such as "-." or ".5".
        t += some(static_cast<int>(rnd() % (rnd() % 3 ? 9 : 26)));
        if (rnd() % 4 != 0) t += "." + some(static_cast<int>(rnd() % (rnd() % 3 ? 5 : 34)));
        // Exponents from -350 to 349, past both ends of the double range. The cast comes before
        // the subtraction because the generator's unsigned result would wrap instead of going
        // negative.
        if (rnd() % 12 == 0) t += "e" + std::to_string(static_cast<int>(rnd() % 700) - 350);
        if (rnd() % 16 == 0) t += "kg";
        break;
    }
    }
    return t;
}

// What each field of a reading gave, in order: the result, the value (a text by its
// characters, a number by its bytes), how far the stream was consumed, and the fatal
// message that ended the reading, if one did.
std::vector<std::string> read_fields(InStream* in, const std::vector<SpecRow>& record, bool plain,
                                     size_t max_fields) {
    // A global switch of the reader: true forces the careful path for every field, false lets the
    // buffer path take those it can.
    reader_plain_fields = plain;
    std::vector<std::string> got;
    for (size_t i = 0; i < max_fields; ++i) {
        // The record is repeated in the order in which the data were made. A missing delimiter or
        // a stray byte can put the fields out of step with the texts, which does no harm: both
        // paths read the same data with the same sequence.
        const SpecRow& f = record[i % record.size()];
        is_value v = is_zero_value();
        field_read r;
        try {
            r = read_field(in, f.code, f.delim, f.width, f.flags, &v);
        } catch (const FatalError& e) {
            // The message is kept as an entry, so both paths must fail at the same field and with
            // the same words. The loop is left by break and not by return, so that the switch is
            // still set back below.
            got.push_back(std::string("fatal ") + e.what());
            break;
        }
        // The position is compared too. Two readings that agree on a value but take a different
        // number of delimiter characters differ here at once, and not some fields later.
        std::string g = std::to_string(static_cast<int>(r)) + " " + std::to_string(in_consumed(in));
        // The bytes of a number show differences that printing could hide, such as the sign of -0
        // or the last bit of a rounded value. A skipped text has a negative code and is shown by
        // its bytes as well.
        if (field_was_read(r))
            g +=
                " " + (f.code == T_STR || f.code == T_CHAR || f.code == T_BSTR ? describe(f.code, v)
                                                                               : hex(v.b, 8));
        got.push_back(g);
        // Only the end of the data stops the reading. After an empty number or an absent one it
        // goes on with the next field.
        if (r == end_of_data) break;
    }
    // Back to the setting the other tests expect.
    reader_plain_fields = false;
    return got;
}

// Random records of random fields, each text followed by one to three characters of its
// delimiter (now and then none, or another byte): taken in the buffer where the buffer
// path can, they read as the careful path reads them, field by field, in memory and from a
// file whose fields cross the ends of the stream's 64 KiB buffer.
TEST(ReadField, FieldsTakenInTheBufferAsTheCarefulPathReadsThem) {
    // A fixed seed, so the trial number in a failure message leads to the same data when the test
    // is run again.
    std::mt19937_64 rnd(2407);
    for (int trial = 0; trial < 400; ++trial) {
        StorageRun run;
        std::vector<SpecRow> record;
        // One trial in eight, 50 of the 400, reads from a file. These are long, to cross the
        // buffer's end many times.
        const bool file = trial % 8 == 0;
        const size_t rows = file ? PLAIN_SPEC_ROWS : sizeof spec_rows / sizeof *spec_rows;
        const size_t n = 1 + rnd() % 4;
        for (size_t i = 0; i < n; ++i)
            record.push_back(spec_rows[rnd() % rows]);
        const size_t fields = file ? 40000 : 300;
        std::string data;
        for (size_t i = 0; i < fields; ++i) {
            const SpecRow& f = record[i % record.size()];
            // A text over the limit ends a reading with a fatal message. In a short memory trial
            // that is worth testing, but in a file trial it would leave most of the 40000 fields
            // unread.
            data += random_text(rnd, !file);
            // The characters behind the delimiter words, and any other word as the set of its own
            // characters. A row with the delimiter NONE would need a branch here, or its letters
            // would be written as delimiters.
            const std::string chars = std::strcmp(f.delim, "EOL") == 0     ? "\r\n"
                                      : std::strcmp(f.delim, "SPACE") == 0 ? " "
                                      : std::strcmp(f.delim, "TAB") == 0   ? "\t"
                                      : std::strcmp(f.delim, "NULL") == 0  ? std::string(1, '\0')
                                                                           : f.delim;
            // One text in ten gets no delimiter and runs into the next one. For EOL the characters
            // are drawn singly, so CR and LF come in any order and number.
            const int k = rnd() % 10 == 0 ? 0 : 1 + static_cast<int>(rnd() % 3);
            for (int j = 0; j < k; ++j)
                data += chars[rnd() % chars.size()];
            if (rnd() % 20 == 0) data += static_cast<char>(rnd() % 256);
        }
        // Each path gets a stream of its own, opened at the start of the same data.
        auto reading = [&](bool plain) {
            InStream* in;
            if (file) {
                // The temporary output stream is destroyed at the end of its statement, which
                // writes out and closes the file before it is opened for reading.
                const std::string path = run.dir() + "/fields";
                std::ofstream(path, std::ios::binary) << data;
                in = in_open(path.c_str(), false);
            } else {
                in = in_open_memory(data.data(), data.size(), false);
            }
            // Stray bytes and delimiters inside texts can split the data into more fields than
            // were made, so the count is capped. The cap is the same for both paths and keeps the
            // comparison even.
            std::vector<std::string> got = read_fields(in, record, plain, fields + 1);
            in_close(in);
            return got;
        };
        const std::vector<std::string> careful = reading(true);
        const std::vector<std::string> fast = reading(false);
        // Stops the test on a difference, since the loop below uses one index for both lists.
        ASSERT_EQ(fast.size(), careful.size()) << "trial " << trial;
        for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_EQ(fast[i], careful[i]) << "trial " << trial << " field " << i;
        // Holds for trials that ended in a fatal message too: its text came with the exception and
        // is in the compared lists.
        EXPECT_EQ(run.output(), "");
    }
}

// ---- whole files ----

// The items of a storage in one block, one text each: type, name and value.
std::vector<std::string> items(const is_slot* s) {
    std::vector<std::string> out;
    uint8_t buf[IS_LOOKUP_BYTES];
    // Items are counted from 1, and the position IS_FORWARD_LINK is not read as an item. A storage
    // that goes on in another block therefore finds no end item here and fails the test.
    for (int i = 1; i < IS_FORWARD_LINK; ++i) {
        // The address is looked up again for each item, so none is held across the call that
        // fetches a string.
        is_item it = is_read_item(vm_address(s->first), i);
        std::string t = std::to_string(it.type) + " " + it.name;
        if (it.type == T_IS_END) {
            out.push_back(t);
            return out;
        }
        // A string item holds a reference, not the characters: a handle and an offset, through
        // which the text is copied into buf.
        if (it.type == T_STR || it.type == T_BSTR) {
            vm_handle h;
            uint16_t off;
            is_string_ref(it, &h, &off);
            get_item_string(it.type, h, off, buf);
            is_value v = is_zero_value();
            // The copy starts with the 2-byte length. describe() wants a STR at its first
            // character and a BSTR at its length.
            set_ptr(v, it.type == T_STR ? buf + 2 : buf);
            // Written for an empty text too, which is why "31 B " in the expected lists ends with
            // a blank.
            t += ' ';
            t += describe(it.type, v);
        } else if (it.type != T_SGROUP && it.type != T_EGROUP && it.type != -T_STR &&
                   it.type != -T_BSTR) {
            // Groups and skipped strings show only type and name. A skipped number does come here
            // and shows its zero bytes.
            t += ' ';
            t += describe(it.type, it.value);
        }
        out.push_back(t);
    }
    ADD_FAILURE() << "no end item";
    return out;
}

using Items = std::vector<std::string>;

// The definition has to be loaded first, because the reader takes its fields from the global list.
// The result is left in slot 0, so the calling test needs a StorageRun that is still alive.
Items read_file(const std::string& definition, const std::string& data) {
    InStream* d = in_open_memory(definition.data(), definition.size(), true);
    load_file_def(d);
    in_close(d);
    InStream* in = in_open_memory(data.data(), data.size(), false);
    read_input_file(in, &is_slots[0]);
    in_close(in);
    return items(&is_slots[0]);
}

// The count -1 repeats the group REC for as long as there are data. Each line is a name up to the
// comma and a number up to the line end.
const char* REC_DEF = "2020 REC -1 2000 REC 31 NAME , 0 0 N 10 AMOUNT EOL 0 0 N 2001 REC";

TEST(ReadInputFile, RecordsBecomeGroupsOfItems) {
    StorageRun run;
    Items want = {"2000 REC",   "31 NAME ab",   "10 AMOUNT 2.5", "2001 REC", "2000 REC",
                  "31 NAME cd", "10 AMOUNT -1", "2001 REC",      "91 END IS"};
    EXPECT_EQ(read_file(REC_DEF, "ab,2.5\r\ncd,-1\r\n"), want);
    EXPECT_EQ(run.output(), "");
}

TEST(ReadInputFile, DataEndingInsideARecord) {
    // "cd" is the last field of the data and is kept without its comma. The field after it finds
    // nothing left, and the end item follows directly.
    StorageRun run;
    // The record that the data cut short keeps its group start and has no group end.
    Items want = {"2000 REC", "31 NAME ab", "10 AMOUNT 2.5", "2001 REC",
                  "2000 REC", "31 NAME cd", "91 END IS"};
    EXPECT_EQ(read_file(REC_DEF, "ab,2.5\r\ncd"), want);
}

TEST(ReadInputFile, EmptyNumberEndsTheReadWithAWarning) {
    StorageRun run;
    // The line "ef,3" leaves no trace: the read stops at the empty AMOUNT of the second record and
    // does not go on with the next line.
    Items want = {"2000 REC", "31 NAME ab", "10 AMOUNT 2.5", "2001 REC",
                  "2000 REC", "31 NAME cd", "91 END IS"};
    EXPECT_EQ(read_file(REC_DEF, "ab,2.5\r\ncd,\r\nef,3\r\n"), want);
    std::string out = run.output();
    // A search from the end that may only match at position 0, so the output has to begin with the
    // warning.
    EXPECT_EQ(out.rfind("\n*** WARNING - ", 0), 0u) << out;
    EXPECT_NE(out.find("AMOUNT"), std::string::npos) << out;
}

TEST(ReadInputFile, StoredTypesAndValues) {
    StorageRun run;
    // The binary forms 120 and 110 are stored as the plain types 20 and 10, while 131 keeps its
    // code and its counted length. The bytes 34 12 are 0x1234, or 4660. SKIP uses up "12," and
    // stays as an item with zero bytes, and T uses up "txt," and stays as a name alone.
    Items want = {"20 ID 4660", "10 P 1.5", "131 L 3:abc", "-20 SKIP bytes 0000000000000000",
                  "-31 T",      "31 Z end", "91 END IS"};
    EXPECT_EQ(read_file("120 ID NONE 2 0 N 110 P NONE 4 0 N 131 L NONE 3 0 N "
                        "-20 SKIP , 0 0 N -31 T , 0 0 N 31 Z EOL 0 0 N",
                        "\x34\x12\x00\x00\xc0\x3f"
                        "abc12,txt,end\r\n"s),
              want);
}

// CSV records: an empty number cell leaves its field out of the record, an empty text cell
// is the empty text, and a last line whose last cell is empty and which lacks its line end
// keeps that cell.
TEST(ReadInputFile, CsvRecordsKeepTheirEmptyCells) {
    StorageRun run;
    // In the last line, "c,2," ends right after a comma. Read alone, a field with nothing left is
    // the end of the data, but inside a CSV record the comma before it promises one more cell, so
    // B is stored empty and the record gets its group end.
    const char* def = "2020 R -1 2000 R 31 A , 0 0 C 20 N , 0 0 C 31 B EOL 0 0 C 2001 R";
    // The second record has no item for N at all, while its empty A is stored as an empty text.
    Items want = {"2000 R", "31 A a,b", "20 N 1",    "31 B ",  "2001 R",
                  "2000 R", "31 A ",    "31 B x\"y", "2001 R", "2000 R",
                  "31 A c", "20 N 2",   "31 B ",     "2001 R", "91 END IS"};
    EXPECT_EQ(read_file(def, "\"a,b\",1,\r\n,,\"x\"\"y\"\r\nc,2,"), want);
    EXPECT_EQ(run.output(), "") << "an empty cell is no missing field";
}

// The values of a CSV line's absent number: what waits for it sees 0.
TEST(ReadInputFile, AnAbsentNumberGivesZeroToWhatWaits) {
    StorageRun run;
    // The group X is read when the number N before it is 0. In the first line N is absent and
    // counts as 0, so Z is read, yet no item N is stored. In the second line N is 3 and X is left
    // out.
    const char* def = "2020 R -1 2000 R 20 N , 0 0 C 2040 X 0 2000 X 31 Z EOL 0 0 C 2001 X "
                      "2001 R";
    Items want = {"2000 R", "2000 X", "31 Z none", "2001 X",   "2001 R",
                  "2000 R", "20 N 3", "2001 R",    "91 END IS"};
    EXPECT_EQ(read_file(def, ",none\r\n3,"), want);
}

// A quote that the data never close ends the run, naming the field and its record.
TEST(ReadInputFile, UnclosedQuoteNamesRecordAndField) {
    StorageRun run;
    const char* def = "2020 ROW -1 2000 ROW 31 A , 0 0 C 31 B EOL 0 0 C 2001 ROW";
    // The first line is record 1, so the open quote in the second line is reported for record 2.
    EXPECT_FATAL(read_file(def, "a,b\r\nc,\"d\r\ne,f\r\n"),
                 "\n*** ERROR - quote not closed before the end of the data: field B of record 2 "
                 "of ROW");
    // A field outside any group has no record to name, and the message ends after the field.
    EXPECT_FATAL(read_file("31 A , 0 0 C", "\"x"),
                 "\n*** ERROR - quote not closed before the end of the data: field A");
}

TEST(ReadInputFile, EmptyDefinitionStoresOnlyTheEndItem) {
    StorageRun run;
    // With no fields to read, the data are ignored without a message.
    EXPECT_EQ(read_file("", "abc\r\n"), Items{"91 END IS"});
}

TEST(ReadInputFile, SelfDescribingHeader) {
    StorageRun run;
    // The two HDR records describe the fields of DATA, which is empty in the definition. FNAME
    // gives the name of a new field, FTYP its type through the FTYPE table, and FWID its width.
    // "NAME,TEXT,5" therefore adds a text NAME of 5 characters, and "AGE,INTEGER,3" a number AGE
    // of 3.
    const char* def = "2090 FTYPE 20 INTEGER 31 TEXT 2091 END "
                      "2020 HDR 2 2000 HDR "
                      "2071 UNKNOWN UNKNOWN 2060 NEW DATA 31 FNAME , 0 0 N "
                      "2070 UNKNOWN UNKNOWN 31 FTYP , 0 0 N "
                      "2073 UNKNOWN UNKNOWN 20 FWID EOL 0 0 N 2001 HDR "
                      "2020 DATA -1 2000 DATA 2001 DATA";
    // The data after the header have no delimiters and are cut by width alone: "abc  " and " 12",
    // then "de   " and "  7". The texts keep their blanks, and the numbers pass over theirs.
    Items want = {"2000 HDR",      "31 FNAME NAME", "31 FTYP TEXT",    "20 FWID 5", "2001 HDR",
                  "2000 HDR",      "31 FNAME AGE",  "31 FTYP INTEGER", "20 FWID 3", "2001 HDR",
                  "2000 DATA",     "31 NAME abc  ", "20 AGE 12",       "2001 DATA", "2000 DATA",
                  "31 NAME de   ", "20 AGE 7",      "2001 DATA",       "91 END IS"};
    EXPECT_EQ(read_file(def, "NAME,TEXT,5\r\nAGE,INTEGER,3\r\nabc   12de     7"), want);
}

} // namespace
