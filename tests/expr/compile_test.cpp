// The expression compiler: tokens, the unary minus, grouping and the validity checks.

#include "expr/compile.h"

#include <string>

#include "expr/vocab.h"
#include "expr_fixture.h"

namespace {

using CompileTest = ExprTest;

struct Case {
    const char* text;
    const char* polish; // the polish form, or the message when it does not compile
};

TEST_F(CompileTest, GroupsByPriority) {
    const Case cases[] = {
        {"a+b*c", "a b c * +"},                // precedence
        {"a-b-c", "a b - c -"},                // left to right
        {"a^b^c", "a b c ^ ^"},                // right to left
        {"-2^2", "2 % 2 ^"},                   // negation binds more strongly than power
        {"sin(x)+1", "x sin 1 +"},             // function
        {"subst(name 2 5)", "name 2 5 subst"}, // arguments separated by blanks
        {"a stsub b", "a b stsub"},            // infix form
        {"stsub(a b)", "a b stsub"},           // function form, same result
        {"a==b==c", "a b == c =="},
        {"a||b&&c", "a b c && ||"},
        {"a&&b||c", "a b && c ||"},
        {"a<b==c>=d", "a b < c d >= =="},
        {"!a", "a !"},
        {"!a+b", "a ! b +"},
        {"a*(b+c)", "a b c + *"},
        {"SUBST(n 1 2)", "n 1 2 SUBST"}, // keywords in any letter case, kept as written
        {"Abs(x)*2", "x Abs 2 *"},
        {"sin cos x", "sin x cos"}, // a function waiting on the stack yields to the next one
        {"sin(cos(x))", "x cos sin"},
        {"price,ITEM,0*2", "price,ITEM,0 2 *"},
        {"\"abc\"+\"x.y\"", "\"abc\" \"x.y\" +"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(polish(c.text), c.polish) << c.text;
}

TEST_F(CompileTest, RewritesUnaryMinus) {
    const Case cases[] = {
        {"(-5)", "5 ~"},                            // a number right after the minus
        {"(-.5)", ".5 ~"},     {"( - 5)", "5 %"},   // a blank between them
        {"(-x)", "x %"},       {"-a-b", "a % b -"}, // a leading minus is always "%"
        {"-5", "5 %"},         {" -5", "5 %"},
        {"a*(-b)", "a b % *"}, {"% x", "x %"}, // written negations stand alone between blanks too
        {"~ x", "x ~"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(polish(c.text), c.polish) << c.text;
}

TEST_F(CompileTest, RejectsInvalidForms) {
    const Case cases[] = {
        {"(a+b)>c", "Invalid expression2"}, // ")>" is one token, an operand
        {"", "Invalid expression2"},
        {"   ", "Invalid expression2"},
        {"(a", "Invalid expression2"},
        {"a b", "Invalid expression2"},  // two operands, no operator
        {"a+", "Invalid expression2"},   // no right operand
        {"a*-b", "Invalid expression2"}, // a minus right after an infix operator
        {"**a", "Invalid expression1"},
        {"a+*b", "Invalid expression2"}, // the count falls to 0, never below it
        {"subst(a b)", "Invalid expression2"},
        {"*/a", "Invalid expression1"},
        {"a)", "Invalid expression2"}, // more ")" than "("
        {"a) + (b", "Invalid expression2"},
        {"1+2) )", "Invalid expression2"},
        {"\"abc", "Invalid expression2"}, // a quote that never closes
        {"x+\"ab", "Invalid expression2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(polish(c.text), c.polish) << c.text;
}

TEST_F(CompileTest, SpacedComparisonCompiles) {
    EXPECT_EQ(polish("(a+b) > c"), "a b + c >");
    EXPECT_EQ(polish("(-) a"), "% a"); // valid for the compiler; the evaluator refuses it
}

TEST_F(CompileTest, TokensEndAtBlanksAndOperatorCharacters) {
    const char* text = "ab,c,0 >=x\t1 )> %y \"q\"";
    const char* expected[] = {"ab,c,0", ">=", "x\t1", ")>", "%y", "\"q\""};
    int pos = 0;
    char token[EXPR_TOKEN_MAX + 1];
    for (const char* want : expected) {
        ASSERT_GT(next_token(text, &pos, token), 0);
        EXPECT_STREQ(token, want);
    }
    EXPECT_EQ(next_token(text, &pos, token), 0);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(next_token(text, &pos, token), 0); // stays at the end
}

TEST_F(CompileTest, LimitsMakeTheExpressionInvalid) {
    const std::string t39(39, 'a'), t40(40, 'a');
    EXPECT_EQ(polish(t39), t39);
    EXPECT_EQ(polish(t40), "Invalid expression2");

    // 39 tokens in the polish form fit, 40 do not.
    std::string sum = "a";
    for (int i = 0; i < 19; ++i)
        sum += "+a";
    EXPECT_NE(polish(sum).find("a a +"), std::string::npos); // 20 operands, 19 operators
    sum += "+a";
    EXPECT_EQ(polish(sum), "Invalid expression2");

    // The operator stack holds 40 entries, the bottom "(" included.
    std::string nested = std::string(38, '(') + "a" + std::string(38, ')');
    EXPECT_EQ(polish(nested), "a");
    nested = std::string(39, '(') + "a" + std::string(39, ')');
    EXPECT_EQ(polish(nested), "Invalid expression2");
}

TEST_F(CompileTest, EveryRowIsFoundByItsNameOnly) {
    for (int r = 0; r < VOCAB_ROWS; ++r) {
        std::string name = vocab_table[r].text;
        EXPECT_EQ(vocab_row(name.c_str()), r) << name;
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(vocab_row(name.c_str()), r) << name;
        EXPECT_EQ(vocab_row((name + "x").c_str()), VOCAB_OPERAND) << name;
    }
    for (const char* other : {"", "si", "sqr", "subs", "nxt", "<<", "!=", "=", "|", "a", "\xe9"})
        EXPECT_EQ(vocab_row(other), VOCAB_OPERAND) << other;
}

} // namespace
