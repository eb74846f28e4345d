// Forms kept by their caller (eval_expression_kept): the same results as compiling afresh,
// every failure repeated, and a borrowed text only where it outlasts the call.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "expr/operators.h"
#include "expr/vocab.h"
#include "expr_fixture.h"
#include "storage/counted.h"

namespace {

// Records R with the texts NAME and NOTE (a second text, to overwrite the first in the
// lookup buffer) and the number X.
class KeptTest : public ExprTest {
  protected:
    polish_form* form = nullptr;
    is_value last{}; // the value of the last evaluation

    KeptTest() {
        for (int r = 1; r <= 2; ++r) {
            add("R", T_SGROUP, is_zero_value());
            std::string name = "name" + std::to_string(r);
            is_value v{};
            set_ptr(v, name.c_str());
            add("NAME", T_STR, v);
            set_ptr(v, "zz");
            add("NOTE", T_STR, v);
            set_i16(v, static_cast<int16_t>(r));
            add("X", T_INT, v);
            add("R", T_EGROUP, is_zero_value());
        }
        add("END IS", T_IS_END, is_zero_value());
        is_rewind(&is_slots[0]);
    }
    ~KeptTest() override { eval_kept_release(&form); }

    static void add(const char* name, int16_t type, is_value v) {
        is_add_item(name, type, v, &is_slots[0]);
    }

    struct Kept {
        int ok;
        int16_t type;
        bool owned;
        const char* text; // a STR result's text as delivered
        std::string output;
    };
    // Evaluates text through the kept form of this test; a text the caller owns is
    // checked and freed by the next call's caller through release().
    Kept eval_kept(const char* text, int16_t type = ANY_TYPE, bool borrow = true) {
        Kept k{};
        k.type = type;
        expr_value r{};
        run.output();
        k.owned = true;
        k.ok = eval_expression_kept(&k.type, &r, borrow ? &k.owned : nullptr, text, &form, env);
        k.output = run.output();
        if (k.ok && k.type == T_STR) k.text = static_cast<const char*>(val_ptr(r.v));
        last = r.v;
        return k;
    }
    // The value of a number (or of anything without a text), which must succeed.
    is_value eval_kept_value(const char* text, int16_t type = ANY_TYPE) {
        Kept k = eval_kept(text, type);
        EXPECT_EQ(k.ok, 1) << text << ": " << k.output;
        return last;
    }
    static std::string take(const Kept& k) {
        std::string s = k.text ? k.text : "";
        if (k.owned && k.text) std::free(const_cast<char*>(k.text));
        return s;
    }
};

TEST_F(KeptTest, FailuresAreRepeatedAndNothingIsKeptOfThem) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"1 +", "Invalid expression2"},
        {"(1", "Invalid expression2"},
        {std::string(79, '1'), "Invalid expression2"},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            Kept k = eval_kept(c.text.c_str());
            EXPECT_EQ(k.ok, 0) << c.text;
            EXPECT_EQ(k.output, c.message) << c.text << " round " << round;
            EXPECT_EQ(form, nullptr) << c.text;
        }
    }
    // A token taken for an operator that names none compiles, and fails in every
    // evaluation of the kept form.
    for (int round = 0; round < 2; ++round) {
        Kept k = eval_kept("%x");
        EXPECT_EQ(k.ok, 0);
        EXPECT_EQ(k.output, "Invalid expression3");
        EXPECT_NE(form, nullptr);
    }
}

TEST_F(KeptTest, KeptFormReadsNamesAndFieldsAsTheyAreNow) {
    var_int("n", 1);
    EXPECT_EQ(val_f64(eval_kept_value("n * 10 + R,X,0")), 11.0);
    ASSERT_NE(form, nullptr);
    set_i16(vars[0].value.v, 4);
    eval("R,,1"); // the second record
    EXPECT_EQ(val_f64(eval_kept_value("n * 10 + R,X,0")), 42.0);
}

