// The expression compiler: tokenizing, the unary minus and the precedence translation.

#include "expr/compile.h"

#include <cstring>

#include "expr/vocab.h"
#include "platform/chars.h"
#include "platform/console.h"

namespace {

int invalid(const char* message) {
    con_print(message);
    return 0;
}

// A quoted operand must close its quote.
bool quote_unclosed(const char* token) {
    return token[0] == '"' && std::strchr(token + 1, '"') == nullptr;
}

// An entry of the operator stack: a token by its place in the text and its row. A
// rewritten minus keeps the "%" or "~" it became.
struct op_entry {
    int start;
    int length;
    int8_t row;
    char negation; // '%' or '~' for a rewritten minus, else 0
};

struct op_stack {
    op_entry entries[EXPR_OP_STACK];
    int depth;
};

const int ROW_OPEN = vocab_row("(");
const int ROW_MINUS = vocab_row("-");

// Appends the token of entry e to the form. Gives 0 when the form is full.
bool emit(const char* text, const op_entry& e, polish_form* out) {
    if (out->count == EXPR_POLISH_MAX) return false;
    char* p = out->tokens[out->count++];
    if (e.negation)
        p[0] = e.negation;
    else
        std::memcpy(p, text + e.start, static_cast<size_t>(e.length));
    p[e.length] = '\0';
    return true;
}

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
    if (char_is_single(text[p])) {
        token[n++] = text[p++];
        if (char_is_second(text[p])) token[n++] = text[p++];
    } else {
        while (text[p] != '\0' && text[p] != ' ' && !char_is_single(text[p])) {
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
    ops.entries[0] = op_entry{0, 1, static_cast<int8_t>(ROW_OPEN), 0};
    ops.depth = 1;
    out->count = 0;
    int operands = 0;

    char token[EXPR_TOKEN_MAX + 1];
    bool previous_open = false;
    int pos = 0;
    bool first = true;
    for (;;) {
        int len = next_token(text, &pos, token);
        if (len < 0 || quote_unclosed(token)) return invalid("Invalid expression2");
        if (len == 0) break;
        op_entry entry{pos - len, len, static_cast<int8_t>(vocab_row(token)), 0};
        // A minus that opens the text or follows "(" is a negation: "~" when a number
        // follows it at once, "%" otherwise.
        if (entry.row == ROW_MINUS) {
            if (first)
                entry.negation = '%';
            else if (previous_open)
                entry.negation = char_is_numeral(text[pos]) ? '~' : '%';
            if (entry.negation) {
                const char written[2] = {entry.negation, '\0'};
                entry.row = static_cast<int8_t>(vocab_row(written));
            }
        }
        first = false;

        const int in = row_incoming(entry.row);
        bool push = true;
        for (;;) {
            // A token after the bottom "(" was closed: more ")" than "(".
            if (ops.depth == 0) return invalid("Invalid expression2");
            const op_entry& top = ops.entries[ops.depth - 1];
            const int top_stack = row_stack(top.row);
            if (in > top_stack) break;
            --ops.depth;
            if (in >= top_stack) { // ")" meets "(": they cancel
                push = false;
                break;
            }
            if (!emit(text, top, out)) return invalid("Invalid expression2");
            operands += row_effect(top.row);
            if (operands < 0) return invalid("Invalid expression1");
        }
        if (push) {
            if (ops.depth == EXPR_OP_STACK) return invalid("Invalid expression2");
            ops.entries[ops.depth++] = entry;
        }
        previous_open = entry.row == ROW_OPEN;
    }
    if (ops.depth != 0 || operands != 1) return invalid("Invalid expression2");
    return 1;
}
