// Script lines keep the compiled form of their expression, and a lone operand or a lone
// "nxt_rec" of a group is evaluated without the value stack: random scripts run so and
// again with every expression compiled afresh at each evaluation and evaluated on the
// value stack (expr_plain_evaluation) give the same output storage, console, result and
// exit status.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "script_fixture.h"
#include "storage/counted.h"

namespace {

// Storage 0: records R with the fields V (INT), S (STR), D (DOUBLE) and C (CHAR), now and
// then one of the first two missing, with records Q between them; storage 1: records R with
// V only.
void fill_inputs() {
    is_slot* s = &is_slots[0];
    is_value x = is_zero_value();
    static const char* const texts[] = {"ab", "xyz", "", "q r"};
    for (int r = 0; r < 6; ++r) {
        is_add_item("R", T_SGROUP, is_zero_value(), s);
        if (r != 2) {
            set_i16(x, static_cast<int16_t>(r * 3 - 4));
            is_add_item("V", T_INT, x, s);
        }
        if (r != 4) {
            set_ptr(x, texts[r % 4]);
            is_add_item("S", T_STR, x, s);
        }
        set_f64(x, r * 1.25);
        is_add_item("D", T_DOUBLE, x, s);
        x = is_zero_value();
        set_char(x, r % 3 == 0 ? ' ' : static_cast<char>('a' + r));
        is_add_item("C", T_CHAR, x, s);
        is_add_item("R", T_EGROUP, is_zero_value(), s);
        if (r % 2 == 1) {
            is_add_item("Q", T_SGROUP, is_zero_value(), s);
            set_i16(x, static_cast<int16_t>(r));
            is_add_item("V", T_INT, x, s);
            is_add_item("Q", T_EGROUP, is_zero_value(), s);
        }
    }
    is_add_item("END IS", T_IS_END, is_zero_value(), s);
    is_rewind(s);
    s = &is_slots[1];
    for (int r = 0; r < 3; ++r) {
        is_add_item("R", T_SGROUP, is_zero_value(), s);
        set_i16(x, static_cast<int16_t>(10 + r));
        is_add_item("V", T_INT, x, s);
        is_add_item("R", T_EGROUP, is_zero_value(), s);
    }
    is_add_item("END IS", T_IS_END, is_zero_value(), s);
    is_rewind(s);
}

// What a run leaves: the output storage item by item (name, type and the value's bytes, a
// string as its text), the console, the result and the exit status.
struct Outcome {
    int16_t result;
    std::vector<std::string> items;
    std::string console;
    int status;
};

Outcome run_script_text(const std::string& text, bool every_time) {
    StorageRun t;
    current_input = 0;
    script_vars_reset();
    reset_incomplete();
    fill_inputs();
    expr_plain_evaluation = every_time;
    script_step_budget = 400; // loops that never end stop here, alike in both runs
    Outcome o{};
    o.result = translate_stream(in_open_memory(text.data(), text.size(), true));
    expr_plain_evaluation = false;
    script_step_budget = 0;
    is_slot* out = &is_slots[IS_OUTPUT_SLOT];
    is_add_item("END IS", T_IS_END, is_zero_value(), out);
    is_rewind(out);
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value v;
    while (get_item(lookup_mode::next_item, out, "", name, &type, &v) != lookup_result::end) {
        if (type == T_IS_BLK) continue;
        std::string item = std::string(name) + " " + std::to_string(type) + " ";
        if (type == T_STR) {
            item += static_cast<const char*>(val_ptr(v));
        } else if (type == T_BSTR) {
            const void* p = val_ptr(v);
            item.append(reinterpret_cast<const char*>(counted_bytes(p)), counted_len(p));
        } else {
            for (int k = 0; k < 8; ++k) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", v.b[k]);
                item += hex;
            }
        }
        o.items.push_back(item);
    }
    o.console = t.output();
    o.status = run_exit_status();
    script_vars_reset();
    reset_incomplete();
    return o;
}