TEST_F(KeptTest, TextsAreBorrowedOnlyWhereTheyOutlastTheCall) {
    var_str("s", "var");
    const struct {
        const char* text;
        int16_t type;
        const char* want;
        bool borrowed;
    } cases[] = {
        {"R,NAME,0", ANY_TYPE, "name1", true}, // the lookup buffer, until the next lookup
        {"R,NAME,0", T_STR, "name1", true},
        {"s", T_STR, "var", true},          // the variable's own text
        {"\"lit\"", ANY_TYPE, "lit", true}, // a short literal lies in the kept form
        {"\"\"", T_STR, "", true},
        {"\"literal\"", ANY_TYPE, "literal", true},    // up to 7 characters
        {"\"literals\"", ANY_TYPE, "literals", false}, // a longer one is copied
        {"R,NAME,0 + s", ANY_TYPE, "name1var", false},
        // The first text is kept apart before the second lookup overwrites the buffer.
        {"R,NAME,0 + R,NOTE,0", ANY_TYPE, "name1zz", false},
        {"R,NOTE,0 == R,NAME,0", T_INT, nullptr, false},
    };
    for (const auto& c : cases) {
        eval_kept_release(&form);
        for (int round = 0; round < 2; ++round) {
            Kept k = eval_kept(c.text, c.type);
            ASSERT_EQ(k.ok, 1) << c.text;
            if (!c.want) continue;
            EXPECT_EQ(k.owned, !c.borrowed) << c.text;
            EXPECT_EQ(take(k), c.want) << c.text;
        }
    }
    // Without room for a borrowed text, and for a text converted, the caller owns it.
    for (const char* text : {"R,NAME,0", "s"}) {
        eval_kept_release(&form);
        Kept k = eval_kept(text, T_STR, false);
        ASSERT_EQ(k.ok, 1);
        char* t = const_cast<char*>(k.text);
        t[0] = 'X'; // the caller's own copy
        std::free(t);
    }
    EXPECT_EQ(eval("s").text, "var");
    eval_kept_release(&form);
    int16_t type = T_BSTR;
    expr_value r{};
    bool owned = false;
    ASSERT_EQ(eval_expression_kept(&type, &r, &owned, "R,NAME,0", &form, env), 1);
    EXPECT_TRUE(owned);
    std::free(const_cast<void*>(val_ptr(r.v)));
}

TEST_F(KeptTest, NxtRecReadsTheReferenceItsGroupTokenMakes) {
    // "nxt_rec" looks up the token before it with ",,1" appended, whatever that token is:
    // "R,X" makes R,X,,1, a mode 0 lookup of a field without a group of its own, which
    // fails and moves nothing.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(eval_kept("nxt_rec(R,X)", T_INT).ok, 0);
        EXPECT_EQ(as_int(eval("R,X,0", T_INT)), 1);
    }
    eval_kept_release(&form);
    // The lookups before have reached the first record, so the first step reaches the
    // second, and the next one finds none.
    EXPECT_EQ(val_i16(eval_kept_value("nxt_rec(R)", T_INT)), 1);
    EXPECT_EQ(as_int(eval("R,X,0", T_INT)), 2);
    EXPECT_EQ(eval_kept("nxt_rec(R)", T_INT).ok, 0);
    EXPECT_EQ(as_int(eval("R,X,0", T_INT)), 2);
    eval_kept_release(&form);
    // A group name too long for a reference fails as well.
    EXPECT_EQ(eval_kept("nxt_rec(GGGGGGGGGGGGGGGGGGGG)", T_INT).ok, 0);
}

// A caller that remembers lookups gets every reference of a kept form through its cached
// hook, each token with its own memory, kept from one evaluation to the next; a form that
// is one name too. Plain evaluation asks the plain hook by name at every reference.
struct CountingVars {
    int plain = 0, cached = 0, renewed = 0;
    uint64_t generation = 1;
    static bool value_of(const char* name, expr_value* value) {
        if (strcasecmp(name, "a") != 0 && strcasecmp(name, "b") != 0) return false;
        value->type = T_INT;
        value->v = is_zero_value();
        set_i16(value->v, static_cast<int16_t>(strcasecmp(name, "a") == 0 ? 3 : 5));
        return true;
    }
    static bool by_name(void* context, const char* name, expr_value* value) {
        ++static_cast<CountingVars*>(context)->plain;
        return value_of(name, value);
    }
    static bool remembered(void* context, const char* name, expr_var_cache* cache,
                           expr_value* value) {
        auto* self = static_cast<CountingVars*>(context);
        ++self->cached;
        if (cache->generation != self->generation) {
            ++self->renewed;
            cache->generation = self->generation;
        }
        return value_of(name, value);
    }
    static is_slot* no_input(void*) { return nullptr; }
};

