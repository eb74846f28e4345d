// The expression evaluator's own parts: the value stack, operands and the conversion of
// the result into the requested type.
#pragma once

#include "expr/compile.h"
#include "expr/expr.h"

// Limits of a field reference group,field,mode.
constexpr int EXPR_REF_NAME_MAX = 19; // characters of its group name and of its field name

// The value stack. A STR or BSTR value on it owns its text.
struct value_stack {
    expr_value values[EXPR_POLISH_MAX + 1];
    int count;
};

// Pushes a copy of v (its text copied); gives 0 when the stack is full.
int vstack_push(value_stack* s, const expr_value& v);
// Pushes v itself; its text now belongs to the stack. Gives 0 when the stack is full (the
// text is then released).
int vstack_push_owned(value_stack* s, expr_value v);
// Takes the top value off, handing its text to the caller. Gives 0 when empty.
int vstack_pop(value_stack* s, expr_value* v);
// Releases every value left on the stack.
void vstack_release(value_stack* s);

// The decimal value of a token made only of digits and points; 0.0 for any other token.
double numeric_token_value(const char* token);

// The value of a name: a field reference group,field,mode read from the current input
// storage, or a script variable. A STR or BSTR result points at text it does not own (the
// lookup buffer or the variable's text). Gives 0 when the reference fails.
int resolve_operand(const char* token, expr_value* v);

// Evaluates a polish form and converts its value into *type (which ANY_TYPE turns into
// the value's own type). Gives 1 on success; a STR or BSTR result owns its text.
int polish_eval(const polish_form* form, int16_t* type, expr_value* result);

// Converts v, which owns its text, into the type requested. Gives 0 when no conversion
// exists; v keeps its text then.
int convert_value(int16_t requested, expr_value* v);