// Random scripts: loops over records, conditions, assignments of every kind, markers and
// record steps, with expressions that read variables and fields, move the cursor, fail to
// compile or fail to evaluate.
class ScriptGen {
  public:
    // With many_names the scripts use 24 names written in either case, read now before and
    // now after they are first assigned, and often begin by assigning 10 to 21 of them, so
    // that the table fills and a 21st variable stops the script.
    explicit ScriptGen(unsigned seed, bool many_names = false)
        : rng_(seed), many_names_(many_names) {}

    std::string script() {
        lines_.clear();
        if (many_names_ && pick(0, 1)) {
            const int first = pick(10, 21), from = pick(0, 23);
            for (int k = 0; k < first; ++k)
                lines_.push_back(name((from + k) % 24) + " = " + std::to_string(k));
        }
        const int n = pick(3, 9);
        for (int i = 0; i < n; ++i)
            statement(0);
        std::string text;
        for (const std::string& l : lines_)
            text += l + "\n";
        return text;
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <size_t N> const char* one_of(const char* const (&xs)[N]) {
        return xs[pick(0, static_cast<int>(N) - 1)];
    }

    // Variable k of 24, in lower or upper case: v0 ... v23 or V0 ... V23.
    std::string name(int k) { return (pick(0, 1) ? "v" : "V") + std::to_string(k); }
    std::string variable() {
        if (many_names_) return name(pick(0, 23));
        static const char* const vars[] = {"a", "b", "c", "A"};
        return one_of(vars);
    }

    std::string atom() {
        if (many_names_ && pick(0, 1)) return name(pick(0, 23));
        static const char* const atoms[] = {
            "1",       "2.5",    "0",     "7",     "a",    "b",     "c",   "R,V,0",
            "R,S,0",   "R,D,0",  "R,W,0", "Q,V,0", "R,,1", "R,V,2", "R,V", "\"ab\"",
            "\"xyz\"", "R,V,0 ", "d",     "0.5",   "Q,,1", "Z,V,0",
        };
        return one_of(atoms);
    }

    std::string expr(int depth) {
        if (depth > 2) return atom();
        switch (pick(0, 11)) {
        case 0:
        case 1:
        case 2: return atom();
        case 3:
        case 4: {
            static const char* const ops[] = {" + ", " - ", " * ",  " / ",  " == ", " <> ",
                                              " < ", " > ", " && ", " || ", "+",    " stsub "};
            return expr(depth + 1) + one_of(ops) + expr(depth + 1);
        }
        case 5: {
            static const char* const fns[] = {"abs",  "int", "sqrt", "ctoi",
                                              "itoc", "sin", "-",    "!"};
            return std::string(one_of(fns)) + "(" + expr(depth + 1) + ")";
        }
        case 6: return "subst(" + atom() + " " + atom() + " " + atom() + ")";
        case 7: {
            static const char* const steps[] = {"nxt_rec(R)", "nxt_rec(Q)", "NXT_REC(R)",
                                                "Nxt_Rec(R)", "nxt_rec(a)", "nxt_rec(R,V,0)"};
            return one_of(steps);
        }
        case 8: {
            static const char* const broken[] = {"* 2", "(1", "1 2", "a)", "", "(a+b)>c", "\"ab"};
            return one_of(broken);
        }
        case 9: return "(" + expr(depth + 1) + ")";
        default: return expr(depth + 1) + " + " + atom();
        }
    }

    // A condition that mentions "nxt_rec" and fails, to compile or to evaluate, is false,
    // so such a condition fails again at every pass of a loop.
    std::string condition() {
        static const char* const steps[] = {"(nxt_rec(R))", "(nxt_rec(Q))", "(NXT_REC(R))",
                                            "(Nxt_Rec(R))", "(nxt_rec(Z))", "( nxt_rec(R) )"};
        switch (pick(0, 3)) {
        case 0: return one_of(steps);
        case 1: {
            static const char* const joins[] = {" && ", " || ", " ", " * ", " + "};
            return "(nxt_rec(R)" + std::string(one_of(joins)) + expr(1) + ")";
        }
        default: return "(" + expr(0) + ")";
        }
    }

    void body(int depth) {
        const int n = pick(1, 4);
        for (int i = 0; i < n; ++i)
            statement(depth + 1);
    }

    void statement(int depth) {
        static const char* const types[] = {"INT",  "LONG", "FLOAT", "DOUBLE",
                                            "CHAR", "STR",  "BSTR"};
        switch (depth > 2 ? pick(4, 12) : pick(0, 12)) {
        case 0:
            lines_.push_back("while " + condition());
            body(depth);
            lines_.push_back("endwhile");
            break;
        case 1:
            lines_.push_back("if " + condition());
            body(depth);
            if (pick(0, 1)) {
                lines_.push_back("else " + condition());
                body(depth);
            }
            if (pick(0, 1)) {
                lines_.push_back("else");
                body(depth);
            }
            lines_.push_back("endif");
            break;
        case 2:
            lines_.push_back("for i = 1," + std::to_string(pick(1, 3)) + ",1");
            body(depth);
            lines_.push_back("next");
            break;
        case 3: lines_.push_back(pick(0, 1) ? "swap_input(1)" : "swap_input(0)"); break;
        case 4:
        case 5:
        case 6: lines_.push_back(variable() + " = " + expr(0)); break;
        case 7:
        case 8:
        case 9: lines_.push_back("o," + std::string(one_of(types)) + " = " + expr(0)); break;
        case 10: lines_.push_back(pick(0, 1) ? "G,SGROUP" : "G,EGROUP"); break;
        case 11: lines_.push_back(pick(0, 1) ? "nxt_rec(R)" : "// a comment"); break;
        default: lines_.push_back("n = nxt_rec(Q)"); break;
        }
    }

    std::mt19937 rng_;
    bool many_names_;
    std::vector<std::string> lines_;
};

// Runs the script with its lines kept and compiled afresh, expects the same outcome of
// both, and gives the kept run's.
Outcome run_both_ways(const std::string& text) {
    const Outcome kept = run_script_text(text, false);
    const Outcome fresh = run_script_text(text, true);
    EXPECT_EQ(kept.result, fresh.result) << text;
    EXPECT_EQ(kept.items, fresh.items) << text;
    EXPECT_EQ(kept.console, fresh.console) << text;
    EXPECT_EQ(kept.status, fresh.status) << text;
    return kept;
}

TEST(KeptLines, RandomScriptsRunAsWhenEveryLineIsCompiledAfresh) {
    ScriptGen gen(20270103);
    int stopped = 0, warned = 0, appended = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::string text = gen.script();
        const Outcome kept = run_both_ways(text);
        stopped += kept.result == 0;
        warned += kept.console.find("Invalid expression") != std::string::npos;
        appended += !kept.items.empty();
    }
    // The scripts reach every kind of outcome.
    EXPECT_GT(stopped, 50);
    EXPECT_GT(warned, 50);
    EXPECT_GT(appended, 150);
}

