// The value stack at the most that a valid expression asks of it: a polish form of 39
// tokens whose twenty operands all wait on the stack before the first operator applies.

#include <string>

#include "expr_fixture.h"

namespace {

using ValueStack = ExprTest;

TEST_F(ValueStack, TwentyOperandsWaitAtOnce) {
    std::string powers = "2", sums = "1", operands = "2", operators;
    for (int i = 0; i < 19; ++i) {
        powers += "^1"; // power groups from the right: 2^(1^(1^...))
        sums = "1+(" + sums + ")";
        operands += " 1";
    }
    for (int i = 0; i < 19; ++i)
        operators += " ^";
    ASSERT_EQ(powers.size(), 39u);
    ASSERT_EQ(sums.size(), 77u);
    EXPECT_EQ(polish(powers), operands + operators);
    Eval e = eval(powers);
    EXPECT_EQ(e.type, T_INT); // a power is an INT
    EXPECT_EQ(as_int(e), 2);
    e = eval(sums);
    EXPECT_EQ(e.ok, 1) << e.output;
    EXPECT_EQ(as_double(e), 20.0);
}

} // namespace
