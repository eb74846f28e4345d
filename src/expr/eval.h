// The expression evaluator's own parts: the reading of a polish form's tokens, the value
// stack, operands and the conversion of the result into the requested type.
#pragma once

#include "expr/compile.h"
#include "expr/expr.h"

// Limits of a field reference group,field,mode.
constexpr int EXPR_REF_NAME_MAX = 19; // characters of its group name and of its field name

// What the evaluator makes of a token of the polish form. It depends on the token's text
// alone, so it is worked out once for a form (polish_prepare); the values of names are
// still looked up at every evaluation.
enum polish_kind : uint8_t {
    PK_OPERATION,    // a row of the vocabulary: an operator or a function
    PK_NO_OPERATION, // taken for an operator (by its first character) but names none
    PK_NUMBER,       // a numeric literal, DOUBLE; its value in number
    PK_TEXT,         // a quoted literal, STR; its text of part characters after the quote
    PK_REFERENCE,    // group,field,mode: group length, field name and mode as parsed
    PK_FAILING,      // an operand that always fails: a reference with one comma or a
                     // name too long
    PK_NAME,         // a variable, or INT 0 when there is none by that name
};

// The operations that the evaluator carries out on the value stack itself, without their
// handler, when their operands allow: the tests and the arithmetic on two numbers, and
// "subst", whose part it copies into the stack's scratch area. Each gives exactly what its
// handler gives.
enum polish_direct : uint8_t {
    PD_NONE,
    PD_OR,
    PD_AND,
    PD_EQ,
    PD_NE,
    PD_LT,
    PD_GT,
    PD_GE,
    PD_LE,
    PD_ADD,
    PD_SUB,
    PD_MUL,
    PD_DIV,
    PD_SUBST,
};

// The direct form of a test or arithmetic operation (PD_OR to PD_DIV) on the two operands
// a: gives 1 with the result in *r, the same as the operation's handler gives, or 0 when
// the operands are not ones it takes (the handler then decides). For tests.
int polish_direct_numbers(uint8_t op, const expr_value* a, expr_value* r);

// The shapes of a form of numbers alone (polish_form::numbers_only) that its evaluation
// takes without a stack.
enum numbers_shape : uint8_t {
    NS_ANY,         // any other
    NS_TRIPLE,      // two operands and an operation: "k - 1"
    NS_TWO_TRIPLES, // two of them and an operation: "k > 1 && c == 32"
};

// The way to a form's value that its evaluation takes (unless plain evaluation is asked
// for, which takes the value stack for every form).
enum form_path : uint8_t {
    FP_STACK,   // the value stack
    FP_STEP,    // "nxt_rec" of a name, which steps at once
    FP_LONE,    // a lone operand
    FP_SUBST,   // "subst" of three names or numbers (polish_form::subst_alone)
    FP_NUMBERS, // numbers alone (polish_form::numbers_only), or else the value stack
};

// Reads every token of a form: its row of the vocabulary, its kind and its parts.
void polish_prepare(polish_form* form);

// Room for copies of looked-up texts during one evaluation; a text that does not fit is
// copied to the heap instead.
constexpr int EXPR_SCRATCH = 1024;

// The value stack. A STR or BSTR value on it either owns its text (a heap text released
// with the value) or borrows it from something that outlasts the evaluation: a variable,
// or the stack's scratch area. One value at a time may borrow the lookup buffer, which the
// next lookup overwrites: its text is copied to the scratch area before that lookup,
// unless it has been taken off the stack by then.
struct value_stack {
    expr_value values[EXPR_POLISH_MAX + 1];
    bool owned[EXPR_POLISH_MAX + 1];
    int count = 0;
    int in_lookup = -1; // the value whose text is in the lookup buffer, or -1
    char scratch[EXPR_SCRATCH];
    int scratch_used = 0;
};

// Pushes v itself; its heap text now belongs to the stack. Gives 0 when the stack is full
// (the text is then released).
int vstack_push_owned(value_stack* s, expr_value v);
// Pushes v with a text it does not own, which lives at least as long as the evaluation.
int vstack_push_borrowed(value_stack* s, const expr_value& v);
// Takes the top value off as it lies: *owned tells whether its text is now the caller's
// to release; a borrowed text stays valid while the stack is in use. Gives 0 when empty.
int vstack_take(value_stack* s, expr_value* v, bool* owned);
// Releases every value left on the stack.
void vstack_release(value_stack* s);

// The decimal value of a token made only of digits and points; 0.0 for any other token.
double numeric_token_value(const char* token);

// Evaluates a prepared polish form (polish_prepare), reading names and field references
// through env, and converts its value into *type (which ANY_TYPE turns into the value's
// own type). Gives 1 on success. With owned null a STR or BSTR result owns its text, a
// fresh heap copy; otherwise it may borrow its text (*owned false): from a variable, the
// lookup buffer or the form itself, valid until the next lookup, evaluation or change of
// a variable, and while the form is.
int polish_eval(const polish_form* form, int16_t* type, expr_value* result, bool* owned,
                const expr_env& env);

// Converts v, which owns its text, into the type requested. Gives 0 when no conversion
// exists; v keeps its text then.
int convert_value(int16_t requested, expr_value* v);
// The value of v converted into the type requested, written into *to with a text of its own
// (a new one); v is left as it is, and need not own its text. Gives 0 when no conversion
// exists.
int convert_copy(int16_t requested, const expr_value& v, expr_value* to);
