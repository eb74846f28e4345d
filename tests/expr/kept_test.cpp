// Forms kept by their caller (eval_expression_kept): the same results as compiling afresh,
// every failure repeated, and a borrowed text only where it outlasts the call.

#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/eval.h"
#include "expr_fixture.h"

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

} // namespace
