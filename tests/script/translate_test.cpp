// Loading a script, the command word, the statements, swap_input and exit.

#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "script_fixture.h"

namespace {

using Translate = ScriptTest;

// Enter alone runs no script, silently, and the run did what was asked. A named file that
// cannot be opened is warned about, under its name as typed, and noted as a shortfall.
TEST_F(Translate, AsksForTheFileAndGivesZeroWithoutOne) {
    t.input("\n");
    EXPECT_EQ(translate(), 0);
    EXPECT_EQ(t.output(), "\nEnter translation filename:\n");
    EXPECT_EQ(run_exit_status(), 0);

    for (const char* name : {"no-such.scr", " t.scr", "%s%n.scr", "a_name_cut_at_"}) {
        reset_incomplete();
        t.input(std::string(name) + "14\n");
        EXPECT_EQ(translate(), 0) << name;
        const std::string typed =
            std::string(name).substr(0, 14) + (std::strlen(name) < 14 ? "14" : "");
        EXPECT_EQ(t.output(),
                  "\nEnter translation filename:\n\n*** WARNING - translate: cannot open " + typed +
                      "; no script runs")
            << name;
        EXPECT_EQ(run_exit_status(), 2) << name;
        con_discard_typeahead();
    }
}

TEST_F(Translate, AScriptThatRunsThroughNotesNothing) {
    fill_input(0, {5});
    // The lookup's missing-field warning is no shortfall: the field reads as 0.
    EXPECT_EQ(run({"a,INT = R,W,0", "if (R,W,0 == 0)", "b,INT = 1", "endif", "exit"}), 1);
    EXPECT_EQ(output_items(), (Items{"a 20 0", "b 20 1"}));
    EXPECT_NE(t.output().find("\n*** WARNING - get_item could not find field W in group R"),
              std::string::npos);
    EXPECT_EQ(run_exit_status(), 0);
}

TEST_F(Translate, CommentsAndEmptyLinesAppendNothing) {
    EXPECT_EQ(run({"// header part", "", "   \t// indented", "//no blank", "", "\t  \t"}), 1);
    EXPECT_EQ(output_items(), Items{});
    EXPECT_EQ(t.output(), "");
}

TEST_F(Translate, KeywordsInAnyCaseAndBracketWithOrWithoutBlank) {
    fill_input(0, {5, 3, 9});
    EXPECT_EQ(run({"WHILE(nxt_rec(R))", "  v,int = R,V,0", "EndWhile", "If (1)", "d,Egroup",
                   "ENDIF", "eXiT", "never,SGROUP"}),
              1);
    EXPECT_EQ(output_items(), (Items{"v 20 5", "v 20 3", "v 20 9", "d 2001"}));
}

TEST_F(Translate, CommandWordEndsAtBlankOrBracketButNotAtTab) {
    struct Case {
        const char* line;
        const char* word;
    } cases[] = {
        {"while (x)", "while"},
        {"  \twhile(x)", "while"},
        {"exit\t", "exit\t"},
        {"a,INT = 1", "a,INT"},
        {"//c", "//c"},
        {"", ""},
        {"swap_input(1)", "swap_input"},
    };
    for (const Case& c : cases) {
        char word[SCRIPT_WORD_LEN + 1];
        command_word(c.line, word);
        EXPECT_STREQ(word, c.word) << c.line;
    }
    // So a keyword followed by a tab is no command: here it is no statement either.
    EXPECT_EQ(run({"exit\t", "a,INT = 1"}), 0);
    EXPECT_NE(t.output().find("line 1: exit\t"), std::string::npos);
    EXPECT_EQ(output_items(), Items{});
}

TEST_F(Translate, ScriptVariablesIgnoreCaseAndKeepTheirFirstType) {
    fill_input(0, {5});
    EXPECT_EQ(run({"n = 5", "N = 7", "a,DOUBLE = n", "i = R,V,0", "I = 2.9", "b,DOUBLE = i",
                   "j = 0 - 2.9", "c,DOUBLE = j", "s = \"ab\"", "S = \"xyz\"", "t,STR = s"}),
              1);
    EXPECT_EQ(output_items(), (Items{"a 11 7", "b 11 2", "c 11 -2.9", "t 31 xyz"}));
    ASSERT_EQ(script_var_count, 4);
    EXPECT_STREQ(script_vars[0].name, "n");
    EXPECT_EQ(script_vars[0].type, T_DOUBLE); // numeric literals are DOUBLE
    EXPECT_EQ(script_vars[1].type, T_INT);    // from an INT field
    EXPECT_EQ(val_i16(script_vars[1].value), 2);
    EXPECT_EQ(script_vars[3].type, T_STR);
}

TEST_F(Translate, TypedAssignmentsAppendOncePerPassInTheirType) {
    fill_input(0, {5, 3});
    EXPECT_EQ(run({"while (nxt_rec(R))", "t,DOUBLE = R,V,0", "u,LONG = R,V,0 * 1000",
                   "f,FLOAT = 0.5", "c,CHAR = \"q\"", "endwhile"}),
              1);
    EXPECT_EQ(output_items(), (Items{"t 11 5", "u 21 5000", "f 10 0.5", "c 30 q", "t 11 3",
                                     "u 21 3000", "f 10 0.5", "c 30 q"}));
}

// Each line compiles its expression once; every pass still reads the variables and
// fields as they are then, texts included.
TEST_F(Translate, LinesRunAgainReadTheirValuesAfresh) {
    fill_input(0, {5, 3});
    EXPECT_EQ(run({"n = 0", "s = \"a\"", "while (nxt_rec(R))", "n = n + R,V,0", "t,INT = n",
                   "s = s + \"b\"", "u,STR = s", "endwhile", "w,STR = s"}),
              1);
    EXPECT_EQ(output_items(), (Items{"t 20 5", "u 31 ab", "t 20 8", "u 31 abb", "w 31 abb"}));
}

// A line that ran before a variable existed finds it once it does, in either case, and a
// variable assigned in a loop keeps its one slot: a name's lookup is remembered only until
// a variable is added.
TEST_F(Translate, NamesReadBeforeTheirVariableExistsFindItOnceItDoes) {
    fill_input(0, {5, 3, 4});
    EXPECT_EQ(run({"while (nxt_rec(R))", "t,INT = x + Y", "x = R,V,0", "if (x > 4)", "y = 10",
                   "endif", "X = x + 1", "endwhile", "u,INT = x * y"}),
              1);
    EXPECT_EQ(output_items(), (Items{"t 20 0", "t 20 16", "t 20 14", "u 20 50"}));
    ASSERT_EQ(script_var_count, 2);
    EXPECT_STREQ(script_vars[0].name, "x");
    EXPECT_STREQ(script_vars[1].name, "y");
}

TEST_F(Translate, MarkerLinesAppendGroupMarkersAndEndItems) {
    EXPECT_EQ(run({"OUT,SGROUP", "x,INT = 1", "OUT,egroup", "  last,IS_END"}), 1);
    // The end item is the last one read back; the reader stops there.
    EXPECT_EQ(output_items(), (Items{"OUT 2000", "x 20 1", "OUT 2001"}));
}

TEST_F(Translate, NxtRecStatementMovesAndAssignsNothing) {
    fill_input(0, {5, 3, 9});
    EXPECT_EQ(run({"n = nxt_rec(R)", "a,INT = R,V,0", "x,INT = nxt_rec(R)", "b,INT = R,V,0",
                   "  nxt_rec(R)", "c,INT = R,V,0"}),
              1);
    EXPECT_EQ(output_items(), (Items{"a 20 5", "b 20 3", "c 20 9"}));
    EXPECT_EQ(script_var_count, 0);
}

TEST_F(Translate, LeftSideIsItsFirstWordOnly) {
    EXPECT_EQ(run({"name , INT = 5", "k,DOUBLE = NAME"}), 1);
    EXPECT_EQ(output_items(), Items{"k 11 5"});
    ASSERT_EQ(script_var_count, 1);
    EXPECT_STREQ(script_vars[0].name, "name");
}

TEST_F(Translate, SwapInputChoosesTheStorageThatFieldsAreReadFrom) {
    fill_input(0, {5, 3});
    fill_input(1, {100, 200});
    EXPECT_EQ(run({"a,INT = R,V,0", "swap_input(1)", "b,INT = R,V,0", "nxt_rec(R)",
                   "SWAP_INPUT ( 0 )", "c,INT = R,V,0", "swap_input(1)", "d,INT = R,V,0"}),
              1);
    // Each storage keeps its own cursor: slot 1 moved on to its second record.
    EXPECT_EQ(output_items(), (Items{"a 20 5", "b 20 100", "c 20 5", "d 20 200"}));
    EXPECT_EQ(current_input, 1); // and the choice outlives the script
}

TEST_F(Translate, ExitEndsTheScriptAtOnce) {
    fill_input(0, {5, 3, 9});
    EXPECT_EQ(run({"while (nxt_rec(R))", "v,INT = R,V,0", "exit", "endwhile", "z,INT = 0"}), 1);
    EXPECT_EQ(output_items(), Items{"v 20 5"});
}

TEST_F(Translate, LinesEndAtLineFeedsCarriageReturnsOrTheEnd) {
    EXPECT_EQ(run_text("a,INT = 1\r\nb,INT = 2\rc,INT = 3\n\r\n\nd,INT = 4"), 1);
    EXPECT_EQ(output_items(), (Items{"a 20 1", "b 20 2", "c 20 3", "d 20 4"}));
}

TEST_F(Translate, LongLinesAreReadWhole) {
    std::string comment = "//" + std::string(200, 'x');
    EXPECT_EQ(run({comment, "a,INT = 1"}), 1);
    EXPECT_EQ(output_items(), Items{"a 20 1"});
}

TEST_F(Translate, SixHundredCommandLinesLoadAndOneMoreIsFatal) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "n = 1\n\n   \n";
    EXPECT_EQ(run_text(text), 1);
    text += "n = 2\n";
    InStream* in = in_open_memory(text.data(), text.size(), true);
    EXPECT_FATAL(translate_stream(in),
                 "\n*** ERROR - translate: maximum # of command lines exceeded");
    in_close(in); // the fatal error left it open
}

