// Expressions: infix text compiled into polish form and evaluated on a value stack.
#pragma once

#include <cstdint>

#include "storage/is.h"

// Request code: the caller asks for the expression's own type.
constexpr int16_t ANY_TYPE = 9999;

// A value of the evaluator: a type code and 8 bytes. A STR value holds the address of a
// NUL-terminated text, a BSTR value the address of a 16-bit length followed by the bytes;
// the value owns that text (allocated with malloc, released with free).
struct expr_value {
    int16_t type;
    is_value v;
};

// Compiles and evaluates text (at most 78 characters) and converts the result to *type
// (or reports its own type in *type when *type is ANY_TYPE). Gives 1 on success, 0 on
// failure. A STR or BSTR result passes its text to the caller, who frees it.
int eval_expression(int16_t* type, expr_value* result, const char* text);
