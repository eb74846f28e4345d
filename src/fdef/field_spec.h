// A field record decoded: what reading and writing its field take from the record's
// words (the delimiter's characters as a set, "NULL", the flag letters, the formatter's
// flag prefix), worked out once instead of at every field. The definition walk keeps one
// per field record and decodes it again after any definition record has changed.
#pragma once

#include <cstdint>

#include "fdef/delim.h"
#include "fdef/fdef.h"
#include "storage/name_key.h"
#include "storage/types.h"

// The part of a flags word that the formatter uses: the printf flag characters "-", "+",
// "#" and "0" collected in order up to the end or an "N" (which drops those collected so
// far), and whether a "D" (keep-delimiter) came before that end. Other characters are
// passed over.
struct field_flags {
    char prefix[12]; // NUL-terminated; at most 11 flag characters are kept
    bool keep_delim;
};

// How the reader may take a field in the input stream's buffer at once (reader.cpp): a
// STR, a CHAR or a number of the type, with its text ended by a set of characters and
// neither a width nor a flag that changes the text ("C", "D", "T" on a STR), and for a
// number a set that holds no digit, sign or point. none for every other field.
enum class fast_read : uint8_t { none, str, chr, int16, int32, f32, f64 };

// How the formatter may lay a field out straight into the output stream's buffer
// (format.cpp): a STR, a CHAR or a number of the type, with neither "C" nor "D" nor the
// delimiter "NULL"; none for every other field. With it the print flags as the flag prefix
// and the width give them.
enum class fast_write : uint8_t { none, str, chr, int16, int32, f32, f64 };
struct fast_layout {
    fast_write kind;
    bool left; // "-" or a negative width; a text is always padded on the right
    bool plus;
    bool alt;
    bool zero;     // "0", unless left
    int32_t width; // without its sign; 0 for a CHAR, which has none
};

struct field_spec {
    int16_t code; // with its sign
    int16_t width;
    int16_t decimals;
    const field_type* type; // of the code as it stands (null for a negative code)
    const field_type* form; // of the code without its sign (null when it is no field type)
    field_letters letters;
    bool nul;       // the delimiter "NULL"
    bool delim_set; // the delimiter is a set of characters (neither "NONE" nor "NULL")
    // The delimiter's characters: a keyword's, or the word's own; empty for "NULL".
    char chars[FDEF_WORD + 1];
    uint8_t chars_len;
    uint64_t stops[4]; // chars as a set: bit c & 63 of stops[c >> 6]
    // Reading: a CSV field (the flag "C" on a text form whose delimiter is a set), and the
    // flag "D" on a STR field that has a delimiter other than "NULL".
    bool read_csv;
    bool read_keep_delim;
    fast_read read_fast;
    field_flags print; // writing: the flag prefix and "D"
    fast_layout write_fast;
    // The key of the record's name, for the writer's lookup (empty when decoded from the
    // words alone).
    is_name_key name_key;
};

// Decodes the words of a field record (and, from the record, its name's key).
void decode_field_spec(int16_t code, const char* delim, int16_t width, int16_t decimals,
                       const char* flags, field_spec* out);
inline void decode_field_spec(const fdef_record& rec, field_spec* out) {
    decode_field_spec(rec.code, rec.delim, rec.width, rec.decimals, rec.flags, out);
    out->name_key = is_key_of(rec.name);
}