TEST(KeptVariables, EachReferenceOfAKeptFormRemembersItsOwnLookup) {
    StorageRun run;
    for (const char* text : {"a + b * A + z", "a"}) {
        CountingVars vars;
        const expr_env env{CountingVars::by_name, CountingVars::no_input, &vars,
                           CountingVars::remembered};
        const int refs = text[1] ? 4 : 1;
        polish_form* form = nullptr;
        for (int round = 0; round < 3; ++round) {
            int16_t type = ANY_TYPE;
            expr_value r{};
            ASSERT_EQ(eval_expression_kept(&type, &r, nullptr, text, &form, env), 1) << text;
            EXPECT_EQ(convert_value(T_DOUBLE, &r), 1);
            EXPECT_EQ(val_f64(r.v), text[1] ? 18.0 : 3.0) << text;
        }
        EXPECT_EQ(vars.cached, 3 * refs) << text;
        EXPECT_EQ(vars.renewed, refs) << text; // a 0 remembered for "z" too
        EXPECT_EQ(vars.plain, 0) << text;
        vars.generation = 2; // the caller's table changed: every token looks up again
        int16_t type = ANY_TYPE;
        expr_value r{};
        EXPECT_EQ(eval_expression_kept(&type, &r, nullptr, text, &form, env), 1);
        EXPECT_EQ(vars.renewed, 2 * refs) << text;
        expr_plain_evaluation = true;
        EXPECT_EQ(eval_expression_kept(&type, &r, nullptr, text, &form, env), 1);
        expr_plain_evaluation = false;
        EXPECT_EQ(vars.plain, refs) << text;
        EXPECT_EQ(vars.cached, 4 * refs) << text;
        eval_kept_release(&form);
    }
}

// A value of every type, the numbers among them near the edges: zeros of both signs, NaN,
// infinities, values past 32 bits, fractions.
expr_value random_value(std::mt19937& rng, std::vector<std::string>& texts) {
    static const int16_t types[] = {T_INT,    T_LONG, T_FLOAT, T_DOUBLE,
                                    T_DOUBLE, T_CHAR, T_STR,   T_BSTR};
    static const double numbers[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     -2.75,
                                     32767.0,
                                     -32768.0,
                                     65537.0,
                                     3e9,
                                     -1e300,
                                     std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     7.0};
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    expr_value v{};
    v.type = types[pick(8)];
    const double x = numbers[pick(14)];
    switch (v.type) {
    case T_INT: set_i16(v.v, static_cast<int16_t>(pick(65536) - 32768)); break;
    case T_LONG: set_i32(v.v, pick(2) ? static_cast<int32_t>(rng()) : pick(7) - 3); break;
    case T_FLOAT: set_f32(v.v, static_cast<float>(x)); break;
    case T_DOUBLE: set_f64(v.v, pick(3) ? x : pick(9) - 4.0); break;
    case T_CHAR: set_char(v.v, static_cast<char>(pick(256))); break;
    default:
        texts.push_back(v.type == T_STR ? "ab"
                                        : std::string("\x02\x00"
                                                      "ab",
                                                      4));
        set_ptr(v.v, texts.back().data());
        break;
    }
    return v;
}

// The tests and the arithmetic carried out on the value stack give what their handlers
// give, bit for bit, for every pair of operands they take; they take two DOUBLEs.
TEST(DirectOperations, GiveWhatTheirHandlersGive) {
    const op_handler handlers[] = {op_or, op_and, op_eq,  op_ne,  op_lt,  op_gt,
                                   op_ge, op_le,  op_add, op_sub, op_mul, op_div};
    std::mt19937 rng(20270105);
    std::vector<std::string> texts;
    texts.reserve(40000);
    int taken = 0, declined = 0;
    for (int k = 0; k < 20000; ++k) {
        texts.clear();
        const expr_value a[2] = {random_value(rng, texts), random_value(rng, texts)};
        for (uint8_t op = PD_OR; op <= PD_DIV; ++op) {
            expr_value direct, handled{};
            if (!polish_direct_numbers(op, a, &direct)) {
                ++declined;
                continue;
            }
            ++taken;
            ASSERT_EQ(handlers[op - PD_OR](a, &handled), 1) << int{op};
            EXPECT_EQ(direct.type, handled.type) << int{op};
            EXPECT_EQ(std::memcmp(direct.v.b, handled.v.b, 8), 0)
                << int{op} << " " << a[0].type << " " << a[1].type;
        }
        expr_value doubles[2]{};
        doubles[0].type = doubles[1].type = T_DOUBLE;
        set_f64(doubles[0].v, k * 0.25);
        set_f64(doubles[1].v, 3.0 - k);
        expr_value r;
        EXPECT_EQ(polish_direct_numbers(PD_ADD, doubles, &r), 1);
        EXPECT_EQ(polish_direct_numbers(PD_SUBST, doubles, &r), 0);
    }
    EXPECT_GT(taken, 20000);
    EXPECT_GT(declined, 20000);
}

