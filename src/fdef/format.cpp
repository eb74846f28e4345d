// The field formatter: text forms printed with a format put together from fixed pieces,
// binary forms written as the bytes of the value.

#include "fdef/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fdef/delim.h"

static_assert(sizeof(int) >= 4, "a LONG value is printed as an int");

namespace {

// How a field type reaches the file.
enum class field_form {
    real,      // printed with width and decimals
    integer,   // printed with width
    character, // one character
    text,      // left-justified text padded to the width
    raw,       // the first bytes of the value
    counted,   // the bytes of a counted string
};

struct form_row {
    int16_t code;
    field_form form;
    int16_t raw_max; // raw forms: bytes written when the width is not 1 to raw_max
};

// One row per field type.
const form_row FORMS[] = {
    {T_FLOAT, field_form::real, 0},     {T_DOUBLE, field_form::real, 0},
    {T_INT, field_form::integer, 0},    {T_LONG, field_form::integer, 0},
    {T_CHAR, field_form::character, 0}, {T_STR, field_form::text, 0},
    {T_BFLOAT, field_form::raw, 4},     {T_BDOUBLE, field_form::raw, 8},
    {T_BINT, field_form::raw, 2},       {T_BLONG, field_form::raw, 4},
    {T_BSTR, field_form::counted, 0},
};

const form_row* form_of(int16_t type) {
    int code = std::abs(static_cast<int>(type));
    for (const form_row& r : FORMS)
        if (r.code == code) return &r;
    return nullptr;
}

// The delimiter of a field: the characters written after the value, and whether a NUL
// byte follows them (the "NULL" keyword, which gives no characters of its own).
struct field_delim {
    const char* chars;
    bool nul;
};

field_delim delim_of(const char* word) {
    if (delim_is_null(word)) return {"", true};
    const char* k = delim_keyword_chars(word);
    return {k ? k : word, false};
}

// Prints a number with a format of the fixed pieces "%", the flag prefix, "*" for the
// width, ".*" for the decimals (real only) and the conversion.
std::string print_number(const field_flags& ff, bool real, int width, int decimals, double d,
                         int i) {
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

// A text left-justified in a field of the width's absolute value; a longer text is
// written whole.
std::string pad_text(const char* text, int width) {
    std::string s(text);
    size_t w = static_cast<size_t>(std::abs(width));
    if (s.size() < w) s.append(w - s.size(), ' ');
    return s;
}

int write_bytes(OutStream* out, const void* data, size_t n) {
    if (n == 0) return 0;
    return out_write(out, data, n) == n ? 1 : 0;
}

} // namespace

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
        } else if (std::strchr("-+#0", *p) && n + 1 < sizeof ff.prefix) {
            ff.prefix[n++] = *p;
        }
    }
    ff.prefix[n] = '\0';
    return ff;
}

int format_field(OutStream* out, int16_t type, const char* delim, int16_t width, int16_t decimals,
                 const char* flags, const is_value* value) {
    const form_row* row = form_of(type);
    if (!row) return 0;

    if (row->form == field_form::raw) {
        int n = (width >= 1 && width <= row->raw_max) ? width : row->raw_max;
        return write_bytes(out, value->b, static_cast<size_t>(n));
    }
    if (row->form == field_form::counted) {
        const uint8_t* p = static_cast<const uint8_t*>(val_ptr(*value));
        uint16_t len;
        std::memcpy(&len, p, 2);
        return write_bytes(out, p + 2, len);
    }

    const field_flags ff = parse_field_flags(flags);
    const field_delim fd = delim_of(delim);
    const char* after = fd.chars;
    std::string s;
    switch (row->form) {
    case field_form::real: {
        double d = row->code == T_FLOAT ? static_cast<double>(val_f32(*value)) : val_f64(*value);
        s = print_number(ff, true, width, decimals, d, 0);
        break;
    }
    case field_form::integer: {
        int i = row->code == T_INT ? val_i16(*value) : val_i32(*value);
        s = print_number(ff, false, width, 0, 0.0, i);
        break;
    }
    case field_form::character:
        s.assign(1, val_char(*value));
        break;
    case field_form::text: {
        const char* text = static_cast<const char*>(val_ptr(*value)) + 2;
        int w = width;
        if (ff.keep_delim) {
            // The text carries its own delimiter: nothing is padded after it and no
            // delimiter is added (a NUL byte still is).
            if (after[0] != '\0') {
                const char* at = std::strstr(text, after);
                if (at) w = static_cast<int>(at - text);
            }
            after = "";
        }
        s = pad_text(text, w);
        break;
    }
    default:
        break;
    }
    s += after;

    int result = write_bytes(out, s.data(), s.size());
    if (fd.nul) {
        const char zero = '\0';
        result = write_bytes(out, &zero, 1);
    }
    return result;
}
