// while, for and if blocks: conditions, skipping with nesting, the block stack.

#include <string>
#include <vector>

#include "script_fixture.h"

namespace {

using Control = ScriptTest;

// Each test of the condition moves the input on to the next R record, so the body reads V from the
// record just reached. The fourth test finds no record and ends the loop. The line after endwhile
// then writes its marker, which is listed as name and type 2001 without a value.
TEST_F(Control, WhileOverNxtRecRunsOncePerGroupThenGoesOn) {
    fill_input(0, {5, 3, 9});
    EXPECT_EQ(run({"while (nxt_rec(R))", "v,INT = R,V,0", "endwhile", "done,EGROUP"}), 1);
    EXPECT_EQ(output_items(), (Items{"v 20 5", "v 20 3", "v 20 9", "done 2001"}));
}

// A condition holds when its value, cut to a whole number, is exactly 1. So 1.9 counts as true,
// while 2 and -1 are false although they are not zero. The same table drives both if and while,
// which must agree.
TEST_F(Control, OnlyOneIsTrue) {
    struct Case {
        const char* condition;
        bool holds;
    } cases[] = {
        {"(1)", true},   {"(2)", false},    {"(0)", false},     {"(0 - 1)", false},
        {"(1.9)", true}, {"(3 > 2)", true}, {"(3 < 2)", false},
    };
    for (const Case& c : cases) {
        // The output must be emptied between cases, because output_items appends an end item and
        // rewinds the storage.
        is_reset();
        // The while condition is a constant, so a true one would loop forever. The counter n
        // reaches 2 on the second pass and exit stops the script there, which gives two w items
        // and still a return of 1.
        EXPECT_EQ(run({std::string("if ") + c.condition, "i,INT = 1", "endif", "n = 0",
                       std::string("while ") + c.condition, "w,INT = 1", "n = n + 1", "if (n == 2)",
                       "exit", "endif", "endwhile"}),
                  1);
        Items want = c.holds ? Items{"i 20 1", "w 20 1", "w 20 1"} : Items{};
        EXPECT_EQ(output_items(), want) << c.condition;
    }
}

// The end test sits at next, after the step is added, so the body runs at least once even when the
// first value is past the last. 1,10,3 passes with 1, 4, 7 and 10. 32760,32767,5 passes with 32760
// and 32765, and the following sum 32770 must end the loop rather than wrap round in 16 bits.
TEST_F(Control, ForRunsFromFirstByStepUpToLast) {
    struct Case {
        const char* line;
        int passes;
    } cases[] = {
        {"for n = 1,10,3", 4},
        {"for n = 5,1,1", 1},
        {"FOR k=1,1,1", 1},
        {"for n =  -3, -1, 1", 3},
        {"for n = 5,1,-1", 1},
        {"for n = 32760,32767,5", 2},
        // A step of 0 or below whose first sum passes the last value ends at the first next.
        {"for n = 3,1,0", 1},
        {"for n = 5,4,0", 1},
        {"for n = 0,-9,-3", 1},
    };
    for (const Case& c : cases) {
        is_reset();
        EXPECT_EQ(run({c.line, "p,INT = 1", "next", "after,EGROUP"}), 1) << c.line;
        Items want(c.passes, "p 20 1");
        want.push_back("after 2001");
        EXPECT_EQ(output_items(), want) << c.line;
    }
}

TEST_F(Control, NestedForLoopsAndAWhileInsideAFor) {
    fill_input(0, {5, 3});
    EXPECT_EQ(run({"for i = 1,2,1", "for j = 1,3,1", "p,INT = 1", "next", "next"}), 1);
    // Two outer passes times three inner passes. The inner for must start afresh on the second
    // outer pass.
    EXPECT_EQ(output_items().size(), 6u);

    is_reset();
    fill_input(0, {5, 3});
    // The while pops its own frame when it ends, so the next still finds its for.
    EXPECT_EQ(run({"for i = 1,2,1", "while (nxt_rec(R))", "v,INT = R,V,0", "endwhile", "m,EGROUP",
                   "next"}),
              1);
    // The first pass of the for uses up both records, so on the second pass the while is false at
    // once and only m is written.
    EXPECT_EQ(output_items(), (Items{"v 20 5", "v 20 3", "m 2001", "m 2001"}));
}

// Skipping counts nested whiles, so the first endwhile closes the inner loop and not the skipped
// one. Skipped lines are not carried out: exit would end the script before z, and sort would end
// the run on a storage without data.
TEST_F(Control, FalseWhileSkipsNestedLoopsAndKeywords) {
    EXPECT_EQ(run({"while (0)", "  while (1)", "x,INT = 1", "  endwhile", "exit", "sort(0,1,R,V)",
                   "endwhile", "z,INT = 3"}),
              1);
    EXPECT_EQ(output_items(), Items{"z 20 3"});
}

// With a and b both 1 only the first branch may run, so a true else-if after a taken branch is
// passed over. The end marker shows that the script goes on behind endif.
TEST_F(Control, IfElseChainsRunExactlyOneBranch) {
    struct Case {
        const char* a;
        const char* b;
        const char* taken;
    } cases[] = {
        {"1", "1", "r 20 1"},
        {"1", "0", "r 20 1"},
        {"0", "1", "r 20 2"},
        {"0", "0", "r 20 3"},
    };
    for (const Case& c : cases) {
        is_reset();
        EXPECT_EQ(run({std::string("a = ") + c.a, std::string("b = ") + c.b, "if (a)", "r,INT = 1",
                       "else if (b)", "r,INT = 2", "else", "r,INT = 3", "endif", "end,EGROUP"}),
                  1);
        EXPECT_EQ(output_items(), (Items{c.taken, "end 2001"})) << c.a << c.b;
    }
}

// An else without "(" is a plain else whatever follows the word, on both ways to it: the
// if false (the else branch runs) and the if true (the else passes over to the endif).
TEST_F(Control, ElseWithoutBracketIsPlainWhateverFollows) {
    // "else iffy" and "else ifs and buts" begin with the letters of if but not with the word, so
    // they are plain. An else followed by the word if and no bracket stops the script instead.
    for (const char* line : {"else", "else // otherwise", "  ELSE   last case", "else iffy",
                             "else ifs and buts", "else = 3"}) {
        for (int a : {0, 1}) {
            is_reset();
            reset_incomplete();
            EXPECT_EQ(run({"if (" + std::to_string(a) + ")", "r,INT = 1", line, "r,INT = 2",
                           "endif", "end,EGROUP"}),
                      1)
                << line;
            EXPECT_EQ(output_items(), (Items{a ? "r 20 1" : "r 20 2", "end 2001"})) << line;
            EXPECT_EQ(t.output(), "") << line;
            EXPECT_EQ(run_exit_status(), 0) << line;
        }
    }
}

// The else inside the skipped inner if must not be taken for the outer one. "else(1)" shows that a
// bracket alone, without the word if or a blank, makes an else with a condition.
TEST_F(Control, FalseIfPassesANestedIfToItsOwnElse) {
    EXPECT_EQ(run({"if (0)", "if (1)", "x,INT = 1", "else", "y,INT = 2", "endif", "else(1)",
                   "z,INT = 3", "endif"}),
              1);
    EXPECT_EQ(output_items(), Items{"z 20 3"});
}

TEST_F(Control, AnIfBlockHoldsOneFrameWhileABranchRunsAndNoneAfter) {
    // An endif after a false if without else pops nothing, so a second one has no block.
    EXPECT_EQ(run({"if (0)", "endif", "endif"}), 0);
    EXPECT_NE(t.output().find("endif without its if; script stopped at line 3"), std::string::npos);

    struct Case {
        std::vector<std::string> lines;
        // Frames still on the block stack when the script ends. Neither the last line nor exit
        // closes open blocks, so while, if, exit leaves 2.
        int depth;
    } cases[] = {
        {{"if (1)", "else", "endif"}, 0},
        {{"if (0)", "else", "endif"}, 0},
        {{"if (0)", "else (1)", "else", "endif"}, 0},
        {{"if (1)"}, 1},
        {{"if (0)", "else (0)", "else"}, 1},
        {{"while (1)", "if (1)", "exit"}, 2},
    };
    for (const Case& c : cases) {
        // The test loads and runs the script itself, because run() does not hand back the
        // script_run whose depth is checked. The stream is closed before the run, so load_script
        // must have taken in the whole text.
        script_run r;
        std::string text;
        for (const std::string& l : c.lines)
            text += l + "\n";
        InStream* in = in_open_memory(text.data(), text.size(), true);
        load_script(in, &r);
        in_close(in);
        EXPECT_EQ(run_script(&r), 1) << c.lines[0];
        EXPECT_EQ(r.depth, c.depth) << text;
    }
}

TEST_F(Control, NineOpenBlocksFitAndATenthStops) {
    std::vector<std::string> lines(9, "if (1)");
    lines.push_back("x,INT = 1");
    for (int i = 0; i < 9; ++i)
        lines.push_back("endif");
    EXPECT_EQ(run(lines), 1);
    lines.insert(lines.begin(), "for i = 1,1,1");
    EXPECT_EQ(run(lines), 0);
    EXPECT_NE(t.output().find("more than 9 open blocks; script stopped at line 10: if (1)"),
              std::string::npos);
    // The x comes from the first run; the second stops before it reaches that line.
    EXPECT_EQ(output_items(), Items{"x 20 1"});
}

// A missing endwhile or endif is no error while skipping: the script ends normally with 1. The
// output is not reset between the runs, so it gathers the items of all three.
TEST_F(Control, SkipPastTheLastLineEndsTheScript) {
    EXPECT_EQ(run({"a,INT = 1", "while (0)", "b,INT = 2"}), 1);
    EXPECT_EQ(run({"if (0)", "c,INT = 3"}), 1);
    EXPECT_EQ(run({"if (1)", "d,INT = 4", "else", "e,INT = 5"}), 1);
    EXPECT_EQ(output_items(), (Items{"a 20 1", "d 20 4"}));
}

TEST_F(Control, FailedConditionIsFalseOnlyWhenItMentionsNxtRec) {
    fill_input(0, {5});
    // nxt_rec fails past the last record; NXT_REC in capitals counts too.
    EXPECT_EQ(
        run({"while (nxt_rec(R))", "v,INT = R,V,0", "endwhile", "if (NXT_REC(R))", "x,INT = 1",
             "endif", "if (nxt_rec(Q) + 1)", "y,INT = 1", "else", "z,INT = 2", "endif"}),
        1);
    // No group Q exists. If the failed nxt_rec merely counted as 0, adding 1 would make the
    // condition true and write y. The z shows that the failure makes the whole condition false.
    EXPECT_EQ(output_items(), (Items{"v 20 5", "z 20 2"}));
}

// Because the text mentions nxt_rec, the broken condition counts as false and the script goes on,
// where "while (x +)" would stop it. The for tests it three times, hence three messages.
TEST_F(Control, ConditionThatDoesNotCompileSaysSoAtEveryPass) {
    fill_input(0, {5});
    t.output();
    EXPECT_EQ(run({"for i = 1,3,1", "while (nxt_rec(R) +)", "endwhile", "next"}), 1);
    const std::string out = t.output();
    size_t messages = 0;
    for (size_t at = out.find("Invalid expression2"); at != std::string::npos;
         at = out.find("Invalid expression2", at + 1))
        ++messages;
    EXPECT_EQ(messages, 3u) << out;
}

// Control lines that stop the script: the warning names the line and the reason.
TEST_F(Control, MalformedControlLinesStopWithAWarning) {
    struct Case {
        std::vector<std::string> lines;
        int line;
        // A for never ends when its step is 0 or below and the first sum does not pass the last
        // value: 5,4,-1 gives 4, which is not above 4, while 5,4,0 gives 5 and is allowed.
        const char* reason;
    } cases[] = {
        {{"endwhile"}, 2, "endwhile without its while"},
        {{"next"}, 2, "next without its for"},
        {{"endif"}, 2, "endif without its if"},
        {{"else"}, 2, "else without its if"},
        {{"if (1)", "next"}, 3, "next without its for"},
        {{"for i = 1,2,1", "endwhile"}, 3, "endwhile without its while"},
        {{"while 1"}, 2, "while line without \"(\""},
        {{"if 1", "endif"}, 2, "if line without \"(\""},
        {{"if (0)", "else if b", "endif"}, 3, "else-if line without \"(\""},
        {{"if (1)", "else if b", "endif"}, 3, "else-if line without \"(\""},
        {{"if (0)", "  ELSE  IF x > 3", "endif"}, 3, "else-if line without \"(\""},
        {{"if (0)", "else if", "endif"}, 3, "else-if line without \"(\""},
        {{"if (0)", "else (0)", "else if\tb", "endif"}, 4, "else-if line without \"(\""},
        {{"if (x +)", "endif"}, 2, "condition could not be evaluated"},
        {{"if (0)", "else (1 +)", "endif"}, 3, "condition could not be evaluated"},
        {{"while (x +)", "endwhile"}, 2, "condition could not be evaluated"},
        {{"for i = 1,2", "next"}, 2, "for line whose three numbers cannot be read"},
        {{"for i = 1 ,2,3", "next"}, 2, "for line whose three numbers cannot be read"},
        {{"for i = 1,70000,1", "next"}, 2, "for line whose three numbers cannot be read"},
        {{"for i 1,2,3", "next"}, 2, "for line without \"=\""},
        {{"for i = 1,5,0", "next"}, 2, "for loop that never ends"},
        {{"for i = 5,5,0", "next"}, 2, "for loop that never ends"},
        {{"for i = 1,5,-1", "next"}, 2, "for loop that never ends"},
        {{"for i = 5,5,-1", "next"}, 2, "for loop that never ends"},
        {{"for i = 5,4,-2", "next"}, 2, "for loop that never ends"},
        {{"for i = 5,4,-1", "next"}, 2, "for loop that never ends"},
    };
    for (const Case& c : cases) {
        is_reset();
        // Clears the mark left by the previous case, so that the exit status of 2 below is earned
        // by this one.
        reset_incomplete();
        std::vector<std::string> lines{"a,INT = 1"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back("b,INT = 2");
        t.output();
        EXPECT_EQ(run(lines), 0) << c.lines[0];
        // The warning quotes the script line as written, with its leading blanks and capitals.
        std::string want = std::string("\n*** WARNING - translate: ") + c.reason +
                           "; script stopped at line " + std::to_string(c.line) + ": " +
                           lines[c.line - 1];
        EXPECT_NE(t.output().find(want), std::string::npos) << want << "\n" << t.output();
        // What was written before the stop stays in the output, and b shows that nothing after it
        // runs.
        EXPECT_EQ(output_items(), Items{"a 20 1"}) << c.lines[0];
        EXPECT_EQ(run_exit_status(), 2) << c.lines[0]; // the run did less than asked
    }
}

} // namespace
