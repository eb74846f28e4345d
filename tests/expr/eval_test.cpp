// The evaluator: literals, names, field references, "nxt_rec" and the conversion of the
// result into the requested type.

#include "expr/eval.h"

#include <cmath>

#include "expr_fixture.h"

namespace {

using EvalTest = ExprTest;

TEST_F(EvalTest, NumericLiteralsAreDoubles) {
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"7", 7.0},
        {"12.5", 12.5},
        {"0", 0.0},
        {"0.0", 0.0},
        {".5", 0.5},
        {"007", 7.0},
        {"0abc", 0.0},
        {"65536", 65536.0},
        {"5.", 5.0},
        {"1.2.3", 1.2},
        {"0x10", 0.0},
        {"01e2", 1.0},
        {"123456789012345678901234", 123456789012345678901234.0}, // read whole
    };
    for (const auto& c : cases) {
        Eval e = eval(c.text);
        ASSERT_EQ(e.ok, 1) << c.text;
        EXPECT_EQ(e.type, T_DOUBLE) << c.text;
        EXPECT_EQ(as_double(e), c.value) << c.text;
    }
}

TEST_F(EvalTest, TokensThatAreNoLiteralsAreNames) {
    var_double(".0", 4.0); // ".0" and "." are names, not numbers
    var_double(".", 5.0);
    var_double("1e5", 6.0); // no exponent notation
    EXPECT_EQ(as_double(eval(".0")), 4.0);
    EXPECT_EQ(as_double(eval(".")), 5.0);
    EXPECT_EQ(as_double(eval("1e5")), 6.0);
    // A name that is no variable gives INT 0 and the evaluation goes on.
    Eval e = eval("nothing");
    EXPECT_EQ(e.ok, 1);
    EXPECT_EQ(e.type, T_INT);
    EXPECT_EQ(as_int(e), 0);
    EXPECT_EQ(as_double(eval("nothing+2")), 2.0);
}

TEST_F(EvalTest, StringLiterals) {
    Eval e = eval("\"abc\"");
    ASSERT_EQ(e.ok, 1);
    EXPECT_EQ(e.type, T_STR);
    EXPECT_EQ(e.text, "abc");
    EXPECT_EQ(eval("\"ab\"cd").text, "ab"); // characters after the closing quote are ignored
    EXPECT_EQ(eval("\"\"").text, "");
    EXPECT_EQ(eval("\"a,b\"").text, "a,b"); // a comma in quotes is no field reference
}

TEST_F(EvalTest, ScriptVariablesIgnoringCase) {
    var_int("Count", 7);
    var_str("name", "Smith");
    Eval e = eval("COUNT");
    EXPECT_EQ(e.type, T_INT);
    EXPECT_EQ(as_int(e), 7);
    e = eval("NAME");
    EXPECT_EQ(e.type, T_STR);
    EXPECT_EQ(e.text, "Smith");
    // The result is a copy: the variable keeps its own text.
    EXPECT_STREQ(static_cast<const char*>(val_ptr(vars[1].value.v)), "Smith");
    // A variable named like a keyword cannot be read: the token is the function.
    var_double("abs", 3.0);
    EXPECT_EQ(eval("abs").output, "Invalid expression2");
}

TEST_F(EvalTest, RequestedTypeConvertsTheResult) {
    struct {
        const char* text;
        int16_t requested;
        double expected; // read back in the requested type
    } cases[] = {
        {"2.9", T_INT, 2},           {"-2.9", T_INT, -2},
        {"70000.5", T_LONG, 70000},  {"70000.9", T_FLOAT, 70000.8984375},
        {"l", T_INT, 4464},          {"l", T_FLOAT, 70000},
        {"i", T_LONG, -5},           {"i", T_DOUBLE, -5},
        {"c", T_INT, -56},           {"c", T_LONG, -56},
        {"c", T_DOUBLE, -56},        {"c", T_FLOAT, -56},
        {"f", T_DOUBLE, 0.5},        {"f", T_INT, 0},
        {"big", T_FLOAT, 16777216},  // the nearest single
        {"100000.7", T_INT, -31072}, // truncated to 32 bits, then its low 16 bits
    };
    var_long("l", 70000);
    var_int("i", -5);
    var_char("c", static_cast<char>(200)); // a CHAR widens signed
    var_float("f", 0.5f);
    var_long("big", 16777217);
    for (const auto& c : cases) {
        Eval e = eval(c.text, c.requested);
        ASSERT_EQ(e.ok, 1) << c.text;
        EXPECT_EQ(e.type, c.requested);
        double got = 0;
        switch (c.requested) {
        case T_INT: got = as_int(e); break;
        case T_LONG: got = as_long(e); break;
        case T_FLOAT: got = as_float(e); break;
        default: got = as_double(e); break;
        }
        EXPECT_EQ(got, c.expected) << c.text << " as " << c.requested;
    }
    // ANY_TYPE reports the value's own type.
    Eval e = eval("1+2");
    EXPECT_EQ(e.type, T_DOUBLE);
    EXPECT_EQ(as_double(e), 3.0);
}

