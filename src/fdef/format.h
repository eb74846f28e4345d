// The field formatter: one value written to an output data file in the form its field
// record asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fdef/delim.h"
#include "fdef/field_spec.h"
#include "platform/stream.h"
#include "storage/is.h"

// What writing a field did.
enum class field_write { wrote, nothing, failed };

// Writes one field: the value printed as the type code says (its sign is ignored), with
// the record's delimiter word, width, decimals and flags word. With the flag "C" a text
// form that holds a delimiter character, a quote, a CR or an LF is written in quotes, its
// quotes doubled, without width; with "B" a binary number is written most significant
// byte first. The value is in the form get_item delivers: numbers in place, a character in
// the first byte, a STR the address of its NUL-terminated text, a BSTR the address of its
// counted string (a 16-bit length followed by the bytes).
//
// Tells what the last write did: it wrote at least one character or byte, it wrote
// nothing, or it failed. A type code that is no field type writes nothing.
field_write format_field(OutStream* out, int16_t type, const char* delim, int16_t width,
                         int16_t decimals, const char* flags, const is_value* value);
// format_field for a decoded field record (field_spec.h), as the writer's walk keeps it.
field_write format_field_spec(OutStream* out, const field_spec& fspec, const is_value* value);

// For tests: when set, no field is laid out straight into the stream's buffer by its
// fast_layout; each goes the general way.
extern bool format_plain_fields;

// The CSV field that ends a line (its delimiter a line end) is quoted also when it holds a
// delimiter character of the CSV fields written before it to the same output. Forgets
// those characters: called when an output begins.
void format_new_output();

// How a decoded field record may be written straight into the stream's buffer (fast_layout,
// field_spec.h), from its code, delimiter, width, flags and prefix.
fast_layout fast_layout_of(const field_spec& fspec);

// The flag prefix and keep-delimiter of a flags word (field_flags, field_spec.h).
field_flags parse_field_flags(const char* flags);

// The characters of "%<prefix>*.*f" for the width, decimals and value into buf (not
// NUL-terminated); gives their number, or -1 when they are not made here (the value is
// infinite, NaN or too large for the decimals, there are more than 19 decimals, or they
// would not fit into cap bytes). A negative width means left-justified, negative decimals
// mean 6, as in printf.
int format_fixed(char* buf, size_t cap, const field_flags& ff, int width, int decimals,
                 double value);

// The characters of "%<prefix>*d" ("#" has no effect) for the width and value, as
// format_fixed; -1 only when they would not fit into cap bytes.
int format_integer(char* buf, size_t cap, const field_flags& ff, int width, int value);
