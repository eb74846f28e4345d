// One text evaluated again and again: the values of names, fields and the current storage
// are taken at every evaluation, every failure repeats, and every text result is the
// caller's own.

#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/eval.h"
#include "expr_fixture.h"

namespace {

class RepeatTest : public ExprTest {
  protected:
    // Gives variable k a new text of its own.
    void set_text(int k, const char* text) {
        expr_value& v = vars[k].value;
        if (v.type == T_STR) std::free(const_cast<void*>(val_ptr(v.v)));
        char* t = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(t, text);
        v.type = T_STR;
        set_ptr(v.v, t);
    }
};

TEST_F(RepeatTest, ReadsVariablesAsTheyAreNow) {
    var_int("x", 1);
    var_str("s", "a");
    EXPECT_EQ(as_double(eval("x * 2")), 2.0);
    set_i16(vars[0].value.v, 5);
    EXPECT_EQ(as_double(eval("x * 2")), 10.0);
    // Another type under the same name is refused.
    set_text(0, "q");
    Eval e = eval("x * 2");
    EXPECT_EQ(e.ok, 0);
    EXPECT_EQ(e.output, "");

    EXPECT_EQ(eval("s + \"b\"").text, "ab");
    set_text(1, "zz");
    EXPECT_EQ(eval("s + \"b\"").text, "zzb");

    // A variable made after the first evaluation is found.
    EXPECT_EQ(as_double(eval("y + 1")), 1.0); // no y yet: INT 0
    var_double("y", 4.0);
    EXPECT_EQ(as_double(eval("y + 1")), 5.0);
}

TEST_F(RepeatTest, TextResultsAreFreshCopiesEveryTime) {
    var_str("s", "abc");
    for (const char* text : {"\"abc\"", "s", "subst(s 1 3)"}) {
        for (int round = 0; round < 2; ++round) {
            int16_t type = ANY_TYPE;
            expr_value r{};
            ASSERT_EQ(eval_expression(&type, &r, text, env), 1) << text;
            ASSERT_EQ(type, T_STR);
            char* t = static_cast<char*>(const_cast<void*>(val_ptr(r.v)));
            EXPECT_STREQ(t, "abc") << text << " round " << round;
            t[0] = 'X'; // the caller's own text: changing it changes nothing else
            std::free(t);
        }
    }
    EXPECT_STREQ(static_cast<const char*>(val_ptr(vars[0].value.v)), "abc");
}

TEST_F(RepeatTest, FailuresRepeatAtEveryEvaluation) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"a+", "Invalid expression2"},
        {"**a", "Invalid expression1"},
        {"(a", "Invalid expression2"},
        {"\"abc", "Invalid expression2"},
        {"(-) a", "Invalid expression3"}, // compiles; fails when evaluated
        {"%x", "Invalid expression3"},
        {"R,X", ""},   // a reference with one comma fails without a message
        {"1 / 0", ""}, // a refusal
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            Eval e = eval(c.text);
            EXPECT_EQ(e.ok, 0) << c.text << " round " << round;
            EXPECT_EQ(e.output, c.message) << c.text << " round " << round;
        }
    }
    const std::string overlong(79, '1');
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(eval(overlong).output, "Invalid expression2");
}

TEST_F(RepeatTest, TextsDifferingInCaseOrBlanksGiveTheSameValues) {
    var_double("x", 2.0);
    var_double("X2", 7.0);
    EXPECT_EQ(as_double(eval("x*2")), 4.0);
    EXPECT_EQ(as_double(eval("x2")), 7.0); // variable names ignore case
    EXPECT_EQ(as_double(eval("x *2")), 4.0);
    EXPECT_EQ(as_double(eval("X*2")), 4.0);
    EXPECT_EQ(as_double(eval("x+10")), 12.0);
    EXPECT_EQ(as_double(eval("x+1")), 3.0);
}

// Records R of an INT field X and a STR field L of 500 characters; slot 3 holds one X.
class RepeatFieldTest : public RepeatTest {
  protected:
    RepeatFieldTest() {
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

TEST_F(RepeatFieldTest, ReferencesReadTheStorageAtEveryEvaluation) {
    int seen = 0;
    while (eval("nxt_rec(R)", T_INT).ok) {
        ++seen;
        EXPECT_EQ(as_double(eval("R,X,0 + 1")), seen * 10 + 1.0);
        EXPECT_EQ(eval("R,L,0").text, long_text[seen]);
    }
    EXPECT_EQ(seen, 3);
    input = 3; // the same text reads the storage that is current now
    EXPECT_EQ(as_int(eval(",X,0")), 99);
    input = 0;
    is_rewind(&is_slots[0]);
    EXPECT_EQ(as_int(eval(",X,0")), 10);
}

TEST_F(RepeatFieldTest, TextsOfOneEvaluationNeedNotFitTheScratchArea) {
    // Three copies of a 500-character field: the third goes to the heap.
    const std::string three = long_text[1] + long_text[1] + long_text[1];
    EXPECT_EQ(eval("R,L,0 + R,L,0 + R,L,0").text, three);
    EXPECT_EQ(as_int(eval("R,L,0 + R,L,0 + R,L,0 == R,L,0 + R,L,0 + R,L,0")), 1);
    EXPECT_EQ(eval("R,L,0 + R,L,0 + R,L,0 + 1").ok, 0); // refused; every copy released
}

} // namespace
