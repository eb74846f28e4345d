// The expression compiler: infix text into polish (postfix) form.
//
// An operator-precedence translator driven by the priorities of the vocabulary table.
// Operands pass through the operator stack too: an operand waits there until the next
// token arrives and pushes it out into the polish form.
#pragma once

#include <cstdint>

constexpr int EXPR_TEXT_MAX = 78;   // characters of an expression
constexpr int EXPR_TOKEN_MAX = 39;  // characters of a token
constexpr int EXPR_OP_STACK = 40;   // operator stack entries, the bottom "(" included
constexpr int EXPR_POLISH_MAX = 39; // tokens of a polish form

// The polish form: the tokens as written (letter case kept), without parentheses, a
// unary minus written "%" or "~".
struct polish_form {
    char tokens[EXPR_POLISH_MAX][EXPR_TOKEN_MAX + 1];
    int16_t count;
};

// Reads the token that follows *pos (the index of the next character to look at; 0 at
// the start) into token and advances *pos past it. Gives the token's length, 0 at the end
// of the text, or -1 when the token is longer than EXPR_TOKEN_MAX characters.
int next_token(const char* text, int* pos, char token[EXPR_TOKEN_MAX + 1]);

// Compiles text, whose closing ")" is already appended, into *out. Gives 1 for a valid
// polish form; otherwise prints "Invalid expression1" or "Invalid expression2" and
// gives 0.
int polish_compile(const char* text, polish_form* out);
