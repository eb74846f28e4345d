// The table of compiled forms: a kept form gives the same results as compiling afresh,
// with the values of names taken at every evaluation.

#include "expr/cache.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "expr_fixture.h"

namespace {

class CacheTest : public ExprTest {
  protected:
    CacheTest() { expr_cache_clear(); }

    static bool kept(const std::string& text) {
        return expr_cache_holds(text.c_str(), text.size());
    }
    // Gives variable k a new text of its own.
    void set_text(int k, const char* text) {
        if (script_vars[k].type == T_STR)
            std::free(const_cast<void*>(val_ptr(script_vars[k].value)));
        char* t = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(t, text);
        script_vars[k].type = T_STR;
        set_ptr(script_vars[k].value, t);
    }
    // Texts "x+1", "x+2", ... that all fall into one set of the table.
    static std::vector<std::string> same_set(int n) {
        std::vector<std::string> texts;
        int set = -1;
        for (int i = 1; static_cast<int>(texts.size()) < n; ++i) {
            std::string t = "x+" + std::to_string(i);
            const int s = expr_cache_set_of(t.c_str(), t.size());
            if (set < 0) set = s;
            if (s == set) texts.push_back(t);
        }
        return texts;
    }
};

TEST_F(CacheTest, KeptFormReadsVariablesAsTheyAreNow) {
    var_int("x", 1);
    var_str("s", "a");
    EXPECT_EQ(as_double(eval("x * 2")), 2.0);
    ASSERT_TRUE(kept("x * 2"));
    set_i16(script_vars[0].value, 5);
    EXPECT_EQ(as_double(eval("x * 2")), 10.0);
    // Another type under the same name: the kept form refuses it as compiling afresh does.
    set_text(0, "q");
    Eval e = eval("x * 2");
    EXPECT_EQ(e.ok, 0);
    EXPECT_EQ(e.output, "");

    EXPECT_EQ(eval("s + \"b\"").text, "ab");
    set_text(1, "zz");
    EXPECT_EQ(eval("s + \"b\"").text, "zzb");

    // A variable made after the text was kept is found.
    EXPECT_EQ(as_double(eval("y + 1")), 1.0); // no y yet: INT 0
    var_double("y", 4.0);
    EXPECT_EQ(as_double(eval("y + 1")), 5.0);
}

TEST_F(CacheTest, TextResultsAreFreshCopiesEveryTime) {
    var_str("s", "abc");
    for (const char* text : {"\"abc\"", "s", "subst(s 1 3)"}) {
        for (int round = 0; round < 2; ++round) {
            int16_t type = ANY_TYPE;
            expr_value r{};
            ASSERT_EQ(eval_expression(&type, &r, text), 1) << text;
            ASSERT_EQ(type, T_STR);
            char* t = static_cast<char*>(const_cast<void*>(val_ptr(r.v)));
            EXPECT_STREQ(t, "abc") << text << " round " << round;
            t[0] = 'X'; // the caller's own text: changing it changes nothing kept
            std::free(t);
        }
    }
    EXPECT_STREQ(static_cast<const char*>(val_ptr(script_vars[0].value)), "abc");
}

TEST_F(CacheTest, FailuresRepeatAtEveryEvaluation) {
    const struct {
        const char* text;
        const char* message;
        bool compiles;
    } cases[] = {
        {"a+", "Invalid expression2", false},
        {"**a", "Invalid expression1", false},
        {"(a", "Invalid expression2", false},
        {"\"abc", "Invalid expression2", false},
        {"(-) a", "Invalid expression3", true}, // compiles; fails when evaluated
        {"%x", "Invalid expression3", true},
        {"R,X", "", true},   // a reference with one comma fails without a message
        {"1 / 0", "", true}, // a refusal
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            Eval e = eval(c.text);
            EXPECT_EQ(e.ok, 0) << c.text << " round " << round;
            EXPECT_EQ(e.output, c.message) << c.text << " round " << round;
        }
        EXPECT_EQ(kept(c.text), c.compiles) << c.text;
    }
    const std::string overlong(79, '1');
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(eval(overlong).output, "Invalid expression2");
}

