// The input reader: reads a data file through the current definition into a storage
// slot, one item per field, with group start and end items and an end item.
//
// Carriage returns and line feeds are ordinary characters here; line ends are whatever
// the delimiters of the definition say. A delimiter word is a literal set of characters,
// none of which has a special meaning. Field texts are measured while they are read and
// never stored past the buffer's 512 characters; their lengths are counted in 64 bits, so
// that a text without its delimiter in a file of many gigabytes is reported as long as it
// is. A pipe or a device may never end, so there the count stops at COUNT_BOUND and the
// message says "STR>" that bound.
//
// A field with the flag "C" is a CSV field (RFC 4180): it ends at exactly one delimiter
// character, so that it may be empty, and a field that begins with a quote is quoted up
// to its closing quote, with "" standing for one quote and delimiters and line ends inside
// it being text.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/reader_field.h"
#include "fdef/reader_scan.h"
#include "fdef/walk.h"
#include "fdef/walk_loop.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/types.h"

bool reader_plain_fields = false;

namespace {

constexpr uint32_t TEXT_MAX = IS_STRING_MAX; // characters of a field text
// Bytes of a counted string: 510, so that with its length it is a string get_item delivers.
constexpr int BSTR_MAX = IS_STRING_MAX - static_cast<int>(COUNTED_HEADER);

// Characters up to which an over-long text is counted on a stream that need not end; one
// more stops the count.
constexpr uint64_t COUNT_BOUND = uint64_t{1} << 20;

// How far a text is counted on the stream: to its end on a regular file, one past the
// bound elsewhere.
uint64_t count_limit(const InStream* in) {
    return in_is_regular(in) ? UINT64_MAX : COUNT_BOUND + 1;
}

// The field text buffer: 512 characters and a NUL, or a 16-bit length and 510 bytes.
// Every field begins with it all zero; only the bytes the last field wrote (the first
// field_text_used) are cleared for that.
uint8_t field_text[IS_LOOKUP_BYTES];
size_t field_text_used = 0;

void clear_field_text() {
    // A short text (most of them) is cleared with two stores; the bytes past those used are
    // zero already.
    static_assert(sizeof field_text >= 16);
    if (field_text_used <= 16)
        std::memset(field_text, 0, 16);
    else
        std::memset(field_text, 0, field_text_used);
    field_text_used = 0;
}

void note_field_text_used(size_t n) {
    if (n > sizeof field_text) n = sizeof field_text;
    if (n > field_text_used) field_text_used = n;
}

// Characters read into the buffer; len counts every character of the text, also those
// beyond the buffer, which are consumed but not stored.
struct text_run {
    uint8_t* buf;
    uint64_t len;
    void put(int c) {
        if (len < TEXT_MAX) buf[len] = static_cast<uint8_t>(c);
        ++len;
    }
};

// The characters of a delimiter word, for the test of each character read.
struct char_set {
    uint64_t bits[4];
    void fill(const char* set, size_t n) {
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned c = static_cast<unsigned char>(set[i]);
            bits[c >> 6] |= uint64_t{1} << (c & 63);
        }
    }
    // The end of the data (-1) and a NUL byte are in no set.
    bool has(int c) const {
        return c > 0 && ((bits[static_cast<unsigned>(c) >> 6] >> (c & 63)) & 1) != 0;
    }
};

// ---- the text of a field ----
//
// The readers of a field's text and of the delimiter run after it give the results of
// formatted input: 1 when something was read, 0 when a character that ends it comes first,
// -1 at the end of the data.

// NUL-ended text ("NULL"): single characters up to a NUL byte or the end of the data. A
// text that the end of the data cuts short of its NUL is kept, so only data that end
// before any character give -1.
int read_nul_ended(InStream* in, uint64_t limit, uint64_t* len) {
    text_run text{field_text, 0};
    int c = 0;
    while (text.len < limit && (c = in_getc(in)) > 0)
        text.put(c);
    *len = text.len;
    return c == 0 || text.len > 0 ? 1 : -1;
}

