// The input reader: reads a data file through the current definition into a storage
// slot, one item per field, with group start and end items and an end item.
//
// Carriage returns and line feeds are ordinary characters here; line ends are whatever
// the delimiters of the definition say. A delimiter word is a literal set of characters,
// none of which has a special meaning. Field texts are measured while they are read and
// never stored past the buffer's 512 characters; their lengths are counted in 64 bits, so
// that a text without its delimiter in a file of many gigabytes is reported as long as it
// is.

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/reader_field.h"
#include "fdef/reader_scan.h"
#include "fdef/walk.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/types.h"

namespace {

constexpr uint32_t TEXT_MAX = IS_STRING_MAX;      // characters of a field text
constexpr int BSTR_MAX = IS_LOOKUP_BYTES - 2 - 2; // bytes of a counted string: 510

// The field text buffer: 512 characters and a NUL, or a 16-bit length and 510 bytes.
// Every field begins with it all zero; only the bytes the last field wrote (the first
// field_text_used) are cleared for that.
uint8_t field_text[IS_LOOKUP_BYTES];
size_t field_text_used = 0;

void clear_field_text() {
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

// The bytes a binary number of the given full size takes: the width when it is 1 to
// size, else size.
size_t binary_bytes(int16_t width, size_t size) {
    return width >= 1 && static_cast<size_t>(width) <= size ? static_cast<size_t>(width) : size;
}

// ---- the text of a field ----
//
// The readers of a field's text and of the delimiter run after it give the results of
// formatted input: 1 when something was read, 0 when a character that ends it comes first,
// -1 at the end of the data.

// NUL-ended text ("NULL"): single characters up to a NUL byte or the end of the data. A
// text that the end of the data cuts short of its NUL is kept, so only data that end
// before any character give -1.
int read_nul_ended(InStream* in, uint64_t* len) {
    text_run text{field_text, 0};
    int c;
    while ((c = in_getc(in)) > 0)
        text.put(c);
    *len = text.len;
    return c == 0 || text.len > 0 ? 1 : -1;
}

// Delimited or fixed-width text: the characters up to a delimiter character of stops, the
// end of the data or, when the width is above 0, width characters. What lies beyond the
// buffer is consumed and counted, but not stored.
int read_delimited(InStream* in, const char_set& stops, int16_t width, uint64_t* len) {
    const uint64_t limit = width > 0 ? static_cast<uint64_t>(width) : UINT64_MAX;
    const size_t want = limit < TEXT_MAX ? static_cast<size_t>(limit) : TEXT_MAX;
    uint64_t n = in_read_until(in, stops.bits, field_text, want);
    if (n == want) n = count_text_rest(in, stops.bits, n, limit);
    *len = n;
    if (n > 0) return 1;
    return in_peek(in) < 0 ? -1 : 0;
}

// The delimiter characters consumed after a text, kept for the flag "D".
struct delim_run {
    char kept[TEXT_MAX];
    uint64_t len; // all of them are counted; only the first TEXT_MAX are kept
};

// The run of delimiter characters after a text, all of it consumed.
int read_delim_run(InStream* in, const char_set& stops, delim_run* run) {
    uint64_t n = 0;
    int c;
    for (c = in_peek(in); stops.has(c); c = in_peek(in)) {
        if (n < TEXT_MAX) run->kept[n] = static_cast<char>(c);
        ++n;
        in_getc(in);
    }
    run->len = n;
    return n > 0 ? 1 : (c < 0 ? -1 : 0);
}

// What a field's text and delimiter gave.
struct field_scan {
    bool nul_ended; // the delimiter "NULL"
    uint64_t len;   // characters of the text, also those beyond the buffer
    int text;       // the text's result
    int delim;      // the delimiter run's result; 1 when the field has no run to read
    delim_run run;  // what the run consumed (nothing when there was none)
};

// Reads the text of a field into the field text buffer and consumes its delimiter: a NUL
// byte for "NULL", the run of the delimiter's characters otherwise (none for "NONE").
void scan_field(InStream* in, const char* delim, int16_t width, field_scan* f) {
    f->nul_ended = delim_is_null(delim);
    f->delim = 1;
    f->run.len = 0;
    if (f->nul_ended) {
        f->text = read_nul_ended(in, &f->len);
        return;
    }
    const char* set = delim_chars(delim);
    const size_t n = std::strlen(set);
    char_set stops;
    stops.fill(set, n);
    f->text = read_delimited(in, stops, width, &f->len);
    if (n == 0) return;
    f->delim = read_delim_run(in, stops, &f->run);
    // The last field of data whose final delimiter is missing is kept.
    if (f->delim < 0 && f->text == 1) f->delim = 1;
}

// ---- conversion ----

// A number of the text: the conversion's result (1 a number found, 0 none at the start
// of the text, -1 an empty or blank text) and the number, or 0 when none was found.
int convert_number(int16_t type, is_value* value) {
    const char* s = reinterpret_cast<const char*>(field_text);
    int r;
    switch (type) {
    case T_FLOAT: {
        float f = 0;
        r = scan_float(s, &f);
        set_f32(*value, r == 1 ? f : 0.0f);
        return r;
    }
    case T_DOUBLE: {
        double d = 0;
        r = scan_double(s, &d);
        set_f64(*value, r == 1 ? d : 0.0);
        return r;
    }
    case T_INT: {
        int16_t n = 0;
        r = scan_int16(s, &n);
        set_i16(*value, r == 1 ? n : 0);
        return r;
    }
    case T_LONG: {
        int32_t n = 0;
        r = scan_int(s, &n);
        set_i32(*value, r == 1 ? n : 0);
        return r;
    }
    default: return 0; // no number type
    }
}

// STR: the text, with the delimiter characters consumed after it appended for the flag
// "D" (the length of the whole has been checked).
void convert_str(const field_scan& f, bool keep_delim, is_value* value) {
    if (keep_delim) {
        std::memcpy(field_text + f.len, f.run.kept, static_cast<size_t>(f.run.len));
        note_field_text_used(static_cast<size_t>(f.len + f.run.len));
    }
    set_ptr(*value, field_text);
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
                  is_value* value) {
    switch (t.form) {
    case type_form::number: return convert_number(t.stored, value);
    case type_form::text:
        if (t.stored == T_CHAR)
            set_char(*value, static_cast<char>(field_text[0]));
        else
            convert_str(f, keep_delim, value);
        break;
    case type_form::binary: std::memcpy(value->b, field_text, binary_bytes(width, t.size)); break;
    case type_form::counted: convert_counted(width, value); break;
    }
    return f.delim;
}

struct reader_ctx {
    InStream* data;
    is_slot* slot;
};

// Items of negative string codes carry no text; the store still takes an empty one.
const uint8_t no_text[2] = {0, 0};

bool field_hook(void* ctx, walk_state* w, const fdef_record* rec) {
    reader_ctx* r = static_cast<reader_ctx*>(ctx);
    is_value value = is_zero_value();
    const field_read got =
        read_field(r->data, rec->code, rec->delim, rec->width, rec->flags, &value);
    w->status = field_was_read(got) ? 1 : 0;
    if (!field_was_read(got)) {
        if (got == field_read::empty_number) {
            con_printf("\n*** WARNING - empty number field %s ends the input file", rec->name);
            note_incomplete();
        }
        return false;
    }
    is_value stored = value;
    if (rec->code < 0 && type_is_string(-rec->code)) set_ptr(stored, no_text);
    is_add_item(rec->name, rec->code, stored, r->slot);
    w->value = value;
    w->compare_type = rec->code;
    w->have_value = true;
    return true;
}

void group_start_hook(void* ctx, walk_state*, const fdef_record* rec) {
    is_add_item(rec->name, T_SGROUP, is_zero_value(), static_cast<reader_ctx*>(ctx)->slot);
}

void group_end_hook(void* ctx, walk_state*, const fdef_record* rec) {
    is_add_item(rec->name, T_EGROUP, is_zero_value(), static_cast<reader_ctx*>(ctx)->slot);
}

void end_hook(void* ctx, walk_state*) {
    is_add_item("END IS", T_IS_END, is_zero_value(), static_cast<reader_ctx*>(ctx)->slot);
}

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

field_read read_field(InStream* in, int16_t code, const char* delim, int16_t width,
                      const char* flags, is_value* value) {
    clear_field_text();
    field_scan f;
    scan_field(in, delim, width, &f);
    note_field_text_used(f.len);
    if (f.text < 0 || f.delim < 0) return field_read::end_of_data;

    const bool keep_delim = code == T_STR && !f.nul_ended && std::strchr(flags, 'D') != nullptr;
    if (code == T_BSTR && width > BSTR_MAX)
        field_too_long(static_cast<uint64_t>(width) + COUNTED_HEADER);
    const uint64_t total = f.len + (keep_delim ? f.run.len : 0);
    if (total > TEXT_MAX) field_too_long(total);

    *value = is_zero_value();
    if (code < 0) return field_read::whole; // read without conversion: the value stays zero

    const field_type* t = field_type_of(code);
    const int conversion = t ? convert_field(*t, width, f, keep_delim, value) : f.delim;
    if (f.text <= 0 && conversion <= 0)
        return type_is_number(code) ? field_read::empty_number : field_read::end_of_data;
    if (f.text <= 0 || conversion <= 0) return field_read::partial;
    return field_read::whole;
}

void read_input_file(InStream* data, is_slot* slot) {
    progress_phase shown(PROGRESS_READING, data);
    reader_ctx ctx{data, slot};
    walk_hooks hooks{};
    hooks.ctx = &ctx;
    hooks.field = field_hook;
    hooks.group_start = group_start_hook;
    hooks.group_end = group_end_hook;
    hooks.go_back = nullptr;
    hooks.end = end_hook;
    run_walk(&hooks);
}
