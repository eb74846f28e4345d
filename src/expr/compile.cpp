// The expression compiler: tokenizing, the unary minus and the precedence translation.

#include "expr/compile.h"

#include <cstring>

#include "expr/vocab.h"
#include "platform/console.h"

namespace {

// Characters that are a token by themselves (or the first of a two-character token).
bool is_single(char c) {
    return c != '\0' && std::strchr("!*/+-^<>=&|()", c) != nullptr;
}
// Characters that join the one before them into a two-character token.
bool is_second(char c) {
    return c != '\0' && std::strchr("<>&|=", c) != nullptr;
}
bool starts_number(char c) {
    return c != '\0' && std::strchr("0123456789.", c) != nullptr;
}

int invalid(const char* message) {
    con_print(message);
    return 0;
}

// A quoted operand must close its quote.
bool quote_unclosed(const char* token) {
    return token[0] == '"' && std::strchr(token + 1, '"') == nullptr;
}

struct op_stack {
    char entries[EXPR_OP_STACK][EXPR_TOKEN_MAX + 1];
    int depth;
};

} // namespace

int next_token(const char* text, int* pos, char token[EXPR_TOKEN_MAX + 1]) {
    int p = *pos;
    int n = 0;
    while (text[p] == ' ')
        ++p;
    if (text[p] == '\0') {
        *pos = p;
        token[0] = '\0';
        return 0;
    }
    if (is_single(text[p])) {
        token[n++] = text[p++];
        if (is_second(text[p])) token[n++] = text[p++];
    } else {
        while (text[p] != '\0' && text[p] != ' ' && !is_single(text[p])) {
            if (n == EXPR_TOKEN_MAX) return -1;
            token[n++] = text[p++];
        }
    }
    token[n] = '\0';
    *pos = p;
    return n;
}

int polish_compile(const char* text, polish_form* out) {
    op_stack ops;
    std::strcpy(ops.entries[0], "(");
    ops.depth = 1;
    out->count = 0;
    int operands = 0;

    char token[EXPR_TOKEN_MAX + 1];
    char previous[EXPR_TOKEN_MAX + 1] = "";
    int pos = 0;
    bool first = true;
    for (;;) {
        int len = next_token(text, &pos, token);
        if (len < 0 || quote_unclosed(token)) return invalid("Invalid expression2");
        if (len == 0) break;
        // A minus that opens the text or follows "(" is a negation: "~" when a number
        // follows it at once, "%" otherwise.
        if (std::strcmp(token, "-") == 0) {
            if (first)
                std::strcpy(token, "%");
            else if (std::strcmp(previous, "(") == 0)
                std::strcpy(token, starts_number(text[pos]) ? "~" : "%");
        }
        first = false;

        const int in = incoming_priority(token);
        bool push = true;
        for (;;) {
            // A token after the bottom "(" was closed: more ")" than "(".
            if (ops.depth == 0) return invalid("Invalid expression2");
            const char* top = ops.entries[ops.depth - 1];
            if (in > stack_priority(top)) break;
            --ops.depth;
            if (in >= stack_priority(top)) { // ")" meets "(": they cancel
                push = false;
                break;
            }
            if (out->count == EXPR_POLISH_MAX) return invalid("Invalid expression2");
            std::strcpy(out->tokens[out->count++], top);
            operands += stack_effect(top);
            if (operands < 0) return invalid("Invalid expression1");
        }
        if (push) {
            if (ops.depth == EXPR_OP_STACK) return invalid("Invalid expression2");
            std::strcpy(ops.entries[ops.depth++], token);
        }
        std::strcpy(previous, token);
    }
    if (ops.depth != 0 || operands != 1) return invalid("Invalid expression2");
    return 1;
}
