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

// The two digits of each number from 00 to 99.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// Puts the decimal digits of v before end, two at a time; gives where they begin.
[[gnu::always_inline]] inline char* put_digits(char* end, uint64_t v) {
    while (v > UINT32_MAX) {
        const uint64_t q = v / 100;
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (v - q * 100), 2);
        v = q;
    }
    // The rest in 32 bits, whose division by 100 is cheaper.
    uint32_t u = static_cast<uint32_t>(v);
    while (u >= 100) {
        const uint32_t q = u / 100;
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (u - q * 100), 2);
        u = q;
    }
    v = u;
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Puts exactly n digits of v (below ten to the n) before end, with leading zeros.
[[gnu::always_inline]] inline char* put_digits_exactly(char* end, uint64_t v, int n) {
    for (; n >= 2; n -= 2) {
        const uint64_t q = v / 100;
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (v - q * 100), 2);
        v = q;
    }
    if (n == 1) *--end = static_cast<char>('0' + v);
    return end;
}

// n copies of c at q, or the n bytes of s: short runs with a few word stores (most pads,
// numbers and delimiters are short), long ones through the library. Give the end.
[[gnu::always_inline]] inline char* put_fill(char* q, char c, size_t n) {
    if (n > 16) {
        std::memset(q, c, n);
        return q + n;
    }
    const uint64_t w = 0x0101010101010101ull * static_cast<unsigned char>(c);
    if (n >= 8) {
        std::memcpy(q, &w, 8);
        std::memcpy(q + n - 8, &w, 8);
    } else if (n >= 4) {
        std::memcpy(q, &w, 4);
        std::memcpy(q + n - 4, &w, 4);
    } else if (n > 0) {
        q[0] = c;
        q[n / 2] = c;
        q[n - 1] = c;
    }
    return q + n;
}

