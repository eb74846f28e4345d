// The expression compiler: infix text into polish (postfix) form.
//
// An operator-precedence translator driven by the priorities of the vocabulary table.
// Operands pass through the operator stack too: an operand waits there until the next
// token arrives and pushes it out into the polish form.
#pragma once

#include <cstdint>

#include "storage/is.h"
#include "storage/name_key.h"

constexpr int EXPR_TEXT_MAX = 78;   // characters of an expression
constexpr int EXPR_TOKEN_MAX = 39;  // characters of a token
constexpr int EXPR_OP_STACK = 40;   // operator stack entries, the bottom "(" included
constexpr int EXPR_POLISH_MAX = 39; // tokens of a polish form
constexpr int EXPR_SHORT_TEXT = 7;  // characters of a quoted literal kept in the form itself

// What a variable reference remembers of the last lookup of its name, made by the caller's
// hook (expr_env::variable_cached): the slot the caller found (0 for none), the caller's
// generation of its table then, and where the variable's type and value lie (null for
// none). While the generation is the caller's current one (expr_env::generation) the
// evaluator reads the variable through those addresses without asking the hook. Zero
// remembers nothing.
struct expr_var_cache {
    uint64_t generation;
    int32_t slot;
    const int16_t* type;
    const is_value* value;
    // Where the length of the text of a STR variable lies, which the caller keeps right
    // whenever the text changes; null when it keeps none.
    const int64_t* length;
};

// What the evaluator reads from a token of the polish form (polish_prepare, eval.h). It
// depends on the token's text alone.
struct polish_token {
    int8_t row;           // its row of the vocabulary, or VOCAB_OPERAND
    uint8_t kind;         // what the evaluator makes of it (polish_kind, eval.h)
    uint8_t part;         // a quoted literal: length of its text; a reference: group length
    uint8_t field_start;  // a reference: offset of the field name within the token
    uint8_t field_length; // a reference: length of the field name
    lookup_mode mode;     // a reference: the lookup its mode number asks for
    is_lookup_keys keys;  // a reference: the keys of its names for that lookup
    double number;        // a numeric literal: its value
    // "nxt_rec": whether the reference it makes of the token before it (that token and
    // ",,1") is one; part, field_start, field_length, mode and keys are then that
    // reference's.
    bool step_reference;
    // An operation the evaluator may carry out on the value stack itself when its operands
    // allow (polish_direct, eval.h); 0 for none.
    uint8_t direct;
    char literal[EXPR_SHORT_TEXT + 1]; // a quoted literal that fits: its text, NUL-terminated
    // A name: the last lookup of the variable it stands for. Not a part of what the text
    // says but of its evaluations, so it changes while the form is otherwise unchanged.
    mutable expr_var_cache variable;
    // A name or a numeric literal, in a form whose operands are ready (polish_form::ready):
    // where its type and value lie, the variable's, or for a name that stands for none an
    // INT 0 and for a literal its number as a DOUBLE (number_bits).
    mutable const int16_t* at_type;
    mutable const is_value* at_value;
    mutable const int64_t* at_length; // a name: the variable's length (expr_var_cache)
    is_value number_bits;
};

// The polish form: the tokens as written (letter case kept), without parentheses, a
// unary minus written "%" or "~"; and, once the evaluator has read it, what each token
// is. It holds no addresses.
struct polish_form {
    char tokens[EXPR_POLISH_MAX][EXPR_TOKEN_MAX + 1];
    polish_token info[EXPR_POLISH_MAX]; // filled by polish_prepare
    int16_t count;
    // Filled by polish_prepare: every token is a name, a numeric literal or a test or
    // arithmetic operation of two operands (polish_direct), so that the form is evaluated
    // on numbers alone as long as its names stand for numbers.
    bool numbers_only;
    uint8_t numbers_shape; // and the shape of such a form (numbers_shape, eval.h)
    // Filled by polish_prepare: a form of numbers alone of one of those shapes whose every
    // operation is a test, so that its value is INT 0 or 1 whenever its names are numbers.
    bool tests_only;
    // Filled by polish_prepare: the form is "subst" of three names or numeric literals.
    bool subst_alone;
    uint8_t path; // filled by polish_prepare: the way to the form's value (form_path, eval.h)
    // Set by an evaluation: every name's remembered lookup is of the caller's generation
    // ready_generation, and every operand's at_type and at_value are set, for this very
    // form (ready_form; a copy of the form is not ready). 0: not ready.
    mutable uint64_t ready_generation;
    mutable const polish_form* ready_form;
    // Set with them: every operand of the ready form is a DOUBLE (a variable's type stays
    // while the generation does).
    mutable bool ready_doubles;
};

// Reads the token that follows *pos (the index of the next character to look at; 0 at
// the start) into token and advances *pos past it. Gives the token's length, 0 at the end
// of the text, or -1 when the token is longer than EXPR_TOKEN_MAX characters.
int next_token(const char* text, int* pos, char token[EXPR_TOKEN_MAX + 1]);

// Compiles text, whose closing ")" is already appended, into *out. Gives 1 for a valid
// polish form; otherwise prints "Invalid expression1" or "Invalid expression2" and
// gives 0. The result depends on the text alone.
int polish_compile(const char* text, polish_form* out);
