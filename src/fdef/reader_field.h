// Reading one field of a data file, as the input reader does for every field record.
#pragma once

#include <cstdint>

#include "fdef/field_spec.h"
#include "platform/stream.h"
#include "storage/is.h"

// What reading one field gave.
enum class field_read : uint8_t {
    end_of_data,    // the data are exhausted: no field was read
    empty_number,   // a number field without text before its delimiter: the data end there
    partial,        // a field read whose text was empty or whose number conversion found none
    whole,          // a field read and converted
    absent,         // an empty CSV number field: read, but no value and no item
    unclosed_quote, // a quoted CSV field whose closing quote the data lack
};

inline bool field_was_read(field_read r) {
    return r == field_read::partial || r == field_read::whole;
}

// Reads one field: its text up to its delimiter (a keyword or a literal set of
// characters; "NULL" for a NUL byte; "NONE" for the width alone), at most width
// characters when the width is above 0, then the run of delimiter characters after it
// (exactly one of them for the flag "C", whose text may also be quoted); and converts the
// text by the code into *value, as the flags "B" and "T" say. A string value is the address of the
// text in the reader's own buffer, valid until the next field is read.
field_read read_field(InStream* in, int16_t code, const char* delim, int16_t width,
                      const char* flags, is_value* value);
// read_field for a decoded field record (field_spec.h), as the reader's walk keeps it.
field_read read_field_spec(InStream* in, const field_spec& fspec, is_value* value);

// For tests: when set, every field is read the careful way, never taken in the stream's
// buffer at once.
extern bool reader_plain_fields;

// Consumes the rest of a field text of which counted characters have been read already:
// the characters up to a delimiter character of stops (bit c & 63 of stops[c >> 6]), the
// end of the data, or limit characters in all, none of them kept. Gives the length of the
// whole text, counted in 64 bits.
uint64_t count_text_rest(InStream* in, const uint64_t stops[4], uint64_t counted, uint64_t limit);

// Ends the run with "\nString field exceeded max. length. STR=%d MAX=%d", the length of
// the text (any 64-bit count) for STR and 512 for MAX.
[[noreturn]] void field_too_long(uint64_t len);
// The same for a text on a pipe or a device, whose count stopped at bound: "STR>bound".
[[noreturn]] void field_too_long_beyond(uint64_t bound);
