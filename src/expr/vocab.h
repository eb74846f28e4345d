// The vocabulary of the expression language: one table of every operator, function and
// parenthesis, with the numbers the compiler and the evaluator need.
//
// A token that is not in the table is an operand. Every lookup compares the token with
// the table's names ignoring letter case, so "SIN" and "sin" are one function. A token is
// looked up once, by vocab_row; the compiler and the evaluator then carry the row number
// it gave, so that the priorities, the stack effect and the operation come from that row.
#pragma once

#include <cstdint>

#include "expr/expr.h"

enum vocab_kind : uint8_t {
    VK_INFIX,    // between its two operands
    VK_PREFIX,   // before its one operand
    VK_FUNCTION, // a name applied to what follows
    VK_OPEN,     // "("
    VK_CLOSE,    // ")"
};

// Carries out one operation: args holds the operands, leftmost first; on success the
// result is written and 1 returned; 0 refuses the operands (the evaluation fails).
// Texts in args stay owned by the caller; a text in the result is new.
using op_handler = int (*)(const expr_value* args, expr_value* result);

struct vocab_entry {
    const char* text;
    vocab_kind kind;
    int8_t incoming;    // priority of the token arriving from the text
    int8_t stack;       // priority of the token waiting on the operator stack
    int8_t effect;      // change of the operand count when it reaches the polish form
    int8_t operands;    // values the operation takes off the value stack (VOCAB_MAX_OPERANDS)
    op_handler handler; // null for the parentheses and for "nxt_rec", which the
                        // evaluator carries out itself
};

// Priorities and stack effect of an operand (a token not in the table).
constexpr int8_t OPERAND_INCOMING = 21;
constexpr int8_t OPERAND_STACK = 22;
constexpr int8_t OPERAND_EFFECT = 1;

// The most values an operation takes ("subst").
constexpr int VOCAB_MAX_OPERANDS = 3;

// The rows of the table, the one place every consumer reads.
constexpr int VOCAB_ROWS = 42;
extern const vocab_entry vocab_table[VOCAB_ROWS];

// The row number an operand gives (a token not in the table).
constexpr int VOCAB_OPERAND = -1;

// The row whose name equals token ignoring case, or VOCAB_OPERAND. Only the rows whose
// names begin with the token's first letter are compared.
int vocab_row(const char* token);

// The numbers of a row (VOCAB_OPERAND gives an operand's).
inline int row_incoming(int row) {
    return row < 0 ? OPERAND_INCOMING : vocab_table[row].incoming;
}
inline int row_stack(int row) {
    return row < 0 ? OPERAND_STACK : vocab_table[row].stack;
}
inline int row_effect(int row) {
    return row < 0 ? OPERAND_EFFECT : vocab_table[row].effect;
}

// Letter case folding of A to Z only, as every keyword and text comparison does it.
constexpr char fold_case(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int equal_ignoring_case(const char* a, const char* b);