TEST_F(CacheTest, KeysAreTheExactText) {
    var_double("x", 2.0);
    var_double("X2", 7.0);
    EXPECT_EQ(as_double(eval("x*2")), 4.0);
    EXPECT_EQ(as_double(eval("x2")), 7.0); // variable names ignore case, texts do not
    EXPECT_EQ(as_double(eval("x *2")), 4.0);
    EXPECT_EQ(as_double(eval("X*2")), 4.0);
    EXPECT_TRUE(kept("x*2"));
    EXPECT_TRUE(kept("X*2"));
    EXPECT_FALSE(kept("x* 2"));

    // A text and a longer one that begins with it, in one set: each is its own.
    std::string shorter, longer;
    for (int i = 1; shorter.empty(); ++i) {
        const std::string a = "x+" + std::to_string(i), b = a + "0";
        if (expr_cache_set_of(a.c_str(), a.size()) == expr_cache_set_of(b.c_str(), b.size()))
            shorter = a, longer = b;
    }
    const double n = std::stod(longer.substr(2));
    EXPECT_EQ(as_double(eval(longer)), 2.0 + n);
    EXPECT_FALSE(kept(shorter));
    EXPECT_EQ(as_double(eval(shorter)), 2.0 + n / 10) << shorter;
}

TEST_F(CacheTest, AFullSetGivesUpTheEntryUsedLeastLately) {
    var_double("x", 100.0);
    static_assert(EXPR_CACHE_WAYS == 4, "the steps below fill a set of four");
    const std::vector<std::string> t = same_set(EXPR_CACHE_WAYS + 1);
    auto value = [&](int i) { return as_double(eval(t[i])); };
    auto number = [&](int i) { return 100.0 + std::stod(t[i].substr(2)); };

    for (int i = 0; i < EXPR_CACHE_WAYS; ++i)
        EXPECT_EQ(value(i), number(i));
    for (int i = 0; i < EXPR_CACHE_WAYS; ++i)
        EXPECT_TRUE(kept(t[i])) << t[i];

    EXPECT_EQ(value(0), number(0)); // used again: t[1] is now the least lately used
    EXPECT_EQ(value(4), number(4));
    EXPECT_FALSE(kept(t[1]));
    for (int i : {0, 2, 3, 4})
        EXPECT_TRUE(kept(t[i])) << t[i];

    // The text given up compiles again, with the variable as it is now, and takes the
    // place of the next oldest.
    set_f64(script_vars[0].value, 200.0);
    EXPECT_EQ(value(1), number(1) + 100.0);
    EXPECT_TRUE(kept(t[1]));
    EXPECT_FALSE(kept(t[2]));
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(value(i), number(i) + 100.0) << t[i]; // kept or not, the same results
}

// Records R of an INT field X and a STR field L of 500 characters; slot 3 holds one X.
class CacheFieldTest : public CacheTest {
  protected:
    CacheFieldTest() {
        for (int r = 1; r <= 3; ++r) {
            add(0, "R", T_SGROUP, is_zero_value());
            is_value v{};
            set_i16(v, static_cast<int16_t>(r * 10));
            add(0, "X", T_INT, v);
            long_text[r] = std::string(500, static_cast<char>('a' + r));
            set_ptr(v, long_text[r].c_str());
            add(0, "L", T_STR, v);
            add(0, "R", T_EGROUP, is_zero_value());
        }
        add(0, "END IS", T_IS_END, is_zero_value());
        is_value v{};
        set_i16(v, 99);
        add(3, "X", T_INT, v);
        add(3, "END IS", T_IS_END, is_zero_value());
        is_rewind(&is_slots[0]);
        is_rewind(&is_slots[3]);
    }
    void add(int slot, const char* name, int16_t type, is_value v) {
        is_add_item(name, type, v, &is_slots[slot]);
    }
    std::string long_text[4];
};

TEST_F(CacheFieldTest, ReferencesReadTheStorageAtEveryEvaluation) {
    int seen = 0;
    while (eval("nxt_rec(R)", T_INT).ok) {
        ++seen;
        EXPECT_EQ(as_double(eval("R,X,0 + 1")), seen * 10 + 1.0);
        EXPECT_EQ(eval("R,L,0").text, long_text[seen]);
    }
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(kept("nxt_rec(R)"));
    current_input = 3; // the same text reads the storage that is current now
    EXPECT_EQ(as_int(eval(",X,0")), 99);
    current_input = 0;
    is_rewind(&is_slots[0]);
    EXPECT_EQ(as_int(eval(",X,0")), 10);
}

TEST_F(CacheFieldTest, TextsOfOneEvaluationNeedNotFitTheScratchArea) {
    // Three copies of a 500-character field: the third goes to the heap.
    const std::string three = long_text[1] + long_text[1] + long_text[1];
    EXPECT_EQ(eval("R,L,0 + R,L,0 + R,L,0").text, three);
    EXPECT_EQ(as_int(eval("R,L,0 + R,L,0 + R,L,0 == R,L,0 + R,L,0 + R,L,0")), 1);
    EXPECT_EQ(eval("R,L,0 + R,L,0 + R,L,0 + 1").ok, 0); // refused; every copy released
}

} // namespace