// Characters up to a delimiter character of stops, the end of the data or limit
// characters in all, read on from the n already in the buffer; those beyond the buffer are
// consumed and counted, but not stored. Gives the new count.
uint64_t read_run(InStream* in, const uint64_t stops[4], uint64_t n, uint64_t limit) {
    if (n < TEXT_MAX && n < limit) {
        const uint64_t room = (limit < TEXT_MAX ? limit : TEXT_MAX) - n;
        const size_t want = static_cast<size_t>(room);
        const size_t got = in_read_until(in, stops, field_text + n, want);
        n += got;
        if (got < want) return n;
    }
    return count_text_rest(in, stops, n, limit);
}

// Delimited or fixed-width text: the characters up to a delimiter character of stops, the
// end of the data or, when the width is above 0, width characters. What lies beyond the
// buffer is consumed and counted, but not stored.
int read_delimited(InStream* in, const char_set& stops, int16_t width, uint64_t bound,
                   uint64_t* len) {
    const uint64_t limit = width > 0 ? static_cast<uint64_t>(width) : bound;
    const uint64_t n = read_run(in, stops.bits, 0, limit);
    *len = n;
    if (n > 0) return 1;
    return in_peek(in) < 0 ? -1 : 0;
}

// A quoted CSV text, from its opening quote (the next character) to its closing quote,
// with "" standing for one quote and everything else, delimiters and line ends included,
// being text; characters between the closing quote and the delimiter are appended to it,
// as CSV readers do. The width does not bound it. Gives false when the data end before the
// closing quote (or the count reached its bound first: the text is over-long then).
bool read_quoted(InStream* in, const char_set& stops, uint64_t bound, uint64_t* len) {
    static const uint64_t quote[4] = {uint64_t{1} << '"', 0, 0, 0};
    in_getc(in); // the opening quote
    uint64_t n = 0;
    bool closed = false;
    while (n < bound) {
        n = read_run(in, quote, n, bound);
        if (n >= bound || in_getc(in) < 0) break; // the quote ends the run, or the data end
        if (in_peek(in) != '"') {
            closed = true;
            break;
        }
        in_getc(in);
        if (n < TEXT_MAX) field_text[n] = '"';
        ++n;
    }
    if (closed) n = read_run(in, stops.bits, n, bound);
    *len = n;
    return closed || n >= bound;
}

// The delimiter characters consumed after a text, kept for the flag "D".
struct delim_run {
    char kept[TEXT_MAX];
    uint64_t len; // all of them are counted; only the first TEXT_MAX are kept
};

// The run of delimiter characters after a text, all of it consumed; it is counted up to
// limit characters (for the flag "D", which keeps them).
int read_delim_run(InStream* in, const char_set& stops, uint64_t limit, delim_run* run) {
    const uint64_t n =
        in_take_run(in, stops.bits, reinterpret_cast<uint8_t*>(run->kept), TEXT_MAX, limit);
    run->len = n;
    if (n > 0 && n < limit) return 1; // it stopped at a byte it looked at
    const int c = in_peek(in);        // the byte after the run, as a run at its limit sees it
    return n > 0 ? 1 : (c < 0 ? -1 : 0);
}

// The delimiter of a CSV field: exactly one delimiter character, where a CR followed by an
// LF is one line end when the delimiter holds both.
int read_one_delim(InStream* in, const char_set& stops, delim_run* run) {
    const int c = in_peek(in);
    run->len = 0;
    if (!stops.has(c)) return c < 0 ? -1 : 0;
    in_getc(in);
    run->kept[run->len++] = static_cast<char>(c);
    if (c == '\r' && stops.has('\n') && in_peek(in) == '\n') {
        in_getc(in);
        run->kept[run->len++] = '\n';
    }
    return 1;
}

// A CSV field that ended at a delimiter character other than a line end, right at the end
// of the data, leaves one empty cell owed to the field after it (the last cell of a last
// line without its line end): the stream it was read from, or null.
const InStream* owed_cell = nullptr;

// What a field's text and delimiter gave.
struct field_scan {
    bool nul_ended; // the delimiter "NULL"
    bool quoted;    // a CSV field in quotes
    bool unclosed;  // a CSV field whose closing quote the data lack
    uint64_t len;   // characters of the text, also those beyond the buffer
    int text;       // the text's result
    int delim;      // the delimiter run's result; 1 when the field has no run to read
    delim_run run;  // what the run consumed (nothing when there was none)
};

