// The unit conversions, bit for bit: each result is the double of the formula evaluated
// in its written order with the listed factors.

#include "expr/operators.h"

#include "expr_fixture.h"

namespace {

using UnitTest = ExprTest;

TEST_F(UnitTest, EveryConversionBitExact) {
    struct {
        const char* text;
        double expected; // shortest decimal of the exact double
    } cases[] = {
        {"rtod(1)", 57.2957795131},
        {"dtor(180)", 3.1415926535888237}, // not pi: the factor is rounded
        {"mtoy(10)", 10.936329834},        // not the reciprocal of the next factor
        {"ytom(10)", 9.14401829},
        {"ctoi(10)", 3.937007874015748},
        {"itoc(i5)", 12.7}, // an INT operand
        {"ltog(10)", 2.64172052},
        {"gtol(10)", 37.85411784},
        {"ktop(1)", 2.20462262185},
        {"ptok(1)", 0.45359237},
        {"dectodms(30.5)", 30.3},                  // 30 degrees 30 minutes
        {"dectodms(30.2575)", 30.1527},            // 30 degrees 15 minutes 27 seconds
        {"dectodms(12.3456)", 12.204415999999998}, // 12 degrees 20 minutes 44.16 seconds
        {"dectodms(370.25)", 10.15},               // degrees reduced modulo 360 first
        {"dectodms(-30.5)", -30.7},                // floor(-30.5) is -31; 30 minutes added
        {"dmstodec(30.1527)", 30.25750000000053},
        {"dmstodec(30.3)", 30.500000000001002}, // 1.66666666667 lies above 5/3
        {"dmstodec(400.3)", 400.500000000001},  // no reduction modulo 360
        {"DecToDms(f)", 30.3},                  // a FLOAT operand, any letter case
    };
    var_int("i5", 5);
    var_float("f", 30.5f);
    for (const auto& c : cases) {
        Eval e = eval(c.text);
        ASSERT_EQ(e.ok, 1) << c.text;
        EXPECT_EQ(e.type, T_DOUBLE) << c.text;
        EXPECT_EQ(bits_of(as_double(e)), bits_of(c.expected))
            << c.text << " gives " << testing::PrintToString(as_double(e));
    }
}

TEST_F(UnitTest, ConversionsRefuseNonNumbers) {
    var_str("s", "1");
    var_char("c", '1');
    var_bstr("b", "1");
    for (const char* c : {"rtod(s)", "ktop(c)", "dectodms(b)", "dmstodec(s)"}) {
        Eval e = eval(c);
        EXPECT_EQ(e.ok, 0) << c;
        EXPECT_EQ(e.output, "") << c;
    }
}

} // namespace
