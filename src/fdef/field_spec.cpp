// Decoding a field record's words once for the reader and the formatter.

#include "fdef/field_spec.h"

#include <cstdlib>
#include <cstring>

#include "fdef/format.h"

namespace {

fast_read fast_read_of(const field_spec& s) {
    // A negative width still qualifies, since only one above zero rules the field out. Requiring
    // delim_set means chars holds at least one character to stop at.
    if (s.code <= 0 || !s.type || !s.delim_set || s.read_csv || s.read_keep_delim || s.width > 0)
        return fast_read::none;
    if (s.type->form == type_form::text) {
        // CHAR is settled before the trim test, so the flag "T" keeps only a STR off the fast
        // path.
        if (s.type->stored == T_CHAR) return fast_read::chr;
        return s.letters.trim ? fast_read::none : fast_read::str;
    }
    if (s.type->form != type_form::number) return fast_read::none;
    // A number's own characters never end its text there.
    for (const char* c = "+-.0123456789"; *c; ++c)
        if (std::memchr(s.chars, *c, s.chars_len)) return fast_read::none;
    switch (s.type->stored) {
    case T_INT: return fast_read::int16;
    case T_LONG: return fast_read::int32;
    case T_FLOAT: return fast_read::f32;
    case T_DOUBLE: return fast_read::f64;
    default: return fast_read::none;
    }
}

} // namespace

void decode_field_spec(int16_t code, const char* delim, int16_t width, int16_t decimals,
                       const char* flags, field_spec* out) {
    field_spec& s = *out;
    s.code = code;
    s.width = width;
    s.decimals = decimals;
    s.type = field_type_of(code);
    // A negative code leaves type null, which rules out fast reading, while form still finds the
    // field type that the formatter works from.
    s.form = field_type_of(std::abs(static_cast<int>(code)));
    s.letters = field_letters_of(flags);
    s.nul = delim_is_null(delim);
    const char* chars = s.nul ? "" : delim_chars(delim);
    // A literal set longer than ten characters is cut here, so the copy and its NUL fit chars.
    size_t n = strnlen(chars, FDEF_WORD);
    std::memcpy(s.chars, chars, n);
    s.chars[n] = '\0';
    s.chars_len = static_cast<uint8_t>(n);
    s.delim_set = !s.nul && n > 0;
    s.stops[0] = s.stops[1] = s.stops[2] = s.stops[3] = 0;
    for (size_t i = 0; i < n; ++i) {
        // Through unsigned char, a byte above 127 still indexes within the four words. For
        // example, "|" is 124 and sets bit 60 of stops[1].
        const unsigned c = static_cast<unsigned char>(s.chars[i]);
        s.stops[c >> 6] |= uint64_t{1} << (c & 63);
    }
    s.read_csv = s.letters.csv && type_is_text_form(s.form) && s.delim_set;
    // A "D" anywhere counts here, but the print flags stop at an "N": "ND" keeps the delimiter on
    // reading and not on writing.
    s.read_keep_delim = code == T_STR && !s.nul && std::strchr(flags, 'D');
    // Must follow the assignments above, because fast_read_of reads them from s; likewise
    // fast_layout_of needs print filled first.
    s.read_fast = fast_read_of(s);
    s.print = parse_field_flags(flags);
    s.write_fast = fast_layout_of(s);
    // Clears the key of an earlier decode when a spec is reused; the record overload sets it after
    // this call.
    s.name_key = is_name_key{};
}
