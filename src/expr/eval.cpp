// The expression evaluator: eval_expression, the value stack and the operands.

#include "expr/eval.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "expr/operators.h"
#include "expr/vocab.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "storage/counted.h"
#include "storage/lookup.h"

namespace {

// The decimal number at the start of s (digits, a point and digits), up to the first
// character that cannot continue it; 0.0 when there is none. There is no sign, no
// exponent and no other notation.
double read_decimal(const char* s) {
    size_t n = 0;
    bool digits = false;
    while (char_is_digit(s[n]))
        ++n, digits = true;
    if (s[n] == '.') {
        ++n;
        while (char_is_digit(s[n]))
            ++n, digits = true;
    }
    if (!digits) return 0.0;
    // A token has at most EXPR_TOKEN_MAX characters; a longer text is copied to the heap.
    char local[EXPR_TOKEN_MAX + 1];
    char* copy = n <= EXPR_TOKEN_MAX ? local : expr_text_alloc(n + 1);
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    const double v = std::strtod(copy, nullptr);
    if (copy != local) std::free(copy);
    return v;
}

expr_value int_zero() {
    expr_value v{};
    v.type = T_INT;
    return v;
}

// The mode number of a field reference: leading blanks, an optional sign and digits (0
// when there are none). A number beyond 16 bits is no mode (-1, which finds nothing).
int16_t read_mode_number(const char* s) {
    while (char_is_space(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long m = 0;
    for (; char_is_digit(*s); ++s) {
        m = m * 10 + (*s - '0');
        if (m > INT16_MAX) return -1;
    }
    return static_cast<int16_t>(negative ? -m : m);
}

// The lookup that a reference's mode number asks for: 0, 1 and 2 name the three lookups,
// any other number the one that finds nothing.
lookup_mode lookup_of_number(int16_t number) {
    switch (number) {
    case 0: return lookup_mode::find_field;
    case 1: return lookup_mode::next_record;
    case 2: return lookup_mode::next_item;
    default: return lookup_mode::find_nothing;
    }
}

// The parts of a field reference group,field,mode, as offsets into its token.
struct ref_parts {
    size_t group_length;
    size_t field_start;
    size_t field_length;
    lookup_mode mode;
};

// Splits a field reference; false when it has no second comma or a name is too long.
bool split_reference(const char* token, ref_parts* r) {
    const char* c1 = std::strchr(token, ',');
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    if (!c2) return false;
    r->group_length = static_cast<size_t>(c1 - token);
    r->field_start = r->group_length + 1;
    r->field_length = static_cast<size_t>(c2 - c1 - 1);
    if (r->group_length > EXPR_REF_NAME_MAX || r->field_length > EXPR_REF_NAME_MAX) return false;
    r->mode = lookup_of_number(read_mode_number(c2 + 1));
    if (r->mode == lookup_mode::next_record) r->field_length = 0; // no field name
    return true;
}

// The names of a reference as get_item takes them. get_item copies an item's name (with
// its NUL) into the field in next_item.
struct ref_names {
    char group[EXPR_REF_NAME_MAX + 1];
    char field[EXPR_REF_NAME_MAX + 1 + IS_NAME_LEN + 1];
};

// The operand an item found gives: its type and value, a text as the address of its text
// in the lookup buffer. 0 for an item that gives none.
int value_of_item(int16_t type, const is_value& value, expr_value* v) {
    expr_value r{};
    switch (type) {
    case T_INT:
    case T_LONG:
    case T_FLOAT:
    case T_DOUBLE:
    case T_CHAR:
        r.type = type;
        r.v = value;
        break;
    case T_STR:
    case -T_STR:
        r.type = T_STR;
        r.v = value;
        break;
    case T_BSTR:
        r.type = T_BSTR;
        r.v = value;
        break;
    default: // group markers, links, fields read without conversion: no value
        return 0;
    }
    *v = r;
    return 1;
}

// A reference group,field,mode read through get_item from the input storage of the
// environment. A text value points into the lookup buffer.
int look_up(ref_names* names, const polish_token& t, expr_value* v, const expr_env& env) {
    is_slot* input = env.input(env.context);
    if (!input) return 0;

    int16_t type = 0;
    is_value value = is_zero_value();
    const lookup_result found =
        get_item_walk(t.mode, t.keys, input, names->group, names->field, &type, &value, true);
    if (found == lookup_result::end) return 0;
    if (found != lookup_result::item) {
        // A field missing from its record (after the lookup's warning), or a record reached:
        // no item of its own.
        *v = int_zero();
        return 1;
    }
    return value_of_item(type, value, v);
}

// The names of a split reference of a token of a polish form, whose room of
// EXPR_TOKEN_MAX + 1 characters holds any name's start and a whole name's length beyond it.
void names_of_reference(const char* token, const polish_token& t, ref_names* names) {
    static_assert(EXPR_REF_NAME_MAX + 1 + EXPR_REF_NAME_MAX <= EXPR_TOKEN_MAX + 1);
    std::memcpy(names->group, token, EXPR_REF_NAME_MAX);
    names->group[t.part] = '\0';
    std::memcpy(names->field, token + t.field_start, EXPR_REF_NAME_MAX);
    names->field[t.field_length] = '\0';
}

// The keys of a split reference's names, as get_item would work them out from the names.
is_lookup_keys keys_of_reference(const char* token, const polish_token& t) {
    ref_names names;
    names_of_reference(token, t, &names);
    return is_keys_of(t.mode, is_key_of(names.group), is_key_of(names.field));
}

// A split reference of a token of a polish form, read with its prepared keys. A field
// next to the cursor is found without the names, which only the whole walk takes.
int read_form_reference(const char* token, const polish_token& t, expr_value* v,
                        const expr_env& env) {
    if (t.mode == lookup_mode::find_field) {
        is_slot* input = env.input(env.context);
        if (!input) return 0;
        int16_t type = 0;
        is_value value = is_zero_value();
        if (is_find_field_near(t.keys, input, &type, &value)) return value_of_item(type, value, v);
    }
    ref_names names;
    names_of_reference(token, t, &names);
    return look_up(&names, t, v, env);
}

// A variable by name (its text is the variable's), or INT 0 when there is none. The
// token's remembered lookup goes to a caller that keeps one, unless plain evaluation is
// asked for.
// While the token's remembered lookup is of the caller's current generation, the variable
// is read through the addresses it holds.
[[gnu::always_inline]] inline expr_value read_variable(const char* token, const polish_token& t,
                                                       const expr_env& env) {
    if (env.variable_cached && !expr_plain_evaluation) {
        const expr_var_cache& c = t.variable;
        if (env.generation && c.generation == *env.generation) {
            if (!c.type) return int_zero();
            expr_value r;
            r.type = *c.type;
            r.v = *c.value;
            return r;
        }
    }
    expr_value r{};
    const bool found = env.variable_cached && !expr_plain_evaluation
                           ? env.variable_cached(env.context, token, &t.variable, &r)
                           : env.variable(env.context, token, &r);
    if (!found) return int_zero(); // the evaluation goes on
    return r;
}

int invalid3() {
    con_print("Invalid expression3");
    return 0;
}

// What "nxt_rec" appends to the token before it: a reference to the next record.
constexpr char STEP_SUFFIX[] = ",,1";

// The reference group,,1 that "nxt_rec" makes of the token before it, the group name as
// written, split as any reference is.
bool split_step_reference(const char* group, ref_parts* parts) {
    char ref[EXPR_TOKEN_MAX + sizeof STEP_SUFFIX];
    std::strcpy(ref, group);
    std::strcat(ref, STEP_SUFFIX);
    return split_reference(ref, parts);
}

// "nxt_rec" at token i moves the input storage to the next record of the group the token
// before it names, by the lookup of a reference. INT 1 when a record was reached.
int next_record(const polish_form* form, int i, expr_value* r, const expr_env& env) {
    const polish_token& t = form->info[i];
    expr_value ignored;
    if (!t.step_reference || !read_form_reference(form->tokens[i - 1], t, &ignored, env)) return 0;
    *r = int_zero();
    set_i16(r->v, 1);
    return 1;
}

// A heap copy of a text value's text.
void own_text(expr_value* v) {
    if (v->type == T_STR) {
        const char* t = static_cast<const char*>(val_ptr(v->v));
        set_ptr(v->v, expr_text_copy(t, std::strlen(t)));
    } else if (v->type == T_BSTR) {
        set_ptr(v->v, expr_counted_copy(static_cast<const uint8_t*>(val_ptr(v->v))));
    }
}

// A copy of n bytes in the scratch area of the stack, or on the heap when it is full.
// Gives the copy and tells whether it is on the heap.
void* stack_copy(value_stack* s, const void* bytes, size_t n, bool* heap) {
    if (n <= static_cast<size_t>(EXPR_SCRATCH - s->scratch_used)) {
        char* p = s->scratch + s->scratch_used;
        s->scratch_used += static_cast<int>(n);
        std::memcpy(p, bytes, n);
        *heap = false;
        return p;
    }
    char* p = expr_text_alloc(n);
    std::memcpy(p, bytes, n);
    *heap = true;
    return p;
}

// A copy of v whose text (if it has one) lies in the scratch area or on the heap.
expr_value copy_text(value_stack* s, const expr_value& v, bool* heap) {
    expr_value c = v;
    *heap = false;
    if (v.type == T_STR) {
        const char* t = static_cast<const char*>(val_ptr(v.v));
        set_ptr(c.v, stack_copy(s, t, std::strlen(t) + 1, heap));
    } else if (v.type == T_BSTR) {
        const uint8_t* b = static_cast<const uint8_t*>(val_ptr(v.v));
        set_ptr(c.v, stack_copy(s, b, COUNTED_HEADER + counted_len(b), heap));
    }
    return c;
}

// Before a lookup: the value whose text is in the lookup buffer gets a copy of its own.
void keep_lookup_text(value_stack* s) {
    if (s->in_lookup < 0) return;
    const int k = s->in_lookup;
    s->in_lookup = -1;
    bool heap;
    s->values[k] = copy_text(s, s->values[k], &heap);
    s->owned[k] = heap;
}

bool in_scratch(const value_stack& s, const expr_value& v) {
    const auto p = reinterpret_cast<uintptr_t>(val_ptr(v.v));
    const auto begin = reinterpret_cast<uintptr_t>(s.scratch);
    return p >= begin && p < begin + sizeof s.scratch;
}

int push_value(value_stack* s, const expr_value& v, bool owned) {
    if (s->count == static_cast<int>(sizeof s->values / sizeof s->values[0])) {
        if (owned) {
            expr_value dead = v;
            expr_value_release(&dead);
        }
        return 0;
    }
    s->values[s->count] = v;
    s->owned[s->count] = owned;
    ++s->count;
    return 1;
}

// A numeric operand as a double, as numeric_as_double gives it.
[[gnu::always_inline]] inline double number_of(const expr_value& v) {
    switch (v.type) {
    case T_INT: return val_i16(v.v);
    case T_LONG: return val_i32(v.v);
    case T_FLOAT: return val_f32(v.v);
    default: return val_f64(v.v);
    }
}

[[gnu::always_inline]] inline bool is_numeric(int16_t type) {
    return type == T_INT || type == T_LONG || type == T_FLOAT || type == T_DOUBLE;
}

// The tests PD_OR to PD_LE on two numbers read as doubles.
[[gnu::always_inline]] inline bool direct_test(uint8_t op, double a, double b) {
    switch (op) {
    case PD_OR: return a != 0.0 || b != 0.0;
    case PD_AND: return a != 0.0 && b != 0.0;
    case PD_EQ: return a == b;
    case PD_NE: return a != b;
    case PD_LT: return a < b;
    case PD_GT: return a > b;
    case PD_GE: return a >= b;
    default: return a <= b;
    }
}

// The arithmetic PD_ADD to PD_DIV on two DOUBLEs into *x; false for a quotient by zero,
// which its handler refuses.
[[gnu::always_inline]] inline bool direct_arithmetic(uint8_t op, double a, double b, double* x) {
    switch (op) {
    case PD_ADD: *x = a + b; return true;
    case PD_SUB: *x = a - b; return true;
    case PD_MUL: *x = a * b; return true;
    default:
        if (b == 0.0) return false;
        *x = a / b;
        return true;
    }
}

// The direct form of PD_OR to PD_DIV (polish_direct_numbers). The tests take any two
// numbers, which they read as doubles; the arithmetic takes two DOUBLEs (and no quotient
// by zero, which its handler refuses).
[[gnu::always_inline]] inline int direct_numbers(uint8_t op, const expr_value* a, expr_value* r) {
    if (!is_numeric(a[0].type) || !is_numeric(a[1].type)) return 0;
    if (op >= PD_ADD) {
        if (a[0].type != T_DOUBLE || a[1].type != T_DOUBLE) return 0;
        double x;
        if (!direct_arithmetic(op, val_f64(a[0].v), val_f64(a[1].v), &x)) return 0;
        r->type = T_DOUBLE;
        set_f64(r->v, x);
        return 1;
    }
    r->type = T_INT;
    r->v = is_zero_value();
    set_i16(r->v, direct_test(op, number_of(a[0]), number_of(a[1])) ? 1 : 0);
    return 1;
}

// "subst" on the stack: the part it takes is copied into the scratch area (to the heap
// when that is full, which *heap then tells).
int subst_on_stack(value_stack* st, const expr_value* args, expr_value* r, bool* heap) {
    const char* part;
    size_t take;
    if (!subst_part(args, &part, &take)) return 0;
    char* text = static_cast<char*>(stack_copy(st, part, take + 1, heap));
    text[take] = '\0';
    r->type = T_STR;
    r->v = is_zero_value();
    set_ptr(r->v, text);
    return 1;
}

// Carries out the operation of token i, an operator or function of the vocabulary, on its
// operands where they lie on the stack; the result takes the place of the first. With
// direct, a direct operation (polish_direct) is carried out without its handler.
template <bool direct>
[[gnu::always_inline]] inline int apply_operator(const polish_form* form, int i, value_stack* st,
                                                 const expr_env& env) {
    const polish_token& t = form->info[i];
    if (direct && t.direct != PD_NONE && t.direct != PD_SUBST && st->count >= 2) {
        expr_value* a = &st->values[st->count - 2];
        expr_value r;
        if (direct_numbers(t.direct, a, &r)) { // numbers, which own no text
            *a = r;
            st->owned[st->count - 2] = true;
            --st->count;
            return 1;
        }
    }
    const vocab_entry& e = vocab_table[t.row];
    if (e.operands == 0 || st->count < e.operands) return invalid3();
    const int base = st->count - e.operands;
    st->count = base;
    if (st->in_lookup >= base) st->in_lookup = -1; // the operation reads it before any lookup
    const expr_value* args = &st->values[base];
    expr_value result{};
    bool result_owned = true;
    int ok;
    if (direct && t.direct == PD_SUBST) {
        ok = subst_on_stack(st, args, &result, &result_owned);
    } else if (e.handler) {
        ok = e.handler(args, &result);
    } else { // "nxt_rec": its argument is not used
        keep_lookup_text(st);
        ok = next_record(form, i, &result, env);
    }
    for (int k = 0; k < e.operands; ++k)
        if (st->owned[base + k]) expr_value_release(&st->values[base + k]);
    if (!ok) return 0;
    return push_value(st, result, result_owned);
}

// Pushes the value of token i, an operand: a literal, or the value of a name now.
[[gnu::always_inline]] inline int resolve_operand(const polish_form* form, int i, value_stack* st,
                                                  const expr_env& env) {
    const polish_token& t = form->info[i];
    const char* token = form->tokens[i];
    expr_value x{};
    switch (t.kind) {
    case PK_NUMBER:
        x.type = T_DOUBLE;
        set_f64(x.v, t.number);
        return vstack_push_owned(st, x);
    case PK_TEXT: {
        bool heap;
        char* text = static_cast<char*>(stack_copy(st, token + 1, t.part + 1u, &heap));
        text[t.part] = '\0';
        x.type = T_STR;
        set_ptr(x.v, text);
        return push_value(st, x, heap);
    }
    case PK_REFERENCE: {
        keep_lookup_text(st);
        if (!read_form_reference(token, t, &x, env)) return 0;
        if (!push_value(st, x, false)) return 0;
        if (type_is_string(x.type)) st->in_lookup = st->count - 1;
        return 1;
    }
    case PK_NAME: // a variable's text stays as it is while the expression is evaluated
        return vstack_push_borrowed(st, read_variable(token, t, env));
    default: return 0;
    }
}

} // namespace

// ---- reading the tokens of a form ----

namespace {

// A form that is "nxt_rec" of a name and nothing else, as the condition of a loop over
// the records of a group is: the name's value, which "nxt_rec" does not use, is not read.
bool is_step_form(const polish_form* form) {
    return form->count == 2 && form->info[0].kind == PK_NAME &&
           form->info[1].kind == PK_OPERATION && form->info[1].step_reference;
}

// The direct operation (polish_direct) that carries out what handler does, or PD_NONE.
uint8_t direct_of(op_handler handler) {
    static const op_handler handlers[] = {op_or, op_and, op_eq,  op_ne,  op_lt,  op_gt,   op_ge,
                                          op_le, op_add, op_sub, op_mul, op_div, op_subst};
    static_assert(sizeof handlers / sizeof handlers[0] == PD_SUBST);
    for (size_t k = 0; k < sizeof handlers / sizeof handlers[0]; ++k)
        if (handler && handlers[k] == handler) return static_cast<uint8_t>(PD_OR + k);
    return PD_NONE;
}

} // namespace

int polish_direct_numbers(uint8_t op, const expr_value* a, expr_value* r) {
    if (op < PD_OR || op > PD_DIV) return 0;
    return direct_numbers(op, a, r);
}

void polish_prepare(polish_form* form) {
    form->numbers_only = form->count > 1;
    for (int i = 0; i < form->count; ++i) {
        polish_token& t = form->info[i];
        const char* token = form->tokens[i];
        t = polish_token{};
        t.row = static_cast<int8_t>(vocab_row(token));
        if (t.row != VOCAB_OPERAND) {
            const vocab_entry& e = vocab_table[t.row];
            t.kind = e.operands ? PK_OPERATION : PK_NO_OPERATION;
            t.direct = direct_of(e.handler);
            ref_parts parts;
            if (e.operands && !e.handler && i > 0 &&
                split_step_reference(form->tokens[i - 1], &parts)) {
                t.step_reference = true;
                t.part = static_cast<uint8_t>(parts.group_length);
                t.field_start = static_cast<uint8_t>(parts.field_start);
                t.field_length = static_cast<uint8_t>(parts.field_length);
                t.mode = parts.mode;
                t.keys = keys_of_reference(form->tokens[i - 1], t);
            }
        } else if (char_is_operator(token[0])) { // such as "%x" or "!="
            t.kind = PK_NO_OPERATION;
        } else if (token[0] == '"') {
            // The text up to the next quote; anything after it is ignored.
            const char* close = std::strchr(token + 1, '"');
            t.kind = close ? PK_TEXT : PK_FAILING; // the compiler lets no open quote through
            t.part = close ? static_cast<uint8_t>(close - token - 1) : 0;
            if (close && t.part < sizeof t.literal) std::memcpy(t.literal, token + 1, t.part);
        } else if (numeric_token_value(token) != 0.0 || token[0] == '0') {
            t.kind = PK_NUMBER;
            t.number = read_decimal(token);
            set_f64(t.number_bits, t.number);
        } else if (std::strchr(token, ',')) {
            ref_parts parts;
            if (split_reference(token, &parts)) {
                t.kind = PK_REFERENCE;
                t.part = static_cast<uint8_t>(parts.group_length);
                t.field_start = static_cast<uint8_t>(parts.field_start);
                t.field_length = static_cast<uint8_t>(parts.field_length);
                t.mode = parts.mode;
                t.keys = keys_of_reference(token, t);
            } else {
                t.kind = PK_FAILING;
            }
        } else {
            t.kind = PK_NAME;
        }
        const bool number = t.kind == PK_NAME || t.kind == PK_NUMBER ||
                            (t.kind == PK_OPERATION && t.direct >= PD_OR && t.direct <= PD_DIV);
        if (!number) form->numbers_only = false;
    }
    // The shapes numbers_alone takes without a stack: "a b op" and "a b op c d op op".
    auto operand = [form](int i) {
        return form->info[i].kind == PK_NAME || form->info[i].kind == PK_NUMBER;
    };
    form->numbers_shape = NS_ANY;
    if (form->numbers_only && form->count == 3 && operand(0) && operand(1) && !operand(2))
        form->numbers_shape = NS_TRIPLE;
    if (form->numbers_only && form->count == 7 && operand(0) && operand(1) && !operand(2) &&
        operand(3) && operand(4) && !operand(5) && !operand(6))
        form->numbers_shape = NS_TWO_TRIPLES;
    auto test = [form](int i) {
        return form->info[i].direct >= PD_OR && form->info[i].direct <= PD_LE;
    };
    form->tests_only = (form->numbers_shape == NS_TRIPLE && test(2)) ||
                       (form->numbers_shape == NS_TWO_TRIPLES && test(2) && test(5) && test(6));
    form->subst_alone = form->count == 4 && form->info[3].direct == PD_SUBST;
    for (int i = 0; i < 3 && form->subst_alone; ++i)
        if (!operand(i)) form->subst_alone = false;
    // The way to its value, in this order.
    if (is_step_form(form))
        form->path = FP_STEP;
    else if (form->count == 1 && form->info[0].kind != PK_OPERATION &&
             form->info[0].kind != PK_NO_OPERATION)
        form->path = FP_LONE;
    else if (form->subst_alone)
        form->path = FP_SUBST;
    else if (form->numbers_only)
        form->path = FP_NUMBERS;
    else
        form->path = FP_STACK;
    form->ready_generation = 0;
    form->ready_form = nullptr;
    form->ready_doubles = false;
}

// ---- the value stack ----

int vstack_push_owned(value_stack* s, expr_value v) {
    return push_value(s, v, true);
}

int vstack_push_borrowed(value_stack* s, const expr_value& v) {
    return push_value(s, v, false);
}

int vstack_take(value_stack* s, expr_value* v, bool* owned) {
    if (s->count == 0) return 0;
    --s->count;
    if (s->in_lookup == s->count) s->in_lookup = -1; // the taker reads it before any lookup
    *v = s->values[s->count];
    *owned = s->owned[s->count];
    return 1;
}

void vstack_release(value_stack* s) {
    while (s->count > 0) {
        --s->count;
        if (s->owned[s->count]) expr_value_release(&s->values[s->count]);
    }
}

// ---- operands ----

double numeric_token_value(const char* token) {
    if (token[0] == '\0') return 0.0;
    for (const char* p = token; *p; ++p)
        if (!char_is_numeral(*p)) return 0.0;
    return read_decimal(token);
}

// ---- evaluation ----

namespace {

// The value of a form that is a single operand, taken without the value stack. A long
// quoted literal is the caller's own text at once, a short one is the form's.
int lone_operand(const polish_form* form, expr_value* v, bool* own, const expr_env& env) {
    const polish_token& t = form->info[0];
    const char* token = form->tokens[0];
    *v = expr_value{};
    *own = false;
    switch (t.kind) {
    case PK_NUMBER:
        v->type = T_DOUBLE;
        set_f64(v->v, t.number);
        return 1;
    case PK_TEXT:
        v->type = T_STR;
        if (t.part < sizeof t.literal) { // a short one lies in the form
            set_ptr(v->v, t.literal);
        } else {
            set_ptr(v->v, expr_text_copy(token + 1, t.part));
            *own = true;
        }
        return 1;
    case PK_REFERENCE: return read_form_reference(token, t, v, env);
    case PK_NAME: *v = read_variable(token, t, env); return 1;
    default: return 0;
    }
}

// The conversions a script makes most, as convert_copy makes them: a character to its code
// as a DOUBLE, and a text to its first character. 0 for any other.
[[gnu::always_inline]] inline int quick_convert(int16_t requested, const expr_value& v,
                                                expr_value* c) {
    if (requested == T_DOUBLE && v.type == T_CHAR) {
        c->type = T_DOUBLE;
        set_f64(c->v, static_cast<signed char>(val_char(v.v)));
        return 1;
    }
    if (requested == T_CHAR && v.type == T_STR) {
        c->type = T_CHAR;
        c->v = is_zero_value();
        set_char(c->v, static_cast<const char*>(val_ptr(v.v))[0]);
        return 1;
    }
    return 0;
}

// Hands the value of an evaluation to the caller in the type requested. A text the caller
// may not borrow becomes its own: one that lies in the scratch area, which ends with the
// stack, and one about to be converted.
[[gnu::always_inline]] inline int deliver(expr_value v, bool own, bool scratch, int16_t* type,
                                          expr_value* result, bool* owned) {
    const int16_t requested = *type == ANY_TYPE ? v.type : *type;
    if (requested != v.type) { // the converted value has a text of its own, if any
        expr_value c;
        const int converted = quick_convert(requested, v, &c) || convert_copy(requested, v, &c);
        if (own) expr_value_release(&v);
        if (!converted) return 0;
        v = c;
        own = true;
    } else if (!own && type_is_string(v.type) && (!owned || scratch)) {
        own_text(&v);
        own = true;
    }
    *type = requested;
    *result = v;
    if (owned) *owned = own || !type_is_string(v.type);
    return 1;
}

} // namespace

namespace {

const int16_t double_type = T_DOUBLE;
const int16_t int_type = T_INT;
const is_value zero_value{};

// Whether every operand of form lies where its at_type and at_value say: the form was
// made ready (make_ready) at the caller's current generation, as itself.
[[gnu::always_inline]] inline bool operands_ready(const polish_form* form, const expr_env& env) {
    return env.generation && form->ready_generation == *env.generation && form->ready_form == form;
}

// After an evaluation that read its names through the hook: when every name's remembered
// lookup is of the caller's current generation, the operands' places are written down.
// While that generation lasts no name comes to stand for another variable, slots do not
// move and types do not change, so each operand's type and value are read there.
[[gnu::noinline]] void make_ready(const polish_form* form, const expr_env& env) {
    if (!env.variable_cached || !env.generation || expr_plain_evaluation) return;
    const uint64_t now = *env.generation;
    for (int i = 0; i < form->count; ++i) {
        const polish_token& t = form->info[i];
        if (t.kind == PK_NAME && t.variable.generation != now) return;
    }
    bool doubles = true;
    for (int i = 0; i < form->count; ++i) {
        const polish_token& t = form->info[i];
        if (t.kind == PK_NAME) {
            t.at_type = t.variable.type ? t.variable.type : &int_type;
            t.at_value = t.variable.type ? t.variable.value : &zero_value;
            t.at_length = t.variable.type ? t.variable.length : nullptr;
        } else if (t.kind == PK_NUMBER) {
            t.at_type = &double_type;
            t.at_value = &t.number_bits;
        }
        if ((t.kind == PK_NAME || t.kind == PK_NUMBER) && *t.at_type != T_DOUBLE) doubles = false;
    }
    form->ready_doubles = doubles;
    form->ready_generation = now;
    form->ready_form = form;
}

// A number of type t held as a double (exactly, for every numeric type) as a value.
[[gnu::always_inline]] inline expr_value number_value(int16_t t, double x) {
    expr_value v;
    v.type = t;
    v.v = is_zero_value();
    switch (t) {
    case T_INT: set_i16(v.v, static_cast<int16_t>(x)); break;
    case T_LONG: set_i32(v.v, static_cast<int32_t>(x)); break;
    case T_FLOAT: set_f32(v.v, static_cast<float>(x)); break;
    default: set_f64(v.v, x); break;
    }
    return v;
}

// What numbers_alone made of a form.
enum numbers_outcome { NUMBERS_FAILED, NUMBERS_DONE, NUMBERS_NOT_ALONE };

// A form of numbers alone (polish_form::numbers_only) evaluated on a stack of doubles with
// their types, which hold every INT, LONG and FLOAT exactly. The tests and the arithmetic of
// two DOUBLEs are those of direct_numbers; other arithmetic is its handler's, on the same
// numbers. NUMBERS_DONE leaves the value in *v; NUMBERS_FAILED is an operation that
// refused its operands, as on the value stack (without a message); NUMBERS_NOT_ALONE a name
// that stands for no number, and the form is then evaluated on the value stack (which reads
// its names again and changes nothing).
// A number of numbers_alone: a double that holds the value exactly, and its type.
struct held_number {
    double value;
    int16_t type;
};

// The operand of token i (a numeric literal or a name) as a number; false when it is a
// name that stands for no number.
template <bool ready>
[[gnu::always_inline]] inline bool number_operand(const polish_form* form, int i,
                                                  const expr_env& env, held_number* x) {
    const polish_token& t = form->info[i];
    if (ready) { // where the operand lies
        const is_value& value = *t.at_value;
        const int16_t type = *t.at_type;
        x->type = type;
        if (type == T_DOUBLE) { // counters and literals
            x->value = val_f64(value);
            return true;
        }
        switch (type) {
        case T_INT: x->value = val_i16(value); break;
        case T_LONG: x->value = val_i32(value); break;
        case T_FLOAT: x->value = val_f32(value); break;
        default: return false;
        }
        return true;
    }
    if (t.kind == PK_NUMBER) {
        *x = held_number{t.number, T_DOUBLE};
        return true;
    }
    // A remembered lookup of the caller's generation is read in place, as read_variable
    // reads it (numbers_alone is not taken in plain evaluation).
    const expr_var_cache& c = t.variable;
    int16_t type;
    const is_value* value;
    expr_value v;
    if (env.variable_cached && env.generation && c.generation == *env.generation) {
        if (!c.type) {
            *x = held_number{0.0, T_INT};
            return true;
        }
        type = *c.type;
        value = c.value;
    } else {
        v = read_variable(form->tokens[i], t, env);
        type = v.type;
        value = &v.v;
    }
    switch (type) {
    case T_INT: x->value = val_i16(*value); break;
    case T_LONG: x->value = val_i32(*value); break;
    case T_FLOAT: x->value = val_f32(*value); break;
    case T_DOUBLE: x->value = val_f64(*value); break;
    default: return false;
    }
    x->type = type;
    return true;
}

// The operation of token t on l and r, its value left in *l; false when it refuses them.
[[gnu::always_inline]] inline bool number_operation(const polish_token& t, held_number* l,
                                                    const held_number& r) {
    if (t.direct >= PD_ADD) {
        if (l->type != T_DOUBLE || r.type != T_DOUBLE) {
            const expr_value args[2] = {number_value(l->type, l->value),
                                        number_value(r.type, r.value)};
            expr_value x{};
            if (!vocab_table[t.row].handler(args, &x)) return false;
            *l = held_number{number_of(x), x.type};
            return true;
        }
        return direct_arithmetic(t.direct, l->value, r.value, &l->value);
    }
    const bool holds = direct_test(t.direct, l->value, r.value);
    *l = held_number{holds ? 1.0 : 0.0, T_INT};
    return true;
}

// Two operands and the operation after them, at tokens i to i + 2.
template <bool ready>
[[gnu::always_inline]] inline numbers_outcome number_triple(const polish_form* form, int i,
                                                            const expr_env& env, held_number* x) {
    held_number r;
    if (!number_operand<ready>(form, i, env, x) || !number_operand<ready>(form, i + 1, env, &r))
        return NUMBERS_NOT_ALONE;
    return number_operation(form->info[i + 2], x, r) ? NUMBERS_DONE : NUMBERS_FAILED;
}

// A form of numbers alone of any shape, on a stack of held numbers.
template <bool ready>
[[gnu::noinline]] numbers_outcome numbers_any(const polish_form* form, held_number* x,
                                              const expr_env& env) {
    held_number stack[EXPR_POLISH_MAX];
    int n = 0;
    for (int i = 0; i < form->count; ++i) {
        const polish_token& t = form->info[i];
        if (t.kind == PK_NUMBER || t.kind == PK_NAME) {
            if (!number_operand<ready>(form, i, env, &stack[n++])) return NUMBERS_NOT_ALONE;
            continue;
        }
        if (n < 2) return NUMBERS_NOT_ALONE; // the value stack gives its message
        --n;
        if (!number_operation(t, &stack[n - 1], stack[n])) return NUMBERS_FAILED;
    }
    if (n != 1) return NUMBERS_NOT_ALONE;
    *x = stack[0];
    return NUMBERS_DONE;
}

template <bool ready>
[[gnu::always_inline]] inline numbers_outcome numbers_of(const polish_form* form, expr_value* v,
                                                         const expr_env& env) {
    held_number x;
    numbers_outcome outcome;
    if (form->numbers_shape == NS_TRIPLE) {
        outcome = number_triple<ready>(form, 0, env, &x);
    } else if (form->numbers_shape == NS_TWO_TRIPLES) {
        held_number r;
        outcome = number_triple<ready>(form, 0, env, &x);
        if (outcome == NUMBERS_DONE) outcome = number_triple<ready>(form, 3, env, &r);
        if (outcome == NUMBERS_DONE && !number_operation(form->info[6], &x, r))
            outcome = NUMBERS_FAILED;
    } else {
        outcome = numbers_any<ready>(form, &x, env);
    }
    if (outcome == NUMBERS_DONE) *v = number_value(x.type, x.value);
    return outcome;
}

// numbers_of before the form is ready, which it then makes ready if it can.
[[gnu::noinline]] numbers_outcome numbers_unready(const polish_form* form, expr_value* v,
                                                  const expr_env& env) {
    const numbers_outcome outcome = numbers_of<false>(form, v, env);
    make_ready(form, env);
    return outcome;
}

// numbers_of, with the operands read where they lie once the form is ready.
[[gnu::always_inline]] inline numbers_outcome numbers_alone(const polish_form* form, expr_value* v,
                                                            const expr_env& env) {
    if (operands_ready(form, env)) return numbers_of<true>(form, v, env);
    return numbers_unready(form, v, env);
}

// A form that is "subst" of three names or numbers (polish_form::subst_alone), without the
// value stack: its operands need no lookup, and the part is copied only when it is to stay
// a text. Gives 0 when subst refuses its operands, as on the value stack, and delivers its
// value as the value stack does, whose copy in the scratch area the caller could not
// borrow.
[[gnu::always_inline]] inline int subst_alone(const polish_form* form, int16_t* type,
                                              expr_value* result, bool* owned,
                                              const expr_env& env) {
    expr_value a[3];
    for (int i = 0; i < 3; ++i) {
        const polish_token& t = form->info[i];
        if (t.kind == PK_NUMBER) {
            a[i].type = T_DOUBLE;
            set_f64(a[i].v, t.number);
        } else {
            a[i] = read_variable(form->tokens[i], t, env);
        }
    }
    const char* part;
    size_t take;
    if (!subst_part(a, &part, &take)) return 0;
    expr_value v{};
    if (*type == T_CHAR) { // a text's first character, NUL for an empty one
        v.type = T_CHAR;
        set_char(v.v, take ? part[0] : '\0');
        return deliver(v, true, false, type, result, owned);
    }
    v.type = T_STR;
    set_ptr(v.v, expr_text_copy(part, take));
    return deliver(v, true, false, type, result, owned);
}

// Evaluates every token of a form onto the stack; the direct operations with direct. Gives
// 0 when a token fails.
template <bool direct> int run_form(const polish_form* form, value_stack* st, const expr_env& env) {
    for (int i = 0; i < form->count; ++i) {
        int ok;
        switch (form->info[i].kind) {
        case PK_OPERATION: ok = apply_operator<direct>(form, i, st, env); break;
        case PK_NO_OPERATION: ok = invalid3(); break;
        default: ok = resolve_operand(form, i, st, env); break;
        }
        if (!ok) return 0;
    }
    return 1;
}

} // namespace

bool expr_plain_evaluation = false;

namespace {

// The ways to a form's value (polish_form::path), each a function of its own, so that the
// short ones do not carry the frame of the value stack.
[[gnu::always_inline]] inline int step_path(const polish_form* form, int16_t* type,
                                            expr_value* result, bool* owned, const expr_env& env) {
    expr_value v;
    if (!next_record(form, 1, &v, env)) return 0;
    return deliver(v, true, false, type, result, owned);
}

[[gnu::always_inline]] inline int lone_path(const polish_form* form, int16_t* type,
                                            expr_value* result, bool* owned, const expr_env& env) {
    expr_value v;
    bool own;
    if (!lone_operand(form, &v, &own, env)) return 0;
    return deliver(v, own, false, type, result, owned);
}

// -1 when the form is to be evaluated on the value stack after all.
[[gnu::always_inline]] inline int numbers_path(const polish_form* form, int16_t* type,
                                               expr_value* result, bool* owned,
                                               const expr_env& env) {
    expr_value v;
    switch (numbers_alone(form, &v, env)) {
    case NUMBERS_DONE: return deliver(v, true, false, type, result, owned);
    case NUMBERS_FAILED: return 0;
    default: return -1;
    }
}

[[gnu::noinline]] int stack_path(const polish_form* form, int16_t* type, expr_value* result,
                                 bool* owned, const expr_env& env) {
    value_stack st;
    const int ran =
        expr_plain_evaluation ? run_form<false>(form, &st, env) : run_form<true>(form, &st, env);
    if (!ran) {
        vstack_release(&st);
        return 0;
    }
    expr_value v;
    bool own;
    if (st.count != 1 || !vstack_take(&st, &v, &own)) {
        vstack_release(&st);
        return invalid3();
    }
    return deliver(v, own, type_is_string(v.type) && in_scratch(st, v), type, result, owned);
}

} // namespace

int polish_eval(const polish_form* form, int16_t* type, expr_value* result, bool* owned,
                const expr_env& env) {
    if (!expr_plain_evaluation) {
        switch (form->path) {
        case FP_STEP: return step_path(form, type, result, owned, env);
        case FP_LONE: return lone_path(form, type, result, owned, env);
        case FP_SUBST: return subst_alone(form, type, result, owned, env);
        case FP_NUMBERS: {
            const int r = numbers_path(form, type, result, owned, env);
            if (r >= 0) return r;
            break;
        }
        default: break;
        }
    }
    return stack_path(form, type, result, owned, env);
}

namespace {

// The value v stored as an assignment stores it: its bytes that mask keeps.
[[gnu::always_inline]] inline void store_masked(const expr_value& v, uint64_t mask,
                                                is_value* dest) {
    uint64_t bits;
    std::memcpy(&bits, v.v.b, 8);
    bits &= mask;
    std::memcpy(dest->b, &bits, 8);
}

// A value delivered into the type requested, which is no text, and stored: 0 when no
// conversion exists, as deliver refuses it.
[[gnu::always_inline]] inline int store_as(const expr_value& v, int16_t type, uint64_t mask,
                                           is_value* dest) {
    if (v.type == type) {
        store_masked(v, mask, dest);
        return 1;
    }
    expr_value c;
    if (!quick_convert(type, v, &c) && !convert_copy(type, v, &c)) return 0;
    store_masked(c, mask, dest);
    return 1;
}

} // namespace

namespace {

// The ways of polish_assign_in_place, each a function of its own that keeps only what it
// needs in registers.
[[gnu::noinline]] int assign_numbers(const polish_form* form, int16_t type, uint64_t mask,
                                     is_value* dest, const expr_env& env) {
    // Arithmetic of two DOUBLEs into a DOUBLE, as number_operation makes it: "k - 1".
    const polish_token* t = form->info;
    if (type == T_DOUBLE && form->numbers_shape == NS_TRIPLE && t[2].direct >= PD_ADD &&
        operands_ready(form, env) && form->ready_doubles) {
        const double a = val_f64(*t[0].at_value), b = val_f64(*t[1].at_value);
        double x;
        if (!direct_arithmetic(t[2].direct, a, b, &x)) return 0;
        expr_value v;
        v.type = T_DOUBLE;
        v.v = is_zero_value();
        set_f64(v.v, x);
        store_masked(v, mask, dest);
        return 1;
    }
    expr_value v;
    switch (numbers_alone(form, &v, env)) {
    case NUMBERS_DONE: return store_as(v, type, mask, dest);
    case NUMBERS_FAILED: return 0;
    default: return -1;
    }
}

// "subst" into a CHAR: the first character of its part, NUL for an empty one, as
// subst_alone gives it.
[[gnu::noinline]] int assign_subst_char(const polish_form* form, uint64_t mask, is_value* dest,
                                        const expr_env& env) {
    expr_value a[3];
    const int64_t* text_length = nullptr; // the text's length, where its variable keeps it
    const bool ready = operands_ready(form, env);
    const polish_token* t = form->info;
    // A STR variable that keeps its length, and two DOUBLEs: read as they lie.
    if (ready && *t[0].at_type == T_STR && t[0].at_length && *t[1].at_type == T_DOUBLE &&
        *t[2].at_type == T_DOUBLE) {
        double start, length_asked;
        if (!whole_of_double(val_f64(*t[1].at_value), &start) ||
            !whole_of_double(val_f64(*t[2].at_value), &length_asked))
            return 0;
        const char* part;
        size_t take;
        if (!subst_span(static_cast<const char*>(val_ptr(*t[0].at_value)), *t[0].at_length, start,
                        length_asked, &part, &take))
            return 0;
        expr_value v{};
        v.type = T_CHAR;
        set_char(v.v, take ? part[0] : '\0');
        store_masked(v, mask, dest);
        return 1;
    }
    if (ready) {
        for (int i = 0; i < 3; ++i) {
            a[i].type = *form->info[i].at_type;
            a[i].v = *form->info[i].at_value;
        }
        if (form->info[0].kind == PK_NAME) text_length = form->info[0].at_length;
    } else {
        for (int i = 0; i < 3; ++i) {
            const polish_token& t = form->info[i];
            if (t.kind == PK_NUMBER) {
                a[i].type = T_DOUBLE;
                set_f64(a[i].v, t.number);
            } else {
                a[i] = read_variable(form->tokens[i], t, env);
            }
        }
        make_ready(form, env);
    }
    const char* part;
    size_t take;
    if (!subst_part(a, &part, &take, text_length)) return 0;
    expr_value v{};
    v.type = T_CHAR;
    set_char(v.v, take ? part[0] : '\0');
    store_masked(v, mask, dest);
    return 1;
}

// A lone name or numeric literal.
[[gnu::noinline]] int assign_lone(const polish_form* form, int16_t type, uint64_t mask,
                                  is_value* dest, const expr_env& env) {
    const polish_token& t = form->info[0];
    expr_value v{};
    if (t.kind == PK_NAME && operands_ready(form, env)) {
        v.type = *t.at_type;
        v.v = *t.at_value;
    } else if (t.kind == PK_NAME) {
        v = read_variable(form->tokens[0], t, env);
        make_ready(form, env);
    } else if (t.kind == PK_NUMBER) {
        v.type = T_DOUBLE;
        set_f64(v.v, t.number);
    } else {
        return -1;
    }
    return store_as(v, type, mask, dest);
}

} // namespace

int polish_assign_in_place(const polish_form* form, int16_t type, uint64_t mask, is_value* dest,
                           const expr_env& env) {
    if (expr_plain_evaluation || type == ANY_TYPE) return -1;
    switch (form->path) {
    case FP_NUMBERS: return assign_numbers(form, type, mask, dest, env);
    case FP_SUBST: return type == T_CHAR ? assign_subst_char(form, mask, dest, env) : -1;
    case FP_LONE: return assign_lone(form, type, mask, dest, env);
    default: return -1;
    }
}

namespace {

// An operand of a ready form as a double, as number_operand reads it; false when it is no
// number.
[[gnu::always_inline]] inline bool test_operand(const polish_token& t, double* x) {
    const int16_t type = *t.at_type;
    const is_value& v = *t.at_value;
    switch (type) {
    case T_DOUBLE: *x = val_f64(v); return true;
    case T_INT: *x = val_i16(v); return true;
    case T_LONG: *x = val_i32(v); return true;
    case T_FLOAT: *x = val_f32(v); return true;
    default: return false;
    }
}

// The test op (PD_OR to PD_LE) of a and b, as number_operation makes it.
[[gnu::always_inline]] inline bool test_holds(uint8_t op, double a, double b) {
    switch (op) {
    case PD_OR: return a != 0.0 || b != 0.0;
    case PD_AND: return a != 0.0 && b != 0.0;
    case PD_EQ: return a == b;
    case PD_NE: return a != b;
    case PD_LT: return a < b;
    case PD_GT: return a > b;
    case PD_GE: return a >= b;
    default: return a <= b;
    }
}

} // namespace

bool polish_tests_in_place(const polish_form* form) {
    return form->path == FP_NUMBERS;
}

int polish_test_in_place(const polish_form* form, const expr_env& env) {
    if (expr_plain_evaluation || form->path != FP_NUMBERS) return -1;
    // Tests alone, whose value is INT 0 or 1 once every operand is a number, which it
    // reads where it lies.
    if (form->tests_only && operands_ready(form, env)) {
        const polish_token* t = form->info;
        if (form->ready_doubles) { // read as they lie
            const bool x =
                test_holds(t[2].direct, val_f64(*t[0].at_value), val_f64(*t[1].at_value));
            if (form->numbers_shape == NS_TRIPLE) return x ? 1 : 0;
            const bool y =
                test_holds(t[5].direct, val_f64(*t[3].at_value), val_f64(*t[4].at_value));
            return test_holds(t[6].direct, x ? 1.0 : 0.0, y ? 1.0 : 0.0) ? 1 : 0;
        }
        double a, b;
        if (!test_operand(t[0], &a) || !test_operand(t[1], &b)) return -1;
        const bool x = test_holds(t[2].direct, a, b);
        if (form->numbers_shape == NS_TRIPLE) return x ? 1 : 0;
        if (!test_operand(t[3], &a) || !test_operand(t[4], &b)) return -1;
        const bool y = test_holds(t[5].direct, a, b);
        return test_holds(t[6].direct, x ? 1.0 : 0.0, y ? 1.0 : 0.0) ? 1 : 0;
    }
    expr_value v;
    if (numbers_alone(form, &v, env) != NUMBERS_DONE || v.type != T_INT) return -1;
    return val_i16(v.v) == 1 ? 1 : 0;
}

namespace {

// Compiles the n characters of text (at most EXPR_TEXT_MAX) into a prepared form. Gives 0
// after the compiler's message.
int compile_text(const char* text, size_t n, polish_form* form) {
    char closed[EXPR_TEXT_MAX + 2]; // the text, its closing ")" and the NUL
    std::memcpy(closed, text, n);
    closed[n] = ')';
    closed[n + 1] = '\0';
    if (!polish_compile(closed, form)) return 0;
    polish_prepare(form);
    return 1;
}

} // namespace

int eval_expression(int16_t* type, expr_value* result, const char* text, const expr_env& env) {
    const size_t n = std::strlen(text);
    if (n > EXPR_TEXT_MAX) {
        con_print("Invalid expression2");
        return 0;
    }
    // Compiled afresh at every call; a caller that evaluates one text again and again keeps
    // its form with eval_expression_kept.
    polish_form fresh{};
    if (!compile_text(text, n, &fresh)) return 0;
    return polish_eval(&fresh, type, result, nullptr, env);
}

namespace {

// The first evaluation of a kept text, which compiles it.
[[gnu::noinline]] int eval_and_keep(int16_t* type, expr_value* result, bool* owned,
                                    const char* text, polish_form** kept, const expr_env& env) {
    const size_t n = std::strlen(text);
    if (n > EXPR_TEXT_MAX) {
        con_print("Invalid expression2");
        return 0;
    }
    polish_form fresh{};
    if (!compile_text(text, n, &fresh)) return 0;
    // Without memory for a copy the form is compiled again next time, which shows nothing.
    *kept = static_cast<polish_form*>(std::malloc(sizeof fresh));
    if (*kept) {
        std::memcpy(*kept, &fresh, sizeof fresh);
        return polish_eval(*kept, type, result, owned, env);
    }
    // A text may not be borrowed from a form that ends here.
    if (owned) *owned = true;
    return polish_eval(&fresh, type, result, nullptr, env);
}

} // namespace

int eval_expression_kept(int16_t* type, expr_value* result, bool* owned, const char* text,
                         polish_form** kept, const expr_env& env) {
    if (expr_plain_evaluation) {
        eval_kept_release(kept);
        if (owned) *owned = true;
        return eval_expression(type, result, text, env);
    }
    if (*kept) return polish_eval(*kept, type, result, owned, env);
    return eval_and_keep(type, result, owned, text, kept, env);
}

void eval_kept_release(polish_form** kept) {
    std::free(*kept);
    *kept = nullptr;
}