// Every line that stops the script: the warning names the line number (blank and empty
// lines have none) and its text; what was appended before stays.
TEST_F(Translate, LinesThatStopTheScriptWithAWarning) {
    fill_input(0, {5});
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"b,INT = 1 +", "expression could not be evaluated"},
        {"v = R,V", "expression could not be evaluated"},
        {"b,INT = \"text\"", "expression could not be evaluated"},
        {"single", "not a command, assignment or marker line"},
        {"OUT SGROUP", "not a command, assignment or marker line"},
        {"OUT,GROUP", "unknown marker keyword"},
        {"OUT,SGROUP ", "unknown marker keyword"},
        {",SGROUP", "empty name"},
        {"b,INTEGER = 1", "unknown type keyword"},
        {"b, = 1", "unknown type keyword"},
        {"b,BINT = 1", "unknown type keyword"}, // binary forms are no value of a script
        {"b,bdouble = 1", "unknown type keyword"},
        {"= 1", "no name before \"=\""},
        {"twelve_chars,INT = 1", "name longer than 11 characters"},
        {"twelve_chars = 1", "name longer than 11 characters"},
        {"twelve_chars,SGROUP", "name longer than 11 characters"},
        {"nxt_rec R", "nxt_rec without its group in brackets"},
        {"swap_input 1", "swap_input without \"(\""},
        {"swap_input(x)", "swap_input number cannot be read"},
        {"swap_input(9)", "swap_input names no input storage that was read"},
        {"swap_input(1)", "swap_input names no input storage that was read"},
        {"swap_input(-1)", "swap_input names no input storage that was read"},
    };
    for (const Case& c : cases) {
        is_reset();
        reset_incomplete();
        fill_input(0, {5});
        t.output();
        EXPECT_EQ(run({"a,INT = 1", "", "  ", c.line, "c,INT = 3"}), 0) << c.line;
        std::string want = std::string("\n*** WARNING - translate: ") + c.reason +
                           "; script stopped at line 2: " + c.line;
        EXPECT_NE(t.output().find(want), std::string::npos) << want;
        EXPECT_EQ(output_items(), Items{"a 20 1"}) << c.line;
        EXPECT_EQ(current_input, 0);
        EXPECT_EQ(run_exit_status(), 2) << c.line; // the run did less than asked
    }
}

