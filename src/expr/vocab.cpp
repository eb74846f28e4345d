// The vocabulary table and its lookups.

#include "expr/vocab.h"

#include "expr/operators.h"

// A larger priority binds more strongly. An operand waits on the operator stack with
// priority 22 until the next token pushes it out; "(" arrives above everything and waits
// below everything, so only ")" (arriving at 0) meets it and the two cancel.
constexpr vocab_entry vocab_table[VOCAB_ROWS] = {
    // text     kind         in  st  eff  n  handler
    {"||", VK_INFIX, 1, 2, -1, 2, op_or},                 // logical or
    {"&&", VK_INFIX, 3, 4, -1, 2, op_and},                // logical and
    {"==", VK_INFIX, 5, 6, -1, 2, op_eq},                 // equal; texts ignoring case
    {"<>", VK_INFIX, 5, 6, -1, 2, op_ne},                 // not equal
    {"stsub", VK_INFIX, 5, 6, -1, 2, op_stsub},           // position of a text in a text
    {"<", VK_INFIX, 7, 8, -1, 2, op_lt},                  // less than
    {">", VK_INFIX, 7, 8, -1, 2, op_gt},                  // greater than
    {">=", VK_INFIX, 7, 8, -1, 2, op_ge},                 // greater or equal
    {"<=", VK_INFIX, 7, 8, -1, 2, op_le},                 // less or equal
    {"+", VK_INFIX, 9, 10, -1, 2, op_add},                // add, or join two texts
    {"-", VK_INFIX, 9, 10, -1, 2, op_sub},                // subtract
    {"*", VK_INFIX, 11, 12, -1, 2, op_mul},               // multiply
    {"/", VK_INFIX, 11, 12, -1, 2, op_div},               // divide
    {"^", VK_INFIX, 14, 13, -1, 2, op_pow},               // power, grouping from the right
    {"%", VK_PREFIX, 15, 16, 0, 1, op_negate},            // negation (a leading minus)
    {"~", VK_PREFIX, 15, 16, 0, 1, op_negate},            // negation (a minus before a number)
    {"!", VK_PREFIX, 18, 17, 0, 1, op_truth},             // truth value
    {"sin", VK_FUNCTION, 19, 20, 0, 1, op_sin},           // sine, radians
    {"cos", VK_FUNCTION, 19, 20, 0, 1, op_cos},           // cosine
    {"tan", VK_FUNCTION, 19, 20, 0, 1, op_tan},           // tangent
    {"asin", VK_FUNCTION, 19, 20, 0, 1, op_asin},         // arcsine
    {"acos", VK_FUNCTION, 19, 20, 0, 1, op_acos},         // arccosine
    {"atan", VK_FUNCTION, 19, 20, 0, 1, op_atan},         // arctangent
    {"abs", VK_FUNCTION, 19, 20, 0, 1, op_abs},           // absolute value, same type
    {"int", VK_FUNCTION, 19, 20, 0, 1, op_int},           // floor, same type
    {"sqrt", VK_FUNCTION, 19, 20, 0, 1, op_sqrt},         // square root
    {"dtor", VK_FUNCTION, 19, 20, 0, 1, op_dtor},         // degrees to radians
    {"rtod", VK_FUNCTION, 19, 20, 0, 1, op_rtod},         // radians to degrees
    {"mtoy", VK_FUNCTION, 19, 20, 0, 1, op_mtoy},         // metres to yards
    {"ytom", VK_FUNCTION, 19, 20, 0, 1, op_ytom},         // yards to metres
    {"ctoi", VK_FUNCTION, 19, 20, 0, 1, op_ctoi},         // centimetres to inches
    {"itoc", VK_FUNCTION, 19, 20, 0, 1, op_itoc},         // inches to centimetres
    {"ltog", VK_FUNCTION, 19, 20, 0, 1, op_ltog},         // litres to gallons
    {"gtol", VK_FUNCTION, 19, 20, 0, 1, op_gtol},         // gallons to litres
    {"ktop", VK_FUNCTION, 19, 20, 0, 1, op_ktop},         // kilograms to pounds
    {"ptok", VK_FUNCTION, 19, 20, 0, 1, op_ptok},         // pounds to kilograms
    {"dectodms", VK_FUNCTION, 19, 20, 0, 1, op_dectodms}, // degrees to D.MMSS
    {"dmstodec", VK_FUNCTION, 19, 20, 0, 1, op_dmstodec}, // D.MMSS to degrees
    {"nxt_rec", VK_FUNCTION, 19, 20, 0, 1, nullptr},      // next record of a group
    {"subst", VK_FUNCTION, 19, 20, -2, 3, op_subst},      // part of a text
    {"(", VK_OPEN, 23, 0, 0, 0, nullptr},
    {")", VK_CLOSE, 0, -1, 0, 0, nullptr},
};

namespace {

constexpr int PLAIN_CHARS = 128; // names begin with one of the bytes below this

// The rows by the first letter of their names (folded): first[c] is the first row whose
// name begins with c, next[r] the following row that begins like row r; -1 ends a chain.

struct first_letter_index {
    int8_t first[PLAIN_CHARS];
    int8_t next[VOCAB_ROWS];
};

constexpr first_letter_index make_index() {
    first_letter_index x{};
    for (int8_t& f : x.first)
        f = -1;
    for (int r = VOCAB_ROWS - 1; r >= 0; --r) { // built backwards, so chains run in order
        const unsigned char c = static_cast<unsigned char>(fold_case(vocab_table[r].text[0]));
        x.next[r] = x.first[c];
        x.first[c] = static_cast<int8_t>(r);
    }
    return x;
}

constexpr first_letter_index by_letter = make_index();

constexpr bool names_are_plain() {
    for (const vocab_entry& e : vocab_table) {
        const unsigned char c = static_cast<unsigned char>(e.text[0]);
        if (c == 0 || c >= PLAIN_CHARS) return false;
    }
    return true;
}
static_assert(names_are_plain(), "every name begins with a plain character");

constexpr bool operands_fit() {
    for (const vocab_entry& e : vocab_table)
        if (e.operands < 0 || e.operands > VOCAB_MAX_OPERANDS) return false;
    return true;
}
static_assert(operands_fit(), "no operation takes more than VOCAB_MAX_OPERANDS values");

} // namespace

int equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (fold_case(*a) != fold_case(*b)) return 0;
    return *a == *b;
}

int vocab_row(const char* token) {
    const unsigned char c = static_cast<unsigned char>(fold_case(token[0]));
    if (c >= PLAIN_CHARS) return VOCAB_OPERAND;
    for (int r = by_letter.first[c]; r >= 0; r = by_letter.next[r])
        if (equal_ignoring_case(vocab_table[r].text + 1, token + 1)) return r;
    return VOCAB_OPERAND;
}