// A CSV field: quoted or plain, then exactly one delimiter character. An empty text is a
// field (text result 0) as long as the data have not ended before it.
void scan_csv_field(InStream* in, const char_set& stops, int16_t width, field_scan* f) {
    const bool owed = owed_cell == in;
    owed_cell = nullptr;
    const uint64_t bound = count_limit(in);
    if (in_peek(in) == '"') {
        f->quoted = true;
        f->unclosed = !read_quoted(in, stops, bound, &f->len);
        f->text = 1;
    } else {
        f->text = read_delimited(in, stops, width, bound, &f->len);
        if (f->text < 0 && owed) f->text = 0;
    }
    if (f->text < 0 || f->unclosed) return;
    f->delim = read_one_delim(in, stops, &f->run);
    if (f->delim < 0) { // the last field of data without its final delimiter is kept
        f->delim = 1;
        return;
    }
    const char last = f->run.len > 0 ? f->run.kept[f->run.len - 1] : '\0';
    if (f->delim == 1 && last != '\r' && last != '\n' && in_peek(in) < 0) owed_cell = in;
}

// Reads the text of a field into the field text buffer and consumes its delimiter: a NUL
// byte for "NULL", the run of the delimiter's characters otherwise (none for "NONE"), or
// exactly one of them for a CSV field.
void scan_field(InStream* in, const field_spec& fspec, field_scan* f) {
    f->nul_ended = fspec.nul;
    f->quoted = false;
    f->unclosed = false;
    f->delim = 1;
    f->run.len = 0;
    if (f->nul_ended) {
        f->text = read_nul_ended(in, count_limit(in), &f->len);
        return;
    }
    char_set stops;
    std::memcpy(stops.bits, fspec.stops, sizeof stops.bits);
    if (fspec.read_csv) {
        scan_csv_field(in, stops, fspec.width, f);
        return;
    }
    f->text = read_delimited(in, stops, fspec.width, count_limit(in), &f->len);
    if (fspec.chars_len == 0) return;
    f->delim =
        read_delim_run(in, stops, fspec.read_keep_delim ? count_limit(in) : UINT64_MAX, &f->run);
    // The last field of data whose final delimiter is missing is kept.
    if (f->delim < 0 && f->text == 1) f->delim = 1;
}

// ---- conversion ----

// The text without its blanks and tabs at both ends (the flag "T"): moved to the front of
// the buffer, the bytes after it zero. Gives its new length.
size_t trim_text(size_t len) {
    size_t begin = 0;
    size_t end = len;
    while (begin < end && (field_text[begin] == ' ' || field_text[begin] == '\t'))
        ++begin;
    while (end > begin && (field_text[end - 1] == ' ' || field_text[end - 1] == '\t'))
        --end;
    std::memmove(field_text, field_text + begin, end - begin);
    std::memset(field_text + (end - begin), 0, len - (end - begin));
    return end - begin;
}

// STR: the text, trimmed for the flag "T", with the delimiter characters consumed after
// it appended for the flag "D" (the length of the whole has been checked).
void convert_str(const field_scan& f, bool keep_delim, bool trim, is_value* value) {
    const size_t len = trim ? trim_text(static_cast<size_t>(f.len)) : static_cast<size_t>(f.len);
    if (keep_delim) {
        std::memcpy(field_text + len, f.run.kept, static_cast<size_t>(f.run.len));
        note_field_text_used(len + static_cast<size_t>(f.run.len));
    }
    set_ptr(*value, field_text);
}

// A binary number: its n bytes as they lie (least significant first), or for the flag "B"
// most significant first. A field wider than its value keeps the value's low bytes: the
// first n without "B", the last n of the width with it.
void convert_binary(const field_type& t, int16_t width, bool big_endian, is_value* value) {
    const size_t n = type_binary_bytes(t, width);
    if (!big_endian) {
        std::memcpy(value->b, field_text, n);
        return;
    }
    // The bytes beyond the buffer were never read (the data ended first): zero.
    const size_t from = width > 0 && static_cast<size_t>(width) > n ? width - n : 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = from + n - 1 - i;
        value->b[i] = at < sizeof field_text ? field_text[at] : 0;
    }
}