// Each reference to a variable in a kept line remembers the slot it found until a variable
// is added or the table is emptied; random scripts of many names, some read before they
// are assigned and some stopped by a 21st variable, find the same variables as a lookup
// by name at every reference (expr_plain_evaluation).
TEST(KeptLines, RandomScriptsFindTheirVariablesAsByName) {
    ScriptGen gen(20270104, true);
    int full = 0, appended = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::string text = gen.script();
        const Outcome kept = run_both_ways(text);
        full += kept.console.find("more than 20 script variables") != std::string::npos;
        appended += !kept.items.empty();
    }
    EXPECT_GT(full, 30);
    EXPECT_GT(appended, 150);
}

// Scripts in the way a trimming loop is written: counters, conditions of one or two
// comparisons, subst of a text variable by a counter, characters taken as their codes,
// arithmetic of INT, DOUBLE, CHAR and STR variables (some of which the operations refuse),
// and items of every type appended; each run with its forms of numbers alone, its subst of
// names and its remembered stores, and again as plain evaluation, gives the same outcome,
// console and items up to the line that stops it.
class LoopGen {
  public:
    explicit LoopGen(unsigned seed) : rng_(seed) {}

    std::string script() {
        std::string text = "k = " + std::to_string(pick(0, 8)) + "\ncode = 0\n";
        static const char* const starts[] = {"i = R,V,0", "ch = R,C,0", "s = R,S,0",
                                             "d = R,D,0", "code = ch",  "s = \"abcde\""};
        for (const char* line : starts)
            if (pick(0, 5)) text += std::string(line) + "\n";
        text += "while (nxt_rec(R))\n";
        const int n = pick(1, 3);
        for (int i = 0; i < n; ++i) {
            // Most loops count k down, as a trimming loop does.
            const bool counted = pick(0, 3) != 0;
            text += "  while " +
                    (counted ? "(k > " + operand() + " && " + comparison() + ")" : condition()) +
                    "\n";
            const int m = pick(1, 5);
            for (int j = 0; j < m; ++j)
                text += "    " + statement() + "\n";
            if (counted) text += "    k = k - 1\n";
            text += "  endwhile\n";
            if (pick(0, 1)) text += "  if " + condition() + "\n    k = 0\n  endif\n";
            text += "  " + statement() + "\n";
        }
        text += "endwhile\n";
        return text;
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <size_t N> const char* one_of(const char* const (&xs)[N]) {
        return xs[pick(0, static_cast<int>(N) - 1)];
    }
    // Now and then a CHAR or a STR, which the tests and the arithmetic refuse.
    std::string operand() {
        static const char* const xs[] = {"k", "i", "code", "d", "w", "32", "1", "0", "2.5", "7"};
        if (pick(0, 19) == 0) return pick(0, 1) ? "ch" : "s";
        return one_of(xs);
    }
    std::string comparison() {
        static const char* const ops[] = {" > ", " < ", " == ", " <> ", " >= ", " <= "};
        return operand() + one_of(ops) + operand();
    }
    // Now and then arithmetic, whose value is a number other than 0 and 1, and which a
    // condition takes only when it is INT 1.
    std::string condition() {
        static const char* const joins[] = {" && ", " || "};
        static const char* const ops[] = {" - ", " + ", " * "};
        if (pick(0, 7) == 0) return "(" + operand() + one_of(ops) + operand() + ")";
        if (pick(0, 2) == 0) return "(" + comparison() + ")";
        return "(" + comparison() + one_of(joins) + comparison() + ")";
    }
    std::string statement() {
        static const char* const numbers[] = {"k", "i", "code", "d"};
        static const char* const ops[] = {" - ", " + ", " * ", " / "};
        static const char* const types[] = {"INT", "LONG", "DOUBLE", "CHAR", "STR", "BSTR"};
        switch (pick(0, 9)) {
        case 0:
        case 1: return std::string(one_of(numbers)) + " = " + operand() + one_of(ops) + operand();
        case 2: return "ch = subst(s " + operand() + " " + operand() + ")";
        case 3: return std::string(one_of(numbers)) + " = " + operand();
        case 4: return pick(0, 1) ? "code = ch" : "ch = subst(s k 1)";
        case 5: return "o," + std::string(one_of(types)) + " = subst(s 1 " + operand() + ")";
        case 6: return "o," + std::string(one_of(types)) + " = " + operand();
        case 7: return pick(0, 1) ? "o,CHAR = ch" : "o,DOUBLE = code";
        case 8: return std::string(pick(0, 1) ? "i" : "ch") + " = " + operand();
        default: return pick(0, 1) ? "s = R,S,0" : "s = \"abcde\"";
        }
    }

    std::mt19937 rng_;
};

TEST(KeptLines, RandomTrimmingLoopsRunAsWithPlainEvaluation) {
    LoopGen gen(20270107);
    int stopped = 0, appended = 0, warned = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::string text = gen.script();
        const Outcome kept = run_both_ways(text);
        stopped += kept.result == 0;
        appended += !kept.items.empty();
        warned += kept.console.find("WARNING") != std::string::npos;
    }
    // Some stop at a failing line, the others at the step budget, which cuts the loops
    // short alike both ways; many append items before they stop.
    EXPECT_GT(warned, 300);
    EXPECT_GT(stopped - warned, 100);
    EXPECT_GT(appended, 100);
}

