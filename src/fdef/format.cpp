// The field formatter: text forms printed as a format of fixed pieces prints them, binary
// forms written as the bytes of the value.
//
// Numbers are printed by hand where that gives exactly the characters of the format: an
// integer always, a real whose value times ten to the decimals rounds to below 2^64 (the
// rounding is done on the exact binary value, to nearest and a tie to even, as the C
// library does). Other reals (infinities, NaNs, huge values, more than 19 decimals) and
// numbers that do not fit the buffer go through snprintf.

#include "fdef/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fdef/delim.h"
#include "platform/chars.h"
#include "storage/counted.h"
#include "storage/types.h"

static_assert(sizeof(int) >= 4, "a LONG value is printed as an int");

namespace {

// The flags of a conversion, as printf reads them.
struct print_flags {
    bool left; // "-", or a negative width
    bool plus;
    bool alt;  // "#"
    bool zero; // "0", unless "-" as well
};

print_flags flags_of(const field_flags& ff, int* width) {
    print_flags pf{};
    for (const char* p = ff.prefix; *p; ++p) {
        pf.left |= *p == '-';
        pf.plus |= *p == '+';
        pf.alt |= *p == '#';
        pf.zero |= *p == '0';
    }
    if (*width < 0) {
        pf.left = true;
        *width = -*width;
    }
    if (pf.left) pf.zero = false;
    return pf;
}

// Puts the decimal digits of v at the end of the n bytes before end; gives where they begin.
char* put_digits(char* end, uint64_t v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// Lays out sign and body in a field of the width: padded on the right when left, with
// zeros after the sign when zero, else with blanks before. Gives the length, or -1 when
// it does not fit into cap bytes.
int lay_out(char* buf, size_t cap, const print_flags& pf, int width, char sign, const char* body,
            size_t body_len) {
    size_t len = body_len + (sign ? 1 : 0);
    size_t w = static_cast<size_t>(width);
    size_t total = len < w ? w : len;
    if (total > cap) return -1;
    size_t pad = total - len;
    char* p = buf;
    if (!pf.left && !pf.zero) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    if (sign) *p++ = sign;
    if (pf.zero) {
        std::memset(p, '0', pad);
        p += pad;
    }
    std::memcpy(p, body, body_len);
    p += body_len;
    if (pf.left) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    return static_cast<int>(p - buf);
}

const uint64_t POW10[20] = {1ull,
                            10ull,
                            100ull,
                            1000ull,
                            10000ull,
                            100000ull,
                            1000000ull,
                            10000000ull,
                            100000000ull,
                            1000000000ull,
                            10000000000ull,
                            100000000000ull,
                            1000000000000ull,
                            10000000000000ull,
                            100000000000000ull,
                            1000000000000000ull,
                            10000000000000000ull,
                            100000000000000000ull,
                            1000000000000000000ull,
                            10000000000000000000ull};

// The value times ten to the decimals, rounded to nearest with a tie to even; false when
// it is not below 2^64.
bool scaled_value(double d, int decimals, uint64_t* out) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e;
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    using u128 = unsigned __int128;
    const u128 limit = u128{1} << 64;
    if (e >= 0) {
        if (e >= 64) return false;
        u128 x = u128{m} << e;
        if (x >= limit) return false;
        x *= POW10[decimals];
        if (x >= limit) return false;
        *out = static_cast<uint64_t>(x);
        return true;
    }
    const u128 x = u128{m} * POW10[decimals]; // below 2^117
    const int shift = -e;
    if (shift >= 118) { // below a half
        *out = 0;
        return true;
    }
    u128 q = x >> shift;
    const u128 r = x & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    if (q >= limit) return false;
    *out = static_cast<uint64_t>(q);
    return true;
}

// Prints a number with a format of the fixed pieces "%", the flag prefix, "*" for the
// width, ".*" for the decimals (real only) and the conversion, with snprintf: for the
// numbers that format_fixed and format_integer leave.
std::string print_number_general(const field_flags& ff, bool real, int width, int decimals,
                                 double d, int i) {
    char fmt[24];
    size_t n = 0;
    fmt[n++] = '%';
    for (const char* p = ff.prefix; *p; ++p) {
        // "#" means nothing to an integer conversion, so it is left out there.
        if (!real && *p == '#') continue;
        fmt[n++] = *p;
    }
    fmt[n++] = '*';
    if (real) {
        fmt[n++] = '.';
        fmt[n++] = '*';
        fmt[n++] = 'f';
    } else {
        fmt[n++] = 'd';
    }
    fmt[n] = '\0';

    int len = real ? std::snprintf(nullptr, 0, fmt, width, decimals, d)
                   : std::snprintf(nullptr, 0, fmt, width, i);
    if (len <= 0) return std::string();
    std::string s(static_cast<size_t>(len) + 1, '\0');
    if (real)
        std::snprintf(s.data(), s.size(), fmt, width, decimals, d);
    else
        std::snprintf(s.data(), s.size(), fmt, width, i);
    s.resize(static_cast<size_t>(len));
    return s;
}

constexpr size_t NUMBER_BUF = 128;

// 1 when the bytes were written, 0 when there were none, -1 when the write failed.
field_write write_bytes(OutStream* out, const void* data, size_t n) {
    if (n == 0) return field_write::nothing;
    return out_write(out, data, n) == n ? field_write::wrote : field_write::failed;
}

// The body, pad blanks after it, then the delimiter characters: one write of the whole.
field_write write_padded(OutStream* out, const char* body, size_t body_len, size_t pad,
                         const char* after) {
    const size_t after_len = std::strlen(after);
    const size_t total = body_len + pad + after_len;
    if (total == 0) return field_write::nothing;
    if (uint8_t* room = out_room(out, total)) { // into the stream's buffer at once
        std::memcpy(room, body, body_len);
        std::memset(room + body_len, ' ', pad);
        std::memcpy(room + body_len + pad, after, after_len);
        out_commit(out, total);
        return field_write::wrote;
    }
    char small[512];
    std::string large;
    char* p = small;
    if (total > sizeof small) {
        large.resize(total);
        p = large.data();
    }
    std::memcpy(p, body, body_len);
    std::memset(p + body_len, ' ', pad);
    std::memcpy(p + body_len + pad, after, after_len);
    return write_bytes(out, p, total);
}

// A CSV value is quoted when it holds a quote, a CR, an LF or a character of splits (its
// delimiter characters, and for the field that ends a line those of the cells before it).
bool needs_quotes(const char* body, size_t len, const char* splits) {
    for (size_t i = 0; i < len; ++i) {
        const char c = body[i];
        if (c == '"' || c == '\r' || c == '\n' || (c != '\0' && std::strchr(splits, c)))
            return true;
    }
    return false;
}

// The delimiter characters of the CSV fields written to one output so far that end no
// line. A CSV reader splits a line at them wherever they stand, so the field that ends a
// line goes in quotes when it holds one of them, though they are not its own delimiter.
// The writer forgets them when it begins an output (format_new_output).
const OutStream* cells_out = nullptr;
std::string cell_delims;

// The characters that put a CSV field's value in quotes (besides a quote, CR and LF).
std::string splits_of(const OutStream* out, const char* after) {
    bool ends_line = true;
    for (const char* p = after; *p; ++p)
        ends_line &= *p == '\r' || *p == '\n';
    if (out != cells_out) {
        cells_out = out;
        cell_delims.clear();
    }
    if (ends_line) return cell_delims + after;
    for (const char* p = after; *p; ++p)
        if (cell_delims.find(*p) == std::string::npos) cell_delims += *p;
    return after;
}

// The value in quotes with each of its quotes doubled, then the characters after it: one
// write. No width applies.
field_write write_quoted(OutStream* out, const char* body, size_t len, const char* after) {
    std::string cell;
    cell.reserve(len + 8 + std::strlen(after));
    cell += '"';
    for (size_t i = 0; i < len; ++i) {
        if (body[i] == '"') cell += '"';
        cell += body[i];
    }
    cell += '"';
    cell += after;
    return write_bytes(out, cell.data(), cell.size());
}

// A binary number: the first bytes of the value, as many as the width says when it is 1
// to the type's size, else the size; as they lie (least significant first), or for the
// flag "B" most significant first. No delimiter.
field_write write_binary(OutStream* out, const field_type& t, int16_t width, bool big_endian,
                         const is_value& value) {
    const size_t n = type_binary_bytes(t, width);
    if (!big_endian) return write_bytes(out, value.b, n);
    uint8_t bytes[8];
    for (size_t i = 0; i < n; ++i)
        bytes[i] = value.b[n - 1 - i];
    return write_bytes(out, bytes, n);
}

// A counted string: its bytes, without the length, the width or a delimiter.
field_write write_counted(OutStream* out, const is_value& value) {
    const void* counted = val_ptr(value);
    return write_bytes(out, counted_bytes(counted), counted_len(counted));
}

// A number printed with the width (and for a real the decimals), then the delimiter; a
// CSV number that holds a delimiter character is quoted.
field_write write_number(OutStream* out, const field_type& t, const field_flags& ff,
                         const char* csv, int16_t width, int16_t decimals, const char* after,
                         const is_value& value) {
    char number[NUMBER_BUF];
    std::string general; // a number that is not printed by hand
    const char* body = number;
    int len = -1;
    // Printed with the width; a CSV number that goes in quotes is printed again without it.
    for (int w = width;; w = 0) {
        if (t.stored == T_FLOAT || t.stored == T_DOUBLE) {
            double d = t.stored == T_FLOAT ? static_cast<double>(val_f32(value)) : val_f64(value);
            len = format_fixed(number, sizeof number, ff, w, decimals, d);
            if (len < 0) general = print_number_general(ff, true, w, decimals, d, 0);
        } else {
            int i = t.stored == T_INT ? val_i16(value) : val_i32(value);
            len = format_integer(number, sizeof number, ff, w, i);
            if (len < 0) general = print_number_general(ff, false, w, 0, 0.0, i);
        }
        body = number;
        if (len < 0) {
            body = general.data();
            len = static_cast<int>(general.size());
        }
        if (!csv || !needs_quotes(body, static_cast<size_t>(len), csv))
            return write_padded(out, body, static_cast<size_t>(len), 0, after);
        if (w == 0) return write_quoted(out, body, static_cast<size_t>(len), after);
    }
}

// One character, then the delimiter; flags, width and decimals are not used. In a CSV
// field a NUL (an empty cell read) is written as an empty cell, and a character that
// needs them goes in quotes.
field_write write_char(OutStream* out, const char* csv, const char* after, const is_value& value) {
    const char c = val_char(value);
    if (csv && c == '\0') return write_padded(out, &c, 0, 0, after);
    if (csv && needs_quotes(&c, 1, csv)) return write_quoted(out, &c, 1, after);
    return write_padded(out, &c, 1, 0, after);
}

// The delimiter that a CSV text read with the flag "D" carries at its end: its last
// character when that is a delimiter character, or a CR LF when the delimiter holds both.
// Gives its length (0 when the text ends otherwise).
size_t carried_delim(const char* text, size_t len, const char* after) {
    if (len == 0 || !std::strchr(after, text[len - 1])) return 0;
    if (len >= 2 && text[len - 1] == '\n' && text[len - 2] == '\r' && std::strchr(after, '\r'))
        return 2;
    return 1;
}

// A text, left-justified and padded with blanks to the width, then the delimiter. A text
// that carries its own delimiter (keep-delimiter) is padded only up to the first place
// where the delimiter characters stand in it, and gets no delimiter (a NUL byte still
// follows for "NULL").
field_write write_text(OutStream* out, const field_flags& ff, const char* csv, int16_t width,
                       const char* after, const is_value& value) {
    const char* text = static_cast<const char*>(val_ptr(value));
    if (csv) {
        // In quotes when it holds a delimiter character, a quote, a CR or an LF; a
        // delimiter it carries (keep-delimiter) follows the closing quote.
        const size_t all = std::strlen(text);
        const size_t tail = ff.keep_delim ? carried_delim(text, all, after) : 0;
        if (needs_quotes(text, all - tail, csv))
            return write_quoted(out, text, all - tail, ff.keep_delim ? text + all - tail : after);
    }
    int w = width;
    if (ff.keep_delim) {
        if (after[0] != '\0') {
            const char* at = std::strstr(text, after);
            if (at) w = static_cast<int>(at - text);
        }
        after = "";
    }
    const size_t len = std::strlen(text);
    const size_t field = static_cast<size_t>(std::abs(w));
    return write_padded(out, text, len, len < field ? field - len : 0, after);
}

} // namespace