// BSTR: the buffer becomes a counted string of exactly width bytes; bytes the text did
// not fill are zero.
void convert_counted(int16_t width, is_value* value) {
    const uint16_t len = width > 0 ? static_cast<uint16_t>(width) : 0;
    std::memmove(counted_bytes(field_text), field_text, len);
    set_counted_len(field_text, len);
    note_field_text_used(size_t{len} + COUNTED_HEADER);
    set_ptr(*value, field_text);
}

// Converts the field text by its type into *value (all zero before). Gives the result of
// a number conversion, or for the other forms the delimiter result.
int convert_field(const field_type& t, int16_t width, const field_scan& f, bool keep_delim,
                  const field_letters& letters, is_value* value) {
    switch (t.form) {
    case type_form::number:
        return scan_value(t.stored, reinterpret_cast<const char*>(field_text), value);
    case type_form::text:
        if (t.stored == T_CHAR)
            set_char(*value, static_cast<char>(field_text[0]));
        else
            convert_str(f, keep_delim, letters.trim, value);
        break;
    case type_form::binary: convert_binary(t, width, letters.big_endian, value); break;
    case type_form::counted: convert_counted(width, value); break;
    }
    return f.delim;
}

// ---- a field taken in the stream's buffer ----
//
// Most fields are a short text ended by a delimiter character, all of it in the input
// stream's buffer: such a field is taken there at once, a STR copied to the field text
// buffer with its NUL (the bytes after that are not cleared: only a text's own bytes are
// read), a number read as its characters are scanned. What this path cannot take as a
// whole field it leaves untouched to the path above: a text that reaches the end of the
// buffered bytes or runs past 512 characters, an empty text, a number that is not of the
// plain form or too long to be read exactly.

// The delimiter characters of a field as the scans below test them: a set of one or two
// characters by comparing with each (most delimiters are a comma, a blank or a line end),
// any other by its bits.
struct stop_pair {
    unsigned a, b;
    bool has(unsigned c) const { return c == a || c == b; }
};
struct stop_bits {
    const uint64_t* bits;
    bool has(unsigned c) const { return ((bits[c >> 6] >> (c & 63)) & 1) != 0; }
};

// The run of delimiter characters from p on: what is buffered taken at once, and when the
// run reaches the end of it the rest as in_take_run takes it. Consumes the field.
template <typename Stops>
void take_delim_run(InStream* in, const Stops& stops, const uint64_t bits[4], const uint8_t* begin,
                    const uint8_t* p, const uint8_t* end) {
    while (p < end && stops.has(*p)) // a NUL is in no set
        ++p;
    in_skip(in, static_cast<size_t>(p - begin));
    if (p == end) in_take_run(in, bits, nullptr, 0, UINT64_MAX);
}

// The digits from p on before end, each multiplying v by ten and adding itself with the wrap
// of U; gives the position after them. While eight bytes are left the end is not asked
// for at each digit.
template <typename U>
[[gnu::always_inline]] inline const uint8_t* take_digits(const uint8_t* p, const uint8_t* end,
                                                         U* v) {
    U x = *v;
    while (end - p >= 8)
        for (int k = 0; k < 8; ++k, ++p) {
            const unsigned d = *p - unsigned{'0'};
            if (d > 9) {
                *v = x;
                return p;
            }
            x = static_cast<U>(x * 10u + d);
        }
    for (unsigned d; p < end && (d = *p - unsigned{'0'}) <= 9; ++p)
        x = static_cast<U>(x * 10u + d);
    *v = x;
    return p;
}

// [sign]digits, as scan_int reads them, ended by a delimiter character before end: the
// position of that character, or null.
template <typename Stops>
const uint8_t* fast_int(const uint8_t* p, const uint8_t* end, const Stops& stops, uint32_t* out) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* digits = p;
    uint32_t v = 0;
    p = take_digits(p, end, &v);
    if (p == digits || p == end || !stops.has(*p)) return nullptr;
    *out = negative ? 0u - v : v;
    return p;
}