TEST_F(EvalTest, CharactersAndTextsConvertAmongThemselves) {
    var_char("c", 'q');
    var_bstr("b", std::string("ab\0cd", 5));
    var_bstr("e", "");
    var_str("s", "xyz");
    var_str("empty", "");

    Eval e = eval("300.7", T_CHAR); // the low 8 bits of 300
    ASSERT_EQ(e.ok, 1);
    EXPECT_EQ(static_cast<uint8_t>(val_char(e.value.v)), 44);
    EXPECT_EQ(val_char(eval("s", T_CHAR).value.v), 'x');
    EXPECT_EQ(val_char(eval("empty", T_CHAR).value.v), '\0');
    EXPECT_EQ(val_char(eval("b", T_CHAR).value.v), 'a');
    EXPECT_EQ(val_char(eval("e", T_CHAR).value.v), '\0');

    e = eval("b", T_STR); // the bytes up to the first NUL
    EXPECT_EQ(e.type, T_STR);
    EXPECT_EQ(e.text, "ab");
    EXPECT_EQ(eval("c", T_STR).text, "q");
    e = eval("s", T_BSTR);
    EXPECT_EQ(e.type, T_BSTR);
    EXPECT_EQ(e.text, "xyz");
    EXPECT_EQ(eval("c", T_BSTR).text, "q");
    EXPECT_EQ(eval("b", T_BSTR).text, std::string("ab\0cd", 5));
}

TEST_F(EvalTest, RefusedConversionsFailWithoutMessage) {
    var_str("s", "12");
    var_bstr("b", "12");
    const struct {
        const char* text;
        int16_t requested;
    } cases[] = {
        {"s", T_INT},  {"s", T_DOUBLE}, {"b", T_LONG}, {"b", T_FLOAT}, {"5", T_STR},
        {"5", T_BSTR}, {"3e9", T_LONG}, {"5", 2000},   {"0", 0}, // not a type
    };
    var_double("3e9", 3e9);
    for (const auto& c : cases) {
        Eval e = eval(c.text, c.requested);
        EXPECT_EQ(e.ok, 0) << c.text << " as " << c.requested;
        EXPECT_EQ(e.output, "") << c.text;
    }
}

TEST_F(EvalTest, OperatorsWithoutTheirOperandsAreInvalid) {
    const char* cases[] = {
        "(-) a", // compiles, but the negation has no value before it
        "%x",    // an operand that looks like an operator
        "!=",    // two characters that name no operation
        "=",     "a + <<",
    };
    var_double("a", 1);
    var_double("b", 2);
    for (const char* c : cases) {
        Eval e = eval(c);
        EXPECT_EQ(e.ok, 0) << c;
        EXPECT_EQ(e.output, "Invalid expression3") << c;
    }
}

TEST_F(EvalTest, OverlongTextIsInvalid) {
    const std::string t78 = "1" + std::string(75, ' ') + "+2";
    EXPECT_EQ(as_double(eval(t78)), 3.0);
    Eval e = eval(" " + t78);
    EXPECT_EQ(e.ok, 0);
    EXPECT_EQ(e.output, "Invalid expression2");
}