int format_integer(char* buf, size_t cap, const field_flags& ff, int width, int value) {
    const print_flags pf = flags_of(ff, &width);
    const uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[16];
    char* end = digits + sizeof digits;
    char* begin = put_digits(end, u);
    const char sign = value < 0 ? '-' : (pf.plus ? '+' : '\0');
    return lay_out(buf, cap, pf, width, sign, begin, static_cast<size_t>(end - begin));
}

int format_fixed(char* buf, size_t cap, const field_flags& ff, int width, int decimals,
                 double value) {
    if (decimals < 0) decimals = 6; // as if no precision were given
    if (decimals > 19 || !std::isfinite(value)) return -1;
    uint64_t n;
    if (!scaled_value(value, decimals, &n)) return -1;
    const print_flags pf = flags_of(ff, &width);

    // Integer part, point and fraction, built from the end.
    char body[48];
    char* end = body + sizeof body;
    char* p = end;
    const uint64_t unit = POW10[decimals];
    if (decimals > 0) {
        uint64_t fraction = n % unit;
        for (int k = 0; k < decimals; ++k) {
            *--p = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
    }
    if (decimals > 0 || pf.alt) *--p = '.';
    p = put_digits(p, n / unit);
    const char sign = std::signbit(value) ? '-' : (pf.plus ? '+' : '\0');
    return lay_out(buf, cap, pf, width, sign, p, static_cast<size_t>(end - p));
}

field_flags parse_field_flags(const char* flags) {
    field_flags ff{};
    size_t n = 0;
    for (const char* p = flags; *p; ++p) {
        if (*p == 'N') {
            n = 0;
            break;
        }
        if (*p == 'D') {
            ff.keep_delim = true;
        } else if (char_is_flag(*p) && n + 1 < sizeof ff.prefix) {
            ff.prefix[n++] = *p;
        }
    }
    ff.prefix[n] = '\0';
    return ff;
}

void format_new_output() {
    cells_out = nullptr;
    cell_delims.clear();
}

field_write format_field(OutStream* out, int16_t type, const char* delim, int16_t width,
                         int16_t decimals, const char* flags, const is_value* value) {
    field_spec fspec;
    decode_field_spec(type, delim, width, decimals, flags, &fspec);
    return format_field_spec(out, fspec, value);
}

field_write format_field_spec(OutStream* out, const field_spec& fspec, const is_value* value) {
    const field_type* t = fspec.form;
    if (!t) return field_write::nothing;
    if (t->form == type_form::binary)
        return write_binary(out, *t, fspec.width, fspec.letters.big_endian, *value);
    if (t->form == type_form::counted) return write_counted(out, *value);

    const field_flags& ff = fspec.print;
    // The characters written after the value; "NULL" gives none but a NUL byte after them.
    const char* after = fspec.chars;
    // For a CSV field: the characters that put its value in quotes; null otherwise.
    std::string splits;
    if (fspec.letters.csv && fspec.delim_set) splits = splits_of(out, after);
    const char* csv = splits.empty() ? nullptr : splits.c_str();
    field_write result;
    if (t->form == type_form::number)
        result = write_number(out, *t, ff, csv, fspec.width, fspec.decimals, after, *value);
    else if (t->stored == T_CHAR)
        result = write_char(out, csv, after, *value);
    else
        result = write_text(out, ff, csv, fspec.width, after, *value);
    if (fspec.nul && result != field_write::failed) {
        const char zero = '\0';
        result = write_bytes(out, &zero, 1);
    }
    return result;
}