// [sign]digits[.digits] or [sign].digits, as scan_plain_decimal reads them, ended by a
// delimiter character before end: the position of that character, or null (also when the
// value is not one that the plain reading makes).
template <typename T, typename Stops>
const uint8_t* fast_decimal(const uint8_t* p, const uint8_t* end, const Stops& stops, T* out) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* const first = p;
    uint64_t m = 0; // wraps past 19 digits, which are then refused
    while (p < end && *p == '0')
        ++p;
    const uint8_t* from = p;
    p = take_digits(p, end, &m);
    int significant = static_cast<int>(p - from);
    bool any = p > first;
    int decimals = 0;
    if (p < end && *p == '.') {
        const uint8_t* const point = ++p;
        if (m == 0)
            while (p < end && *p == '0')
                ++p;
        from = p;
        p = take_digits(p, end, &m);
        significant += static_cast<int>(p - from);
        decimals = static_cast<int>(p - point);
        any |= p > point;
    }
    if (!any || p == end || !stops.has(*p)) return nullptr;
    return plain_decimal_value(m, significant, decimals, negative, out) ? p : nullptr;
}

// Reads a field of fspec.read_fast in the stream's buffer: true with the value, the field
// and its delimiter run consumed, as read_field_spec would give them; false with nothing
// consumed.
template <typename Stops>
[[gnu::always_inline]] inline bool read_fast_field(InStream* in, const field_spec& fspec,
                                                   const Stops& stops, is_value* value) {
    const uint8_t* buffered;
    const uint8_t* const begin = in_ahead(in, &buffered);
    // A text of up to 512 characters and the delimiter character after it.
    const uint8_t* const end =
        buffered - begin > static_cast<ptrdiff_t>(TEXT_MAX) ? begin + TEXT_MAX + 1 : buffered;
    const uint8_t* p = begin;
    *value = is_zero_value();
    switch (fspec.read_fast) {
    case fast_read::none: return false;
    case fast_read::str: {
        uint8_t* out = field_text;
        for (; p < end && !stops.has(*p); ++p)
            *out++ = *p;
        note_field_text_used(static_cast<size_t>(p - begin));
        if (p == begin || p == end) return false;
        *out = '\0';
        set_ptr(*value, field_text);
        break;
    }
    case fast_read::chr:
        while (p < end && !stops.has(*p))
            ++p;
        if (p == begin || p == end) return false;
        set_char(*value, static_cast<char>(*begin));
        break;
    case fast_read::int16:
    case fast_read::int32: {
        uint32_t v;
        p = fast_int(p, end, stops, &v);
        if (!p) return false;
        if (fspec.read_fast == fast_read::int16)
            set_i16(*value, static_cast<int16_t>(static_cast<uint16_t>(v)));
        else
            set_i32(*value, static_cast<int32_t>(v));
        break;
    }
    case fast_read::f32: {
        float f;
        p = fast_decimal(p, end, stops, &f);
        if (!p) return false;
        set_f32(*value, f);
        break;
    }
    case fast_read::f64: {
        double f;
        p = fast_decimal(p, end, stops, &f);
        if (!p) return false;
        set_f64(*value, f);
        break;
    }
    }
    take_delim_run(in, stops, fspec.stops, begin, p, buffered);
    return true;
}

// read_fast_field with the field's delimiter characters as they are best tested.
[[gnu::always_inline]] inline bool read_fast(InStream* in, const field_spec& fspec,
                                             is_value* value) {
    if (fspec.read_fast == fast_read::none || reader_plain_fields) return false;
    if (fspec.chars_len <= 2) {
        const stop_pair pair{static_cast<unsigned char>(fspec.chars[0]),
                             static_cast<unsigned char>(fspec.chars[fspec.chars_len - 1])};
        return read_fast_field(in, fspec, pair, value);
    }
    return read_fast_field(in, fspec, stop_bits{fspec.stops}, value);
}

[[gnu::noinline]] field_read read_field_careful(InStream* in, const field_spec& fspec,
                                                is_value* value);