[[gnu::always_inline]] inline char* put_bytes(char* q, const char* s, size_t n) {
    if (n > 16) {
        std::memcpy(q, s, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(q, &a, 8);
        std::memcpy(q + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(q, &a, 4);
        std::memcpy(q + n - 4, &b, 4);
    } else if (n > 0) {
        const char a = s[0], b = s[n / 2], e = s[n - 1];
        q[0] = a;
        q[n / 2] = b;
        q[n - 1] = e;
    }
    return q + n;
}

// Sign and body in a field of the width: padded on the right when left, with zeros after
// the sign when zero, else with blanks before.
struct laid_out {
    size_t pad;
    size_t total;
};

[[gnu::always_inline]] inline laid_out measure(const print_flags&, int width, char sign,
                                               size_t body_len) {
    const size_t len = body_len + (sign ? 1 : 0);
    const size_t w = static_cast<size_t>(width);
    const size_t total = len < w ? w : len;
    return laid_out{total - len, total};
}

[[gnu::always_inline]] inline char* put_laid_out(char* p, const print_flags& pf, const laid_out& l,
                                                 char sign, const char* body, size_t body_len) {
    if (!pf.left && !pf.zero) p = put_fill(p, ' ', l.pad);
    if (sign) *p++ = sign;
    if (pf.zero) p = put_fill(p, '0', l.pad);
    p = put_bytes(p, body, body_len);
    if (pf.left) p = put_fill(p, ' ', l.pad);
    return p;
}

// Lays out sign and body into buf; gives the length, or -1 when it does not fit into cap
// bytes.
int lay_out(char* buf, size_t cap, const print_flags& pf, int width, char sign, const char* body,
            size_t body_len) {
    const laid_out l = measure(pf, width, sign, body_len);
    if (l.total > cap) return -1;
    return static_cast<int>(put_laid_out(buf, pf, l, sign, body, body_len) - buf);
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
[[gnu::always_inline]] inline bool scaled_value(double d, int decimals, uint64_t* out) {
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

// Sign and body laid out, then the after_len delimiter characters after: one write of the
// whole, into the stream's buffer at once where it has room.
field_write write_laid_out(OutStream* out, const print_flags& pf, const laid_out& l, char sign,
                           const char* body, size_t body_len, const char* after, size_t after_len) {
    const size_t total = l.total + after_len;
    if (total == 0) return field_write::nothing;
    if (uint8_t* room = out_room(out, total)) {
        char* p = put_laid_out(reinterpret_cast<char*>(room), pf, l, sign, body, body_len);
        put_bytes(p, after, after_len);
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
    put_bytes(put_laid_out(p, pf, l, sign, body, body_len), after, after_len);
    return write_bytes(out, p, total);
}

// The body, pad blanks after it, then the after_len delimiter characters: one write.
field_write write_padded(OutStream* out, const char* body, size_t body_len, size_t pad,
                         const char* after, size_t after_len) {
    print_flags pf{};
    pf.left = true;
    return write_laid_out(out, pf, laid_out{pad, body_len + pad}, '\0', body, body_len, after,
                          after_len);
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

// The characters of a real with the decimals (0 to 19) before end: the integer part, the
// point (when there are decimals, or for alt) and the fraction; false when the value is not
// printed by hand (see format_fixed).
[[gnu::always_inline]] inline bool fixed_body(double value, int decimals, bool alt, char* end,
                                              char** begin) {
    if (decimals > 19 || !std::isfinite(value)) return false;
    uint64_t n;
    if (!scaled_value(value, decimals, &n)) return false;
    const uint64_t unit = POW10[decimals];
    char* p = end;
    if (decimals > 0) p = put_digits_exactly(p, n % unit, decimals);
    if (decimals > 0 || alt) *--p = '.';
    *begin = put_digits(p, n / unit);
    return true;
}

// A number printed with the width (and for a real the decimals), then the delimiter
// (after_len characters); a CSV number that holds a delimiter character is quoted.
field_write write_number(OutStream* out, const field_type& t, const field_flags& ff,
                         const char* csv, int16_t width, int16_t decimals, const char* after,
                         size_t after_len, const is_value& value) {
    const bool real = t.stored == T_FLOAT || t.stored == T_DOUBLE;
    if (!csv) { // printed by hand straight into the stream's buffer, where it can be
        int w = width;
        const print_flags pf = flags_of(ff, &w);
        char digits[48];
        char* const end = digits + sizeof digits;
        char* begin;
        char sign;
        bool made = true;
        if (real) {
            const double d =
                t.stored == T_FLOAT ? static_cast<double>(val_f32(value)) : val_f64(value);
            made = fixed_body(d, decimals < 0 ? 6 : decimals, pf.alt, end, &begin);
            sign = std::signbit(d) ? '-' : (pf.plus ? '+' : '\0');
        } else {
            const int i = t.stored == T_INT ? val_i16(value) : val_i32(value);
            const uint32_t u = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
            begin = put_digits(end, u);
            sign = i < 0 ? '-' : (pf.plus ? '+' : '\0');
        }
        if (made) {
            const size_t len = static_cast<size_t>(end - begin);
            return write_laid_out(out, pf, measure(pf, w, sign, len), sign, begin, len, after,
                                  after_len);
        }
    }
    char number[NUMBER_BUF];
    std::string general; // a number that is not printed by hand
    const char* body = number;
    int len = -1;
    // Printed with the width; a CSV number that goes in quotes is printed again without it.
    for (int w = width;; w = 0) {
        if (real) {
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
            return write_padded(out, body, static_cast<size_t>(len), 0, after, after_len);
        if (w == 0) return write_quoted(out, body, static_cast<size_t>(len), after);
    }
}

// One character, then the delimiter; flags, width and decimals are not used. In a CSV
// field a NUL (an empty cell read) is written as an empty cell, and a character that
// needs them goes in quotes.
field_write write_char(OutStream* out, const char* csv, const char* after, size_t after_len,
                       const is_value& value) {
    const char c = val_char(value);
    if (csv && c == '\0') return write_padded(out, &c, 0, 0, after, after_len);
    if (csv && needs_quotes(&c, 1, csv)) return write_quoted(out, &c, 1, after);
    return write_padded(out, &c, 1, 0, after, after_len);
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
                       const char* after, size_t after_len, const is_value& value) {
    const char* text = static_cast<const char*>(val_ptr(value));
    const size_t len = std::strlen(text);
    if (csv) {
        // In quotes when it holds a delimiter character, a quote, a CR or an LF; a
        // delimiter it carries (keep-delimiter) follows the closing quote.
        const size_t tail = ff.keep_delim ? carried_delim(text, len, after) : 0;
        if (needs_quotes(text, len - tail, csv))
            return write_quoted(out, text, len - tail, ff.keep_delim ? text + len - tail : after);
    }
    int w = width;
    if (ff.keep_delim) {
        if (after[0] != '\0') {
            const char* at = std::strstr(text, after);
            if (at) w = static_cast<int>(at - text);
        }
        after = "";
        after_len = 0;
    }
    const size_t field = static_cast<size_t>(std::abs(w));
    return write_padded(out, text, len, len < field ? field - len : 0, after, after_len);
}

// A field of fast_layout laid out straight into the stream's buffer: true with what the
// write did, false with nothing written when the general way must take it (the stream has
// no room to lend, the real is not printed by hand).
[[gnu::always_inline]] inline bool write_fast(OutStream* out, const field_spec& fspec,
                                              const is_value& value, field_write* result) {
    const fast_layout& fl = fspec.write_fast;
    print_flags pf{fl.left, fl.plus, fl.alt, fl.zero};
    char digits[48];
    char* const end = digits + sizeof digits;
    const char* body = end;
    char sign = '\0';
    switch (fl.kind) {
    case fast_write::none: return false;
    case fast_write::str: body = static_cast<const char*>(val_ptr(value)); break;
    case fast_write::chr: body = reinterpret_cast<const char*>(value.b); break;
    case fast_write::int16:
    case fast_write::int32: {
        const int i = fl.kind == fast_write::int16 ? val_i16(value) : val_i32(value);
        const uint32_t u = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
        body = put_digits(end, u);
        sign = i < 0 ? '-' : (fl.plus ? '+' : '\0');
        break;
    }
    case fast_write::f32:
    case fast_write::f64: {
        const double d =
            fl.kind == fast_write::f32 ? static_cast<double>(val_f32(value)) : val_f64(value);
        char* begin;
        if (!fixed_body(d, fspec.decimals < 0 ? 6 : fspec.decimals, fl.alt, end, &begin))
            return false;
        body = begin;
        sign = std::signbit(d) ? '-' : (fl.plus ? '+' : '\0');
        break;
    }
    }
    const size_t len = fl.kind == fast_write::str   ? std::strlen(body)
                       : fl.kind == fast_write::chr ? 1
                                                    : static_cast<size_t>(end - body);
    const laid_out l = measure(pf, fl.width, sign, len);
    const size_t total = l.total + fspec.chars_len;
    uint8_t* room = out_room(out, total);
    if (!room) return false;
    char* p = put_laid_out(reinterpret_cast<char*>(room), pf, l, sign, body, len);
    put_bytes(p, fspec.chars, fspec.chars_len);
    out_commit(out, total);
    *result = total > 0 ? field_write::wrote : field_write::nothing;
    return true;
}

} // namespace

bool format_plain_fields = false;

fast_layout fast_layout_of(const field_spec& fspec) {
    fast_layout fl{};
    const field_type* t = fspec.form;
    if (!t || fspec.nul || fspec.print.keep_delim || (fspec.letters.csv && fspec.delim_set))
        return fl;
    int width = fspec.width;
    const print_flags pf = flags_of(fspec.print, &width);
    fl = fast_layout{fast_write::none, pf.left, pf.plus, pf.alt, pf.zero, width};
    if (t->form == type_form::text) {
        // A text is padded on the right to its width whatever the flags say; a character
        // has no width.
        fl.kind = t->stored == T_CHAR ? fast_write::chr : fast_write::str;
        fl = fast_layout{fl.kind, true, false, false, false, t->stored == T_CHAR ? 0 : width};
        return fl;
    }
    if (t->form != type_form::number) return fast_layout{};
    switch (t->stored) {
    case T_INT: fl.kind = fast_write::int16; break;
    case T_LONG: fl.kind = fast_write::int32; break;
    case T_FLOAT: fl.kind = fast_write::f32; break;
    case T_DOUBLE: fl.kind = fast_write::f64; break;
    default: return fast_layout{};
    }
    return fl;
}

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
    const print_flags pf = flags_of(ff, &width);
    char body[48];
    char* const end = body + sizeof body;
    char* p;
    if (!fixed_body(value, decimals, pf.alt, end, &p)) return -1;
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

namespace {

// Every field the general way.
[[gnu::noinline]] field_write format_field_general(OutStream* out, const field_spec& fspec,
                                                   const is_value* value) {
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
        result = write_number(out, *t, ff, csv, fspec.width, fspec.decimals, after, fspec.chars_len,
                              *value);
    else if (t->stored == T_CHAR)
        result = write_char(out, csv, after, fspec.chars_len, *value);
    else
        result = write_text(out, ff, csv, fspec.width, after, fspec.chars_len, *value);
    if (fspec.nul && result != field_write::failed) {
        const char zero = '\0';
        result = write_bytes(out, &zero, 1);
    }
    return result;
}

} // namespace

field_write format_field_spec(OutStream* out, const field_spec& fspec, const is_value* value) {
    field_write fast;
    if (fspec.write_fast.kind != fast_write::none && !format_plain_fields &&
        write_fast(out, fspec, *value, &fast))
        return fast;
    return format_field_general(out, fspec, value);
}
