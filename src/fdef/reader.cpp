// The input reader: reads a data file through the current definition into a storage
// slot, one item per field, with group start and end items and an end item.
//
// Carriage returns and line feeds are ordinary characters here; line ends are whatever
// the delimiters of the definition say. A delimiter word is a literal set of characters,
// none of which has a special meaning. Field texts are measured while they are read and
// never stored past the buffer's 512 characters.

#include <cstdint>
#include <cstring>

#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/reader_field.h"
#include "fdef/reader_scan.h"
#include "fdef/walk.h"
#include "platform/console.h"
#include "platform/fatal.h"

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
    uint32_t len;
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

[[noreturn]] void too_long(uint32_t len) {
    fatal("\nString field exceeded max. length. STR=%d MAX=%d", static_cast<int>(len),
          static_cast<int>(TEXT_MAX));
}

// The bytes a binary number of the given full size takes: the width when it is 1 to
// size, else size.
size_t binary_bytes(int16_t width, size_t size) {
    return width >= 1 && static_cast<size_t>(width) <= size ? static_cast<size_t>(width) : size;
}

bool is_number_code(int code) {
    return code == T_FLOAT || code == T_DOUBLE || code == T_INT || code == T_LONG;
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
    bool empty_number = false;
    int got =
        read_field(r->data, rec->code, rec->delim, rec->width, rec->flags, &value, &empty_number);
    w->status = static_cast<int16_t>(got);
    if (got == 0) {
        if (empty_number) {
            con_printf("\n*** WARNING - empty number field %s ends the input file", rec->name);
            note_incomplete();
        }
        return false;
    }
    is_value stored = value;
    if (rec->code == -T_STR || rec->code == -T_BSTR) set_ptr(stored, no_text);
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

int read_field(InStream* in, int16_t code, const char* delim, int16_t width, const char* flags,
               is_value* value, bool* empty_number) {
    if (empty_number) *empty_number = false;
    clear_field_text();
    text_run text{field_text, 0};

    // The delimiter characters consumed after the text, kept for the flag "D".
    char kept[TEXT_MAX];
    uint32_t kept_len = 0;

    const bool nul_ended = delim_is_null(delim);
    int text_result;
    int delim_result = 1;
    if (nul_ended) {
        for (;;) {
            int c = in_getc(in);
            if (c < 0) {
                // A text that the end of the data cuts short of its NUL is kept.
                text_result = text.len > 0 ? 1 : -1;
                break;
            }
            if (c == 0) {
                text_result = 1;
                break;
            }
            text.put(c);
        }
    } else {
        const char* set = delim_chars(delim);
        const size_t n = std::strlen(set);
        char_set stops;
        stops.fill(set, n);
        // The text runs up to a delimiter character, the end of the data or the width.
        // What lies beyond the buffer is consumed and counted, but not stored.
        const uint32_t limit = width > 0 ? static_cast<uint32_t>(width) : UINT32_MAX;
        size_t want = limit < TEXT_MAX ? limit : TEXT_MAX;
        size_t got = in_read_until(in, stops.bits, field_text, want);
        text.len = static_cast<uint32_t>(got);
        uint8_t beyond[256];
        while (got == want && text.len < limit) {
            want = limit - text.len < sizeof beyond ? limit - text.len : sizeof beyond;
            got = in_read_until(in, stops.bits, beyond, want);
            text.len += static_cast<uint32_t>(got);
        }
        int c = 0;
        if (text.len == 0) c = in_peek(in);
        text_result = text.len > 0 ? 1 : (c < 0 ? -1 : 0);
        if (n > 0) {
            uint32_t run = 0;
            for (c = in_peek(in); stops.has(c); c = in_peek(in)) {
                if (kept_len < TEXT_MAX) kept[kept_len++] = static_cast<char>(c);
                ++run;
                in_getc(in);
            }
            delim_result = run > 0 ? 1 : (c < 0 ? -1 : 0);
            // The last field of data whose final delimiter is missing is kept.
            if (delim_result < 0 && text_result == 1) delim_result = 1;
            if (run > kept_len) kept_len = run; // measured, not all stored
        }
    }

    note_field_text_used(text.len);
    if (text_result < 0 || delim_result < 0) return 0;

    const bool keep_delim = code == T_STR && !nul_ended && std::strchr(flags, 'D') != nullptr;
    if (code == T_BSTR && width > BSTR_MAX) too_long(static_cast<uint32_t>(width) + 2);
    uint32_t total = text.len + (keep_delim ? kept_len : 0);
    if (total > TEXT_MAX) too_long(total);

    *value = is_zero_value();
    if (code < 0) return 2; // read without conversion: the value stays zero

    const char* s = reinterpret_cast<const char*>(field_text);
    int conversion = delim_result;
    switch (code) {
    case T_FLOAT: {
        float f = 0;
        conversion = scan_float(s, &f);
        set_f32(*value, conversion == 1 ? f : 0.0f);
        break;
    }
    case T_DOUBLE: {
        double d = 0;
        conversion = scan_double(s, &d);
        set_f64(*value, conversion == 1 ? d : 0.0);
        break;
    }
    case T_INT: {
        int16_t n = 0;
        conversion = scan_int16(s, &n);
        set_i16(*value, conversion == 1 ? n : 0);
        break;
    }
    case T_LONG: {
        int32_t n = 0;
        conversion = scan_int(s, &n);
        set_i32(*value, conversion == 1 ? n : 0);
        break;
    }
    case T_CHAR:
        set_char(*value, s[0]);
        break;
    case T_STR:
        if (keep_delim) {
            std::memcpy(field_text + text.len, kept, kept_len);
            note_field_text_used(text.len + kept_len);
        }
        set_ptr(*value, field_text);
        break;
    case T_BFLOAT:
        std::memcpy(value->b, field_text, binary_bytes(width, 4));
        break;
    case T_BDOUBLE:
        std::memcpy(value->b, field_text, binary_bytes(width, 8));
        break;
    case T_BINT:
        std::memcpy(value->b, field_text, binary_bytes(width, 2));
        break;
    case T_BLONG:
        std::memcpy(value->b, field_text, binary_bytes(width, 4));
        break;
    case T_BSTR: {
        // A counted string of exactly width bytes; bytes the text did not fill are zero.
        uint16_t len = width > 0 ? static_cast<uint16_t>(width) : 0;
        std::memmove(field_text + 2, field_text, len);
        std::memcpy(field_text, &len, 2);
        note_field_text_used(size_t{len} + 2);
        set_ptr(*value, field_text);
        break;
    }
    default:
        break;
    }

    if (text_result <= 0 && conversion <= 0) {
        if (empty_number && is_number_code(code)) *empty_number = true;
        return 0;
    }
    if (text_result <= 0 || conversion <= 0) return 1;
    return 2;
}

int read_input_file(InStream* data, is_slot* slot) {
    progress_phase shown(PROGRESS_READING);
    reader_ctx ctx{data, slot};
    walk_hooks hooks{};
    hooks.ctx = &ctx;
    hooks.field = field_hook;
    hooks.group_start = group_start_hook;
    hooks.group_end = group_end_hook;
    hooks.go_back = nullptr;
    hooks.end = end_hook;
    return run_walk(&hooks);
}