// The records read so far, counted by group name, and the groups open at the moment, so
// that a fault in a field can name its record.
constexpr int NAMED_GROUPS = 32;
constexpr int OPEN_GROUPS = 64;
struct group_count {
    char name[FDEF_WORD + 1];
    uint64_t records;
};

struct reader_ctx {
    InStream* data;
    is_slot* slot;
    group_count groups[NAMED_GROUPS];
    int named;
    int open[OPEN_GROUPS]; // indices into groups; -1 for a group beyond the table
    int depth;             // groups open; only the first OPEN_GROUPS are kept
};

void note_group_start(reader_ctx* r, const char* name) {
    int i = 0;
    while (i < r->named && !walk_detail::same_word(r->groups[i].name, name))
        ++i;
    if (i == r->named && r->named < NAMED_GROUPS) {
        std::memcpy(r->groups[i].name, name, sizeof r->groups[i].name);
        r->groups[i].records = 0;
        ++r->named;
    }
    if (i < r->named) ++r->groups[i].records;
    // A group that starts again while it is open ended without its end record (an UNTIL
    // left it): it and what it held are closed.
    if (i < r->named)
        for (int k = 0; k < r->depth && k < OPEN_GROUPS; ++k)
            if (r->open[k] == i) {
                r->depth = k;
                break;
            }
    if (r->depth < OPEN_GROUPS) r->open[r->depth] = i < r->named ? i : -1;
    ++r->depth;
}

void note_group_end(reader_ctx* r) {
    if (r->depth > 0) --r->depth;
}

// A quoted field whose closing quote the data lack: fatal, naming the field and its record.
[[noreturn]] void unclosed_quote(const reader_ctx& r, const fdef_record& rec) {
    const int at = r.depth > 0 && r.depth <= OPEN_GROUPS ? r.open[r.depth - 1] : -1;
    if (at < 0)
        fatal("\n*** ERROR - quote not closed before the end of the data: field %s", rec.name);
    fatal("\n*** ERROR - quote not closed before the end of the data: field %s of record %" PRIu64
          " of %s",
          rec.name, r.groups[at].records, r.groups[at].name);
}

// Items of negative string codes carry no text; the store still takes an empty one.
const uint8_t no_text[2] = {0, 0};

// Inline in the walk's loop, whose step it is for every field.
[[gnu::always_inline]] inline bool field_hook(void* ctx, walk_state* w, const fdef_record* rec) {
    reader_ctx* r = static_cast<reader_ctx*>(ctx);
    is_value value = is_zero_value();
    const field_read got = read_fast(r->data, *w->fspec, &value)
                               ? field_read::whole
                               : read_field_careful(r->data, *w->fspec, &value);
    if (got == field_read::unclosed_quote) unclosed_quote(*r, *rec);
    if (got == field_read::absent) {
        // No item; what waits for the field's value sees 0, as for a field missing on
        // output.
        w->going = true;
        w->value = is_zero_value();
        w->compare_type = rec->code;
        w->have_value = true;
        return true;
    }
    w->going = field_was_read(got);
    if (!field_was_read(got)) {
        if (got == field_read::empty_number) {
            con_printf("\n*** WARNING - empty number field %s ends the input file", rec->name);
            note_incomplete();
        }
        return false;
    }
    is_value stored = value;
    if (rec->code < 0 && type_is_string(-rec->code)) set_ptr(stored, no_text);
    is_add_item(w->fspec->name_key, rec->code, stored, r->slot);
    w->value = value;
    w->compare_type = rec->code;
    w->have_value = true;
    return true;
}

// The group's items are named by the key the walk keeps for the record (the same bytes).
void group_start_hook(void* ctx, walk_state* w, const fdef_record* rec) {
    reader_ctx* r = static_cast<reader_ctx*>(ctx);
    note_group_start(r, rec->name);
    is_add_item(*w->group_key, T_SGROUP, is_zero_value(), r->slot);
}

void group_end_hook(void* ctx, walk_state* w, const fdef_record*) {
    reader_ctx* r = static_cast<reader_ctx*>(ctx);
    note_group_end(r);
    is_add_item(*w->group_key, T_EGROUP, is_zero_value(), r->slot);
}

void end_hook(void* ctx, walk_state*) {
    is_end_storage(static_cast<reader_ctx*>(ctx)->slot);
}