// A caller that remembers lookups and gives the generation of its table: the variables of
// the fixture, whose values do not move once they are all made.
// The hooks share the fixture's context, so the caller is found through remembering.
struct RememberingVars {
    const std::vector<TestVar>* vars;
    uint64_t generation = 1;
    static RememberingVars* remembering;
    static bool remembered(void*, const char* name, expr_var_cache* cache, expr_value* value) {
        RememberingVars* self = remembering;
        cache->generation = self->generation;
        cache->slot = 0;
        cache->type = nullptr;
        cache->value = nullptr;
        for (size_t k = 0; k < self->vars->size(); ++k) {
            const TestVar& v = (*self->vars)[k];
            if (strcasecmp(v.name.c_str(), name) != 0) continue;
            cache->slot = static_cast<int32_t>(k + 1);
            cache->type = &v.value.type;
            cache->value = &v.value.v;
            *value = v.value;
            return true;
        }
        return false;
    }
};
RememberingVars* RememberingVars::remembering = nullptr;

// Random expressions over variables and fields of every type, literals, texts long enough
// to fill the stack's scratch area and "subst" of them, each evaluated into every type
// through a kept form (with its lone operands, its operations on the stack and its names
// read through their remembered addresses) and by plain evaluation, give the same result,
// type, value, text and console, evaluation after evaluation.
TEST_F(KeptTest, RandomExpressionsGiveWhatPlainEvaluationGives) {
    const std::string long_text(300, 'q');
    var_int("i", -7);
    var_long("l", 100000);
    var_float("f", 2.5f);
    var_double("d", 20.0);
    var_double("z", 0.0);
    var_char("c", ' ');
    var_str("s", "abc  ");
    var_str("t", long_text.c_str());
    var_bstr("b", std::string("x\0y", 3));
    var_char("nul", '\0');
    var_char("e", '\xe9'); // a code above 127, negative as a signed char
    RememberingVars remembering{&vars};
    RememberingVars::remembering = &remembering;
    const expr_env cached_env{find_var, input_of, this, RememberingVars::remembered,
                              &remembering.generation};
    std::mt19937 rng(20270106);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char* const atoms[] = {"i",        "l",
                                        "f",        "d",
                                        "z",        "c",
                                        "s",        "t",
                                        "b",        "nul",
                                        "1",        "0",
                                        "2.5",      "20",
                                        "-1",       "\"ab\"",
                                        "R,X,0",    "R,NAME,0",
                                        "R,Y,0",    "w",
                                        "32",       "\"abcdefghi\"",
                                        "R,NOTE,0", "1000000",
                                        "e"};
    static const char* const ops[] = {" + ", " - ",  " * ",  " / ",  " == ", " <> ",    " < ",
                                      " > ", " >= ", " <= ", " && ", " || ", " stsub ", " ^ "};
    // Half of the expressions are of numbers alone: names of numbers (and one of none),
    // numeric literals and the tests and arithmetic.
    static const char* const numbers[] = {"i", "l", "f", "d", "z", "1", "0", "2.5", "20", "w"};
    bool numeric = false;
    auto atom = [&] { return std::string(numeric ? numbers[pick(0, 9)] : atoms[pick(0, 24)]); };
    std::function<std::string(int)> expr = [&](int depth) -> std::string {
        switch (depth > 2 ? 0 : pick(0, 7)) {
        case 0:
        case 1: return atom();
        case 2:
        case 3: return expr(depth + 1) + ops[pick(0, 13)] + expr(depth + 1);
        case 4: return "subst(" + atom() + " " + atom() + " " + atom() + ")";
        case 5: return "subst(t " + std::to_string(pick(0, 302)) + " " + atom() + ")";
        case 6: return "(" + expr(depth + 1) + ")";
        default: return std::string(pick(0, 1) ? "abs" : "!") + "(" + expr(depth + 1) + ")";
        }
    };
    static const int16_t requests[] = {ANY_TYPE, T_INT,  T_LONG, T_FLOAT,
                                       T_DOUBLE, T_CHAR, T_STR,  T_BSTR};
    struct Seen {
        int ok;
        int16_t type;
        std::string bytes; // the value's bytes, or a text's text
        std::string output;
    };
    auto seen = [&](int ok, int16_t type, const expr_value& r, bool owned) {
        Seen x{ok, type, "", run.output()};
        if (!ok) return x;
        if (type == T_STR) {
            x.bytes = static_cast<const char*>(val_ptr(r.v));
        } else if (type == T_BSTR) {
            const void* p = val_ptr(r.v);
            x.bytes.assign(reinterpret_cast<const char*>(counted_bytes(p)), counted_len(p));
        } else {
            x.bytes.assign(reinterpret_cast<const char*>(r.v.b), 8);
        }
        if (owned && type_is_string(type)) std::free(const_cast<void*>(val_ptr(r.v)));
        return x;
    };
    int succeeded = 0, failed = 0;
    for (int k = 0; k < 6000; ++k) {
        numeric = k % 2 == 1;
        const std::string text = expr(0);
        eval_kept_release(&form);
        for (int round = 0; round < 3; ++round) {
            const int16_t request = requests[pick(0, 7)];
            const bool borrow = pick(0, 1);
            const expr_env& e = round == 1 ? env : cached_env;
            is_rewind(&is_slots[0]);
            run.output();
            int16_t type = request;
            expr_value r{};
            bool owned = true;
            int ok =
                eval_expression_kept(&type, &r, borrow ? &owned : nullptr, text.c_str(), &form, e);
            const Seen kept = seen(ok, type, r, !borrow || owned);
            is_rewind(&is_slots[0]);
            expr_plain_evaluation = true;
            type = request;
            r = expr_value{};
            owned = true;
            polish_form* none = nullptr;
            ok = eval_expression_kept(&type, &r, &owned, text.c_str(), &none, e);
            expr_plain_evaluation = false;
            const Seen plain = seen(ok, type, r, owned);
            EXPECT_EQ(kept.ok, plain.ok) << text << " as " << request;
            EXPECT_EQ(kept.type, plain.type) << text << " as " << request;
            EXPECT_EQ(kept.bytes, plain.bytes) << text << " as " << request;
            EXPECT_EQ(kept.output, plain.output) << text << " as " << request;
            succeeded += kept.ok;
            failed += !kept.ok;
        }
        // The table changes: every remembered lookup is made again.
        ++remembering.generation;
    }
    EXPECT_GT(succeeded, 4000);
    EXPECT_GT(failed, 4000);
}