// A condition that is "nxt_rec" of a group alone steps as any other expression does: it
// fails quietly at the last record, and a keyword written in mixed case still stops the
// script there.
TEST(KeptLines, StepConditionsAtTheLastRecord) {
    struct Case {
        const char* line;
        int16_t result;
        size_t items;
    } cases[] = {
        {"while (nxt_rec(R))", 1, 6},
        {"while (NXT_REC(R))", 1, 6},
        {"while (Nxt_Rec(R))", 0, 6},
        {"while (nxt_rec(Z))", 1, 0},
    };
    for (const Case& c : cases) {
        for (bool every_time : {false, true}) {
            const Outcome o =
                run_script_text(std::string(c.line) + "\no,INT = R,D,0\nendwhile\n", every_time);
            EXPECT_EQ(o.result, c.result) << c.line;
            EXPECT_EQ(o.items.size(), c.items) << c.line;
        }
    }
}

// Lines that run in place once they have run (assignments into a variable that owns no
// text, conditions of numbers alone) and later meet values that their operations refuse or
// whose conversion differs: a quotient by zero, a start beyond the text, a character that
// a number is converted into, a count that turns negative. Each stops or goes on at the
// same line, with the same items and console, as plain evaluation.
TEST(KeptLines, LinesRunInPlaceMeetRefusalsAsPlainEvaluationDoes) {
    static const char* const scripts[] = {
        // a quotient by a counter that reaches zero
        "k = 3\nd = 6\nwhile (k >= 0)\n  d = d / k\n  o,DOUBLE = d\n  k = k - 1\nendwhile\n",
        // a start that passes the end of the text, into a CHAR
        "s = \"abc\"\nch = R,C,0\nk = 1\nwhile (k < 9)\n  ch = subst(s k 1)\n  o,CHAR = ch\n"
        "  k = k + 1\nendwhile\n",
        // numbers converted into the type of the variable, a CHAR and an INT
        "ch = R,C,0\ni = R,V,0\nk = 60\nwhile (k < 70)\n  ch = k\n  i = k * 1000\n"
        "  o,CHAR = ch\n  o,INT = i\n  k = k + 2.5\nendwhile\n",
        // a condition of an INT counter and a DOUBLE, arithmetic as a condition
        "i = R,V,0\nk = 3\nwhile (i < 10 || k)\n  i = i + k\n  k = k - 1\n  o,INT = i\n"
        "  if (k - 1)\n    o,DOUBLE = k\n  endif\nendwhile\n",
        // a name of no variable in a condition and an assignment that run in place
        "k = 2\nwhile (k > w && w == 0)\n  k = k - 1\n  code = w\n  o,DOUBLE = code\nendwhile\n",
        // starts and lengths with fractions, up to the end of the text and past it
        "s = \"abcdef\"\nch = R,C,0\nk = 1.25\nwhile (k < 8)\n  ch = subst(s k 1.5)\n"
        "  o,CHAR = ch\n  k = k + 0.75\nendwhile\n",
        // a length that turns negative
        "s = \"abcdef\"\nch = R,C,0\nm = 2\nk = 1\nwhile (k < 5)\n  ch = subst(s k m)\n"
        "  o,CHAR = ch\n  m = m - 1\n  k = k + 1\nendwhile\n",
        // a character taken as its code, one above 127 among them
        "ch = R,C,0\ncode = 0\ns = \"a\xe9\x62z\"\nk = 4\nwhile (k > 0)\n  ch = subst(s k 1)\n"
        "  code = ch\n  o,DOUBLE = code\n  k = k - 1\nendwhile\n",
    };
    for (const char* text : scripts) {
        const Outcome o = run_both_ways(text);
        EXPECT_FALSE(o.items.empty()) << text << o.console;
    }
}

} // namespace
