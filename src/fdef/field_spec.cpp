// Decoding a field record's words once for the reader and the formatter.

#include "fdef/field_spec.h"

#include <cstdlib>
#include <cstring>

#include "fdef/format.h"

void decode_field_spec(int16_t code, const char* delim, int16_t width, int16_t decimals,
                       const char* flags, field_spec* out) {
    field_spec& s = *out;
    s.code = code;
    s.width = width;
    s.decimals = decimals;
    s.type = field_type_of(code);
    s.form = field_type_of(std::abs(static_cast<int>(code)));
    s.letters = field_letters_of(flags);
    s.nul = delim_is_null(delim);
    const char* chars = s.nul ? "" : delim_chars(delim);
    size_t n = strnlen(chars, FDEF_WORD);
    std::memcpy(s.chars, chars, n);
    s.chars[n] = '\0';
    s.chars_len = static_cast<uint8_t>(n);
    s.delim_set = !s.nul && n > 0;
    s.stops[0] = s.stops[1] = s.stops[2] = s.stops[3] = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(s.chars[i]);
        s.stops[c >> 6] |= uint64_t{1} << (c & 63);
    }
    s.read_csv = s.letters.csv && type_is_text_form(s.form) && s.delim_set;
    s.read_keep_delim = code == T_STR && !s.nul && std::strchr(flags, 'D');
    s.print = parse_field_flags(flags);
    s.name_key = is_name_key{};
}