// A name that stands for no variable is INT 0, read through its remembered lookup as well as
// by name, once a kept form's operands are read where they lie too: the same type and bytes
// as plain evaluation, in arithmetic (whose type it decides), tests and "subst".
TEST_F(KeptTest, ANameOfNoVariableIsIntZeroInEveryWay) {
    var_int("i", 3);
    var_double("d", 2.0);
    var_str("s", "abc");
    RememberingVars remembering{&vars};
    RememberingVars::remembering = &remembering;
    const expr_env cached_env{find_var, input_of, this, RememberingVars::remembered,
                              &remembering.generation};
    static const char* const cases[] = {"w * i",        "w * w",  "i - w",
                                        "w + d",        "w == 0", "w < i && w == 0",
                                        "subst(s w 1)", "w",      "subst(s i w)"};
    for (const char* text : cases) {
        eval_kept_release(&form);
        for (int round = 0; round < 3; ++round) {
            int16_t type = ANY_TYPE;
            expr_value r{};
            const int ok = eval_expression_kept(&type, &r, nullptr, text, &form, cached_env);
            expr_plain_evaluation = true;
            int16_t plain_type = ANY_TYPE;
            expr_value p{};
            const int plain_ok = eval_expression(&plain_type, &p, text, env);
            expr_plain_evaluation = false;
            ASSERT_EQ(ok, plain_ok) << text;
            EXPECT_EQ(type, plain_type) << text << " round " << round;
            if (ok && !type_is_string(type)) {
                EXPECT_EQ(std::memcmp(r.v.b, p.v.b, 8), 0) << text << " round " << round;
            } else if (ok) {
                EXPECT_STREQ(static_cast<const char*>(val_ptr(r.v)),
                             static_cast<const char*>(val_ptr(p.v)));
                std::free(const_cast<void*>(val_ptr(r.v)));
                std::free(const_cast<void*>(val_ptr(p.v)));
            }
        }
    }
    RememberingVars::remembering = nullptr;
}

} // namespace