// Records R of fields X (INT), NAME (STR), B (BSTR) and Q (read without conversion), and
// an item outside any group.
class FieldTest : public ExprTest {
  protected:
    FieldTest() {
        is_slot* s = &is_slots[0];
        for (int r = 1; r <= 3; ++r) {
            add("R", T_SGROUP, is_zero_value());
            is_value v{};
            set_i16(v, static_cast<int16_t>(r * 10));
            add("X", T_INT, v);
            std::string name = "n" + std::to_string(r);
            set_ptr(v, name.c_str());
            add("NAME", T_STR, v);
            const uint8_t counted[] = {2, 0, 'b', static_cast<uint8_t>('0' + r)};
            set_ptr(v, counted);
            add("B", T_BSTR, v);
            set_ptr(v, "");
            add("Q", -T_STR, v);
            set_ptr(v, "");
            add("U", -T_INT, v);
            add("R", T_EGROUP, is_zero_value());
        }
        is_value v{};
        set_f64(v, 2.5);
        add("TAIL", T_DOUBLE, v);
        add("END IS", T_IS_END, is_zero_value());
        is_rewind(s);
    }
    void add(const char* name, int16_t type, is_value v) {
        is_add_item(name, type, v, &is_slots[0]);
    }
};

TEST_F(FieldTest, ModeZeroReadsTheCurrentRecord) {
    // Before any record is reached, mode 0 with the group finds the first record's field.
    Eval e = eval("R,X,0");
    ASSERT_EQ(e.ok, 1);
    EXPECT_EQ(e.type, T_INT);
    EXPECT_EQ(as_int(e), 10);
    e = eval("R,NAME,0");
    EXPECT_EQ(e.type, T_STR);
    EXPECT_EQ(e.text, "n1");
    e = eval("R,B,0");
    EXPECT_EQ(e.type, T_BSTR);
    EXPECT_EQ(e.text, "b1");
    EXPECT_EQ(eval("R,X,0 * 2 + R,X,0").ok, 1);
    EXPECT_EQ(as_double(eval("R,X,0 * 2.5")), 25.0);
    // An empty group searches on over every group.
    EXPECT_EQ(as_double(eval(",TAIL,0")), 2.5);
}

TEST_F(FieldTest, ModeOneMovesToTheNextRecord) {
    EXPECT_EQ(eval("R,whatever,1").ok, 1); // the field name is not used
    EXPECT_EQ(as_int(eval("R,X,0")), 10);
    EXPECT_EQ(eval("R,,1").ok, 1);
    EXPECT_EQ(as_int(eval("R,X,0")), 20);
    EXPECT_EQ(eval("R,NAME,0").text, "n2");
}

TEST_F(FieldTest, NxtRecStepsThroughTheRecordsAndFailsAfterTheLast) {
    int seen = 0;
    for (;;) {
        Eval e = eval("nxt_rec(R)", T_INT);
        if (!e.ok) {
            EXPECT_EQ(e.output, ""); // no message of its own
            break;
        }
        EXPECT_EQ(as_int(e), 1);
        ++seen;
        EXPECT_EQ(as_int(eval("R,X,0")), seen * 10);
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(eval("NXT_REC(R) && 1").ok, 0);
}

TEST_F(FieldTest, FailingAndEmptyReferences) {
    const char* failing[] = {
        "R,X",     // one comma only
        ",NOPE,0", // nowhere before the end of the storage
        "R,U,0",   // a number read without conversion
        "R,X,7",   // no such mode
        "R,X,99999",
        "R,,2",                     // the group start, which is no value
        "GGGGGGGGGGGGGGGGGGGG,X,0", // a group name of 20 characters
        "R,XXXXXXXXXXXXXXXXXXXX,0", // a field name of 20 characters
    };
    for (const char* c : failing) {
        Eval e = eval(c);
        EXPECT_EQ(e.ok, 0) << c;
    }
    is_rewind(&is_slots[0]);
    // A field a record lacks: the lookup warns and the operand is INT 0.
    eval("R,,1");
    Eval e = eval("R,TAIL,0");
    EXPECT_EQ(e.ok, 1);
    EXPECT_EQ(e.type, T_INT);
    EXPECT_EQ(as_int(e), 0);
    EXPECT_NE(e.output.find("could not find field TAIL in group R"), std::string::npos);
    // A text field read without conversion is a STR.
    e = eval("R,Q,0 == \"\"");
    EXPECT_EQ(as_int(e), 1);
    // A group name starting with 0 makes the token a number, never a lookup.
    EXPECT_EQ(as_double(eval("0R,X,0")), 0.0);
}

TEST_F(FieldTest, ReadsTheCurrentInputStorage) {
    is_value v{};
    set_i16(v, 99);
    is_add_item("X", T_INT, v, &is_slots[3]);
    is_add_item("END IS", T_IS_END, is_zero_value(), &is_slots[3]);
    is_rewind(&is_slots[3]);
    input = 3;
    EXPECT_EQ(as_int(eval(",X,0")), 99);
    input = 0;
    EXPECT_EQ(as_int(eval(",X,0")), 10);
    // Without an input storage every reference fails, without a message; names still read.
    input = -1;
    var_int("n", 4);
    for (const char* text : {",X,0", "R,X,0 + 1", "R,,1", "nxt_rec(R)"}) {
        Eval e = eval(text);
        EXPECT_EQ(e.ok, 0) << text;
        EXPECT_EQ(e.output, "") << text;
    }
    EXPECT_EQ(as_double(eval("n + 1")), 5.0);
}

} // namespace