// What a line is follows from its text when the script is loaded, but a faulty line
// stops the script only when it is run, and a line passed over does nothing at all.
TEST_F(Translate, FaultyLinesThatAreNeverRunStopNothing) {
    fill_input(0, {5, 3});
    EXPECT_EQ(run({"if (0)", "OUT GROUP", "twelve_chars = 1", "endif", "while (0)", "= 1",
                   "endwhile", "a,INT = R,V,0", "exit", "b,INTEGER = 1"}),
              1);
    EXPECT_EQ(output_items(), Items{"a 20 5"});
    EXPECT_EQ(t.output(), "");

    // The group of nxt_rec is all between its brackets, however long the line.
    const std::string pad(90, ' ');
    EXPECT_EQ(run({"nxt_rec(R)" + pad + "// moves", "b,INT = R,V,0"}), 1);
    EXPECT_EQ(output_items(), (Items{"a 20 5", "b 20 3"}));
}

TEST_F(Translate, TwentyScriptVariablesFitAndATwentyFirstStops) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i) {
        const std::string n = std::to_string(i);
        lines.push_back(std::string("v").append(n).append(" = ").append(n));
    }
    lines.push_back("V20 = 0"); // an existing one, whatever the count
    EXPECT_EQ(run(lines), 1);
    EXPECT_EQ(script_var_count, 20);
    lines.push_back("v21 = 21");
    EXPECT_EQ(run(lines), 0);
    EXPECT_NE(t.output().find("more than 20 script variables; script stopped at line 22: v21"),
              std::string::npos);
}

TEST_F(Translate, EveryRunStartsWithAnEmptyVariableTable) {
    EXPECT_EQ(run({"n = \"first\""}), 1);
    EXPECT_EQ(run({"n = 5", "d,DOUBLE = n"}), 1); // DOUBLE again, not STR from before
    EXPECT_EQ(output_items(), Items{"d 11 5"});
}

} // namespace
