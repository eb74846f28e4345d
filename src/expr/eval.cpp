// The expression evaluator: eval_expression, the value stack and the operands.

#include "expr/eval.h"

#include <cstdlib>
#include <cstring>

#include "expr/operators.h"
#include "expr/vocab.h"
#include "platform/console.h"
#include "script/script.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at the start of s (digits, a point and digits), up to the first
// character that cannot continue it; 0.0 when there is none. There is no sign, no
// exponent and no other notation.
double read_decimal(const char* s) {
    size_t n = 0;
    bool digits = false;
    while (is_digit(s[n]))
        ++n, digits = true;
    if (s[n] == '.') {
        ++n;
        while (is_digit(s[n]))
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

// The mode of a field reference: leading blanks, an optional sign and digits (0 when
// there are none). A number beyond 16 bits is no mode (-1, which finds nothing).
int16_t read_mode(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long m = 0;
    for (; is_digit(*s); ++s) {
        m = m * 10 + (*s - '0');
        if (m > 32767) return -1;
    }
    return static_cast<int16_t>(negative ? -m : m);
}

// group,field,mode read through get_item from the current input storage.
int resolve_field_reference(const char* token, expr_value* v) {
    const char* c1 = std::strchr(token, ',');
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    if (!c2) return 0;
    const size_t glen = static_cast<size_t>(c1 - token);
    const size_t flen = static_cast<size_t>(c2 - c1 - 1);
    if (glen > EXPR_REF_NAME_MAX || flen > EXPR_REF_NAME_MAX) return 0;
    char group[EXPR_REF_NAME_MAX + 1];
    // get_item copies an item's name (12 bytes) into the field in mode 2.
    char field[EXPR_REF_NAME_MAX + 1 + 12];
    std::memcpy(group, token, glen);
    group[glen] = '\0';
    std::memcpy(field, c1 + 1, flen);
    field[flen] = '\0';
    const int16_t mode = read_mode(c2 + 1);
    if (mode == 1) field[0] = '\0';
    if (current_input < 0 || current_input > IS_OUTPUT_SLOT) return 0;

    int16_t type = 0; // stays 0 when get_item delivers no item
    is_value value = is_zero_value();
    if (get_item(mode, &is_slots[current_input], group, field, &type, &value) != 1) return 0;
    expr_value r{};
    switch (type) {
    case 0: // a field missing from its record (after the lookup's warning), or a record
            // reached: no item of its own
        *v = int_zero();
        return 1;
    case T_INT:
    case T_LONG:
    case T_FLOAT:
    case T_DOUBLE:
    case T_CHAR:
        r.type = type;
        r.v = value;
        break;
    case T_STR:
    case -T_STR: // the lookup delivers a 16-bit length, then the text
        r.type = T_STR;
        set_ptr(r.v, static_cast<const uint8_t*>(val_ptr(value)) + 2);
        break;
    case T_BSTR:
        r.type = T_BSTR;
        set_ptr(r.v, val_ptr(value));
        break;
    default: // group markers, links, fields read without conversion: no value
        return 0;
    }
    *v = r;
    return 1;
}

bool is_operator_token(const char* token) {
    return (token[0] != '\0' && std::strchr("!%~*/+-^|&><=", token[0]) != nullptr) ||
           is_function_name(token);
}

int invalid3() {
    con_print("Invalid expression3");
    return 0;
}

// "nxt_rec": the token before it, the group name as written, moves the current input
// storage to that group's next record. INT 1 when a record was reached.
int next_record(const char* group, expr_value* r) {
    char ref[EXPR_TOKEN_MAX + 4];
    std::strcpy(ref, group);
    std::strcat(ref, ",,1");
    expr_value ignored;
    if (!resolve_field_reference(ref, &ignored)) return 0;
    *r = int_zero();
    set_i16(r->v, 1);
    return 1;
}

// Carries out the operation of an operator token.
int apply_operator(const polish_form* form, int i, value_stack* st) {
    const vocab_entry* e = vocab_find(form->tokens[i]);
    if (!e || e->operands == 0) return invalid3();
    if (st->count < e->operands) return invalid3();
    expr_value args[3];
    for (int k = e->operands - 1; k >= 0; --k)
        vstack_pop(st, &args[k]);
    expr_value result{};
    int ok;
    if (e->handler)
        ok = e->handler(args, &result);
    else // "nxt_rec": its argument is not used
        ok = next_record(form->tokens[i - 1], &result);
    for (int k = 0; k < e->operands; ++k)
        expr_value_release(&args[k]);
    if (!ok) return 0;
    return vstack_push_owned(st, result);
}

// Pushes the value of an operand token: a literal, or a name.
int push_operand(const char* token, value_stack* st) {
    const double v = numeric_token_value(token);
    expr_value x{};
    if (token[0] == '"') {
        const char* close = std::strchr(token + 1, '"');
        if (!close) return 0; // the compiler lets no such token through
        x.type = T_STR;
        set_ptr(x.v, expr_text_copy(token + 1, static_cast<size_t>(close - token - 1)));
        return vstack_push_owned(st, x);
    }
    if (v != 0.0 || token[0] == '0') {
        x.type = T_DOUBLE;
        set_f64(x.v, v != 0.0 ? v : read_decimal(token));
        return vstack_push_owned(st, x);
    }
    if (!resolve_operand(token, &x)) return 0;
    return vstack_push(st, x);
}

} // namespace

// ---- the value stack ----

int vstack_push(value_stack* s, const expr_value& v) {
    expr_value c = v;
    if (v.type == T_STR) {
        const char* t = static_cast<const char*>(val_ptr(v.v));
        set_ptr(c.v, expr_text_copy(t, std::strlen(t)));
    } else if (v.type == T_BSTR) {
        set_ptr(c.v, expr_counted_copy(static_cast<const uint8_t*>(val_ptr(v.v))));
    }
    return vstack_push_owned(s, c);
}

int vstack_push_owned(value_stack* s, expr_value v) {
    if (s->count == static_cast<int>(sizeof s->values / sizeof s->values[0])) {
        expr_value_release(&v);
        return 0;
    }
    s->values[s->count++] = v;
    return 1;
}

int vstack_pop(value_stack* s, expr_value* v) {
    if (s->count == 0) return 0;
    *v = s->values[--s->count];
    return 1;
}

void vstack_release(value_stack* s) {
    while (s->count > 0)
        expr_value_release(&s->values[--s->count]);
}

// ---- operands ----

double numeric_token_value(const char* token) {
    if (token[0] == '\0') return 0.0;
    for (const char* p = token; *p; ++p)
        if (!is_digit(*p) && *p != '.') return 0.0;
    return read_decimal(token);
}

int resolve_operand(const char* token, expr_value* v) {
    if (std::strchr(token, ',')) return resolve_field_reference(token, v);
    const int k = find_script_var(token, script_var_count);
    if (k == 0) { // no such variable: the evaluation goes on with INT 0
        *v = int_zero();
        return 1;
    }
    const script_var& var = script_vars[k - 1];
    expr_value r{};
    r.type = var.type;
    r.v = var.value;
    *v = r;
    return 1;
}

// ---- evaluation ----

int polish_eval(const polish_form* form, int16_t* type, expr_value* result) {
    value_stack st;
    st.count = 0;
    for (int i = 0; i < form->count; ++i) {
        const char* token = form->tokens[i];
        const int ok =
            is_operator_token(token) ? apply_operator(form, i, &st) : push_operand(token, &st);
        if (!ok) {
            vstack_release(&st);
            return 0;
        }
    }
    expr_value v;
    if (st.count != 1 || !vstack_pop(&st, &v)) {
        vstack_release(&st);
        return invalid3();
    }
    const int16_t requested = *type == ANY_TYPE ? v.type : *type;
    if (!convert_value(requested, &v)) {
        expr_value_release(&v);
        return 0;
    }
    *type = requested;
    *result = v;
    return 1;
}

int eval_expression(int16_t* type, expr_value* result, const char* text) {
    const size_t n = std::strlen(text);
    if (n > EXPR_TEXT_MAX) {
        con_print("Invalid expression2");
        return 0;
    }
    char closed[EXPR_TEXT_MAX + 2];
    std::memcpy(closed, text, n);
    closed[n] = ')';
    closed[n + 1] = '\0';
    polish_form form;
    if (!polish_compile(closed, &form)) return 0;
    return polish_eval(&form, type, result);
}