// The reader's hooks, called by the walk's loop directly.
struct reader_walk {
    reader_ctx* r;
    bool field(walk_state* w, const fdef_record* rec) { return field_hook(r, w, rec); }
    void group_start(walk_state* w, const fdef_record* rec) { group_start_hook(r, w, rec); }
    void group_end(walk_state* w, const fdef_record* rec) { group_end_hook(r, w, rec); }
    bool go_back(walk_state*, const walk_entry*) { return true; }
    void end(walk_state* w) { end_hook(r, w); }
};

} // namespace

uint64_t count_text_rest(InStream* in, const uint64_t stops[4], uint64_t counted, uint64_t limit) {
    uint8_t beyond[4096];
    for (;;) {
        const uint64_t left = limit - counted;
        const size_t want = left < sizeof beyond ? static_cast<size_t>(left) : sizeof beyond;
        if (want == 0) return counted;
        const size_t got = in_read_until(in, stops, beyond, want);
        counted += got;
        if (got < want) return counted;
    }
}

void field_too_long(uint64_t len) {
    fatal("\nString field exceeded max. length. STR=%" PRIu64 " MAX=%d", len,
          static_cast<int>(TEXT_MAX));
}

void field_too_long_beyond(uint64_t bound) {
    fatal("\nString field exceeded max. length. STR>%" PRIu64 " MAX=%d", bound,
          static_cast<int>(TEXT_MAX));
}

field_read read_field(InStream* in, int16_t code, const char* delim, int16_t width,
                      const char* flags, is_value* value) {
    field_spec fspec;
    decode_field_spec(code, delim, width, 0, flags, &fspec);
    return read_field_spec(in, fspec, value);
}

field_read read_field_spec(InStream* in, const field_spec& fspec, is_value* value) {
    return read_fast(in, fspec, value) ? field_read::whole : read_field_careful(in, fspec, value);
}

namespace {

// Every field the careful way: the text read into the cleared buffer, then its delimiter,
// then the conversion.
field_read read_field_careful(InStream* in, const field_spec& fspec, is_value* value) {
    clear_field_text();
    const int16_t code = fspec.code;
    const int16_t width = fspec.width;
    const field_type* t = fspec.type;
    // "C" is a CSV field on the text forms delimited by a set of characters, also when
    // the field is skipped (a negative code).
    const bool csv = fspec.read_csv;
    const bool keep_delim = fspec.read_keep_delim;
    field_scan f;
    scan_field(in, fspec, &f);
    note_field_text_used(f.len);
    if (f.text < 0 || f.delim < 0) return field_read::end_of_data;

    if (code == T_BSTR && width > BSTR_MAX)
        field_too_long(static_cast<uint64_t>(width) + COUNTED_HEADER);
    const uint64_t total = f.len + (keep_delim ? f.run.len : 0);
    // A skipped counted string stores nothing: its width alone bounds it.
    const bool unbounded = code == -T_BSTR && width > 0;
    if (total > TEXT_MAX && !unbounded) {
        if (!in_is_regular(in) && total > COUNT_BOUND) field_too_long_beyond(COUNT_BOUND);
        field_too_long(total);
    }
    if (f.unclosed) return field_read::unclosed_quote;

    *value = is_zero_value();
    if (code < 0) return field_read::whole; // read without conversion: the value stays zero

    // An empty CSV number is no number: the record lacks the field.
    if (csv && f.len == 0 && t->form == type_form::number) return field_read::absent;
    const int conversion =
        t ? convert_field(*t, width, f, keep_delim, fspec.letters, value) : f.delim;
    if (f.text <= 0 && conversion <= 0)
        return type_is_number(code) ? field_read::empty_number : field_read::end_of_data;
    if (f.text <= 0 || conversion <= 0) return field_read::partial;
    return field_read::whole;
}

} // namespace

void read_input_file(InStream* data, is_slot* slot) {
    progress_phase shown(PROGRESS_READING, data);
    owed_cell = nullptr;
    reader_ctx ctx{};
    ctx.data = data;
    ctx.slot = slot;
    reader_walk hooks{&ctx};
    walk_loop(hooks);
}
