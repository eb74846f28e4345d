// Reading one field of a data file, as the input reader does for every field record.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "storage/is.h"

// Reads one field: its text up to its delimiter (a keyword or a literal set of
// characters; "NULL" for a NUL byte; "NONE" for the width alone), at most width
// characters when the width is above 0, then the run of delimiter characters after it;
// and converts the text by the code into *value. Gives 0 when the data are exhausted (or
// the field is an empty number, which *empty_number then tells), 1 or 2 for a field read.
// A string value is the address of the text in the reader's own buffer, valid until the
// next field is read.
int read_field(InStream* in, int16_t code, const char* delim, int16_t width, const char* flags,
               is_value* value, bool* empty_number = nullptr);
