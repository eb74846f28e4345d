// The operators and functions: result types, wrap-around, texts and refusals.

#include "expr/operators.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "expr_fixture.h"

namespace {

// Variables of every type for the cases below.
class OperatorTest : public ExprTest {
  protected:
    OperatorTest() {
        var_int("i7", 7);
        var_int("i2", 2);
        var_int("im7", -7);
        var_int("i200", 200);
        var_int("i3", 3);
        var_int("i0", 0);
        var_int("i1", 1);
        var_int("im1", -1);
        var_int("imin", -32768);
        var_long("l100k", 100000);
        var_long("lmin", INT32_MIN);
        var_long("lm1", -1);
        var_long("l65538", 65538);
        var_float("f05", 0.5f);
        var_float("f01", 0.1f);
        var_char("c", 'x');
        var_str("s", "abc");
        var_bstr("b", "xy");
    }
};

struct Typed {
    const char* text;
    int16_t type;
    double value;
};

double value_of(const Eval& e) {
    switch (e.type) {
    case T_INT: return as_int(e);
    case T_LONG: return as_long(e);
    case T_FLOAT: return as_float(e);
    default: return as_double(e);
    }
}

TEST_F(OperatorTest, ResultTypeAndValue) {
    const Typed cases[] = {
        {"i7/i2", T_INT, 3},    // INT quotient truncated toward zero
        {"7/2", T_DOUBLE, 3.5}, // literals are DOUBLE
        {"im7/i2", T_INT, -3},
        {"i200*i200", T_INT, -25536}, // the low 16 bits of 40000
        {"imin-i1", T_INT, 32767},
        {"i3+l100k", T_LONG, 100003}, // whichever side the INT stands on
        {"l100k+i3", T_LONG, 100003},
        {"l100k*l100k", T_LONG, 1410065408}, // the low 32 bits
        {"lmin-i1", T_LONG, 2147483647},
        {"i1+f05", T_FLOAT, 1.5},
        {"f05+i1", T_FLOAT, 1.5},
        {"f01*i3", T_FLOAT, static_cast<float>(static_cast<double>(0.1f) * 3.0)},
        {"f05+1", T_DOUBLE, 1.5},
        {"l100k/f05", T_FLOAT, 200000},
        {"-2^2", T_INT, 4}, // negation binds more strongly
        {"3^2", T_INT, 9},
        {"10^2", T_INT, 100},
        {"2.5^2", T_INT, 6},
        {"2^3", T_INT, 8},  // right above left: computed all the same
        {"2^16", T_INT, 0}, // cut to 16 bits
        {"2^0.5", T_INT, 1},
        {"% imin", T_INT, -32768}, // negation wraps
        {"~ lmin", T_LONG, INT32_MIN},
        {"(-f05)", T_FLOAT, -0.5},
        {"!0.0", T_INT, 0}, // truth value, not its negation
        {"!2.5", T_INT, 1},
        {"!b", T_INT, 0}, // BSTR counts as zero
        {"i0||f05", T_INT, 1},
        {"i0&&f05", T_INT, 0},
        {"b||i0", T_INT, 0},
        {"i7>l100k", T_INT, 0},
        {"f01==0.1", T_INT, 0}, // FLOAT compared exactly as a double
        {"f05==0.5", T_INT, 1},
        {"b==0", T_INT, 1}, // BSTR compared as 0.0
        {"i3<>3", T_INT, 0},
        {"i3>=3", T_INT, 1},
        {"i3<=2", T_INT, 0},
        {"abs(im7)", T_INT, 7},
        {"abs(imin)", T_INT, -32768}, // 32768 cut to 16 bits
        {"abs(f05*im1)", T_FLOAT, 0.5},
        {"int(-2.5)", T_DOUBLE, -3},
        {"int(im7)", T_INT, -7},
        {"int(f05)", T_FLOAT, 0},
        {"sqrt(i2*i2)", T_DOUBLE, 2},
        {"sin(0)", T_DOUBLE, 0},
        {"cos(0)", T_DOUBLE, 1},
        {"ABS(-3)", T_DOUBLE, 3},       // any letter case
        {"\"Abc\"==\"aBC\"", T_INT, 1}, // texts equal ignoring case
        {"\"Abc\"==\"aBCd\"", T_INT, 0},
        {"\"abcabc\" stsub \"ca\"", T_INT, 3},
        {"stsub(\"abc\" \"x\")", T_INT, 0},
        {"stsub(s \"\")", T_INT, 1}, // an empty text is found at once
    };
    for (const Typed& c : cases) {
        Eval e = eval(c.text);
        ASSERT_EQ(e.ok, 1) << c.text << ": " << e.output;
        EXPECT_EQ(e.type, c.type) << c.text;
        EXPECT_EQ(value_of(e), c.value) << c.text;
    }
}

TEST_F(OperatorTest, FloatResultsAreRoundedOnceToSingle) {
    // 16777217 + 0.5 is 16777217.5 exactly, whose nearest single is 16777218. Taking the
    // LONG to single first (16777216) and then adding would give 16777216.
    var_long("l2p24", 16777217);
    Eval e = eval("l2p24+f05");
    ASSERT_EQ(e.type, T_FLOAT);
    EXPECT_EQ(as_float(e), 16777218.0f);
    e = eval("f05+l2p24");
    EXPECT_EQ(as_float(e), 16777218.0f);
}

TEST_F(OperatorTest, Texts) {
    Eval e = eval("s+\"def\"+s");
    EXPECT_EQ(e.type, T_STR);
    EXPECT_EQ(e.text, "abcdefabc");
    expr_value v;
    ASSERT_TRUE(find_var(this, "s", &v));
    EXPECT_STREQ(static_cast<const char*>(val_ptr(v.v)), "abc"); // unchanged

    struct {
        const char* text;
        const char* result;
    } parts[] = {
        {"subst(\"abcdef\" 2 3)", "bcd"},
        {"subst(\"abcdef\" 5 10)", "ef"}, // stops at the end of the text
        {"subst(\"abcdef\" 7 1)", ""},    // start just after the text
        {"subst(\"abcdef\" 1 0)", ""},
        {"subst(\"abcdef\" 2.9 1.9)", "b"}, // truncated toward zero
        {"subst(s i1 l65538)", "ab"},       // LONG by its low 16 bits: 2
        {"SUBST(s i2 i1)", "b"},
    };
    for (const auto& p : parts) {
        Eval r = eval(p.text);
        ASSERT_EQ(r.ok, 1) << p.text;
        EXPECT_EQ(r.type, T_STR);
        EXPECT_EQ(r.text, p.result) << p.text;
    }
}

TEST_F(OperatorTest, RefusalsEndTheEvaluationSilently) {
    const char* cases[] = {
        // CHAR and STR to numbers, BSTR to arithmetic, negation, power and functions
        "c+1", "s+1", "1+s", "s-s", "s*1", "c/1", "s^1", "b+1", "1*b", "b^2", "% b", "(-b)", "% s",
        "-c", "sin(s)", "abs(c)", "int(b)", "sqrt(b)", "dtor(s)", "itoc(b)", "!s", "!c", "s||1",
        "1&&c", "s<>s", "s<s", "c==c", "s==1", "s==b", "s>=1", "c<=1",
        // division by zero, a quotient that does not fit
        "i1/i0", "l100k/i0", "1/0", "f05/0", "imin/im1", "lmin/lm1",
        // domains and the 32-bit truncation
        "sqrt(-1)", "asin(1.5)", "acos(-2)", "2^40", "0^(-1)", "(-8)^0.5", "abs(lmin)",
        // stsub and subst need texts and numbers within the text
        "stsub(s 1)", "stsub(1 s)", "stsub(s b)", "subst(b 1 1)", "subst(1 1 1)", "subst(s s 1)",
        "subst(s 1 c)", "subst(s 0 1)", "subst(s 5 1)", "subst(s 1 (-1))",
        "subst(s i1 l100k)", // LONG 100000 by its low 16 bits is -31072
    };
    for (const char* c : cases) {
        Eval e = eval(c);
        EXPECT_EQ(e.ok, 0) << c;
        EXPECT_EQ(e.output, "") << c;
    }
}

// The start and length of subst are truncated toward zero as std::trunc does, for FLOATs
// and DOUBLEs of every size: fractions of either sign, values about 2^52 and 2^63 and
// beyond, infinities; NaN is no whole number. Only the sign of a zero may differ.
TEST(SubstWholeNumber, TruncatesAsTrunc) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs = {0.0,
                              -0.0,
                              0.5,
                              -0.5,
                              0.999,
                              -0.999,
                              1.0,
                              -1.0,
                              2.5,
                              -2.5,
                              1e15,
                              -1e15,
                              1e16,
                              1e300,
                              -1e300,
                              1e19,
                              -1e19,
                              inf,
                              -inf,
                              4503599627370495.5,
                              -4503599627370495.5,
                              4503599627370496.0,
                              9007199254740993.0,
                              9.3e18,
                              -9.3e18};
    std::mt19937_64 rng(20270103);
    for (int k = 0; k < 20000; ++k) {
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, 8);
        xs.push_back(x);
        xs.push_back(std::ldexp(static_cast<double>(rng() % 1000000) - 500000.0, -(k % 24)));
    }
    for (double x : xs) {
        for (int16_t type : {T_DOUBLE, T_FLOAT}) {
            expr_value v{};
            v.type = type;
            if (type == T_FLOAT)
                set_f32(v.v, static_cast<float>(x));
            else
                set_f64(v.v, x);
            const double in = type == T_FLOAT ? double{static_cast<float>(x)} : x;
            double out = 12345.0;
            const int ok = whole_number(v, &out);
            if (std::isnan(in)) {
                EXPECT_EQ(ok, 0) << x;
                continue;
            }
            ASSERT_EQ(ok, 1) << x;
            EXPECT_EQ(out, std::trunc(in)) << x << " " << type; // +0.0 == -0.0
        }
    }
}

} // namespace