// References whose keys were prepared when the text was compiled find what get_item finds
// by the names: random storages of names that differ in case and length (past the 11
// stored characters), random references and steps, read through the evaluator from one
// cursor and by get_item from a second cursor on the same storage.
class PreparedKeyTest : public ExprTest {};

TEST_F(PreparedKeyTest, ReferencesFindWhatGetItemFindsByName) {
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto name = [&next]() {
        static const char LETTERS[] = "xXyYq";
        std::string n(1 + next(13), 'x');
        for (char& c : n)
            c = LETTERS[next(5)];
        return n;
    };
    for (int round = 0; round < 20; ++round) {
        is_reset();
        std::vector<std::string> groups, fields;
        for (int i = 0; i < 3; ++i)
            groups.push_back(name());
        for (int i = 0; i < 5; ++i)
            fields.push_back(name());
        for (int i = 0; i < 300; ++i) {
            const uint32_t k = next(8);
            const char* g = groups[next(3)].c_str();
            is_value v{};
            set_i16(v, static_cast<int16_t>(i));
            if (k < 2)
                is_add_item(g, T_SGROUP, is_zero_value(), &is_slots[0]);
            else if (k < 3)
                is_add_item(g, T_EGROUP, is_zero_value(), &is_slots[0]);
            else
                is_add_item(fields[next(5)].c_str(), T_INT, v, &is_slots[0]);
        }
        is_end_storage(&is_slots[0]);
        is_rewind(&is_slots[0]);
        is_slots[1] = is_slots[0];
        for (int step = 0; step < 200; ++step) {
            std::string g = next(6) == 0 ? std::string() : groups[next(3)];
            std::string f = fields[next(5)];
            if (next(4) == 0) f = name(); // most often in no record
            const int mode = static_cast<int>(next(3));
            const bool step_text = next(4) == 0 && !g.empty();
            const std::string text =
                step_text ? "nxt_rec(" + g + ")" : g + "," + f + "," + std::to_string(mode);
            const Eval e = eval(text);

            char field[32];
            std::snprintf(field, sizeof field, "%s", step_text ? "" : f.c_str());
            int16_t type = 0;
            is_value v = is_zero_value();
            const lookup_mode m = step_text || mode == 1 ? lookup_mode::next_record
                                  : mode == 0            ? lookup_mode::find_field
                                                         : lookup_mode::next_item;
            const lookup_result r = get_item(m, &is_slots[1], g.c_str(), field, &type, &v);
            const std::string console = run.output();
            SCOPED_TRACE(text);
            ASSERT_EQ(is_slots[0].current, is_slots[1].current);
            ASSERT_EQ(is_slots[0].index, is_slots[1].index);
            ASSERT_EQ(e.output, console);
            if (step_text) {
                ASSERT_EQ(e.ok, r == lookup_result::record ? 1 : 0);
            } else if (r == lookup_result::item && type == T_INT) {
                ASSERT_EQ(e.ok, 1);
                ASSERT_EQ(e.type, T_INT);
                ASSERT_EQ(val_i16(e.value.v), val_i16(v));
            } else {
                ASSERT_EQ(e.ok, r == lookup_result::end || r == lookup_result::item ? 0 : 1);
            }
        }
    }
}
