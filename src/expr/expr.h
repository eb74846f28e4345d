// Expressions: infix text compiled into polish form and evaluated on a value stack.
#pragma once

#include <cstdint>

#include "expr/env.h"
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
// (or reports its own type in *type when *type is ANY_TYPE). Names and field references
// are read through env. Gives 1 on success, 0 on failure. A STR or BSTR result passes its
// text to the caller, who frees it.
int eval_expression(int16_t* type, expr_value* result, const char* text, const expr_env& env);

struct polish_form;

// eval_expression for a caller that evaluates one text again and again: *kept, null at
// first, holds the text's compiled form once it has compiled (a text that does not compile
// is compiled again, and prints its message again, at every evaluation). When owned is not
// null a STR or BSTR result may borrow its text (*owned false), which then stays valid until
// the next lookup of an item, evaluation or change of a variable, and while the kept form
// is; else, and when *owned is true, the caller frees it.
int eval_expression_kept(int16_t* type, expr_value* result, bool* owned, const char* text,
                         polish_form** kept, const expr_env& env);

// For an interpreter that runs a line in place. The assignment of a kept form's value
// (eval_expression_kept) to a variable of the given type, which the caller knows to be no
// text (type_is_string), so that its old value owns nothing: the value as
// an evaluation into that type gives it, its bytes that mask keeps stored into *dest.
// Gives 1 when stored, 0 when the evaluation fails (as it does, without a message), and
// -1, with nothing read or changed that matters, when the form is not of a way that is
// taken in place (or plain evaluation is asked for): the line is then evaluated as usual.
int polish_assign_in_place(const polish_form* form, int16_t type, uint64_t mask, is_value* dest,
                           const expr_env& env);
// The condition of a kept form of numbers alone whose value is an INT: 1 when it is INT 1,
// 0 when any other INT; -1 (having changed nothing) when the condition is to be evaluated
// as usual, into an INT.
int polish_test_in_place(const polish_form* form, const expr_env& env);
// Whether polish_test_in_place may take the form at all: a form of numbers alone.
bool polish_tests_in_place(const polish_form* form);

// Releases a kept form (eval_expression_kept) and sets *kept to null.
void eval_kept_release(polish_form** kept);

// For tests: when set, eval_expression_kept keeps nothing and compiles its text afresh at
// every evaluation, as eval_expression does, and every form is evaluated on the value
// stack, without the shortcuts for a lone operand and for "nxt_rec" of a lone name, with
// every operation carried out by its handler and every name asked of the environment by
// name; so that a run can be compared with one that takes them.
extern bool expr_plain_evaluation;
