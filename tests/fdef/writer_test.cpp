// The output writer: an output storage built item by item, written through a definition
// loaded from memory.

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fdef/fdef.h"
#include "platform/progress.h"
#include "storage/is.h"
#include "storage_run.h"

namespace {

using namespace std::string_literals;

class WriterTest : public ::testing::Test {
  protected:
    StorageRun run;
    is_slot* slot = &is_slots[IS_OUTPUT_SLOT];
    OutStream* out = nullptr; // closed here too when a write ends in a fatal error

    void TearDown() override { out_close(out); }

    void start(const char* g) { is_add_item(g, T_SGROUP, is_zero_value(), slot); }
    void end(const char* g) { is_add_item(g, T_EGROUP, is_zero_value(), slot); }
    void add_int(const char* name, int16_t v, int16_t type = T_INT) {
        is_value x = is_zero_value();
        set_i16(x, v);
        is_add_item(name, type, x, slot);
    }
    void add_long(const char* name, int32_t v) {
        is_value x = is_zero_value();
        set_i32(x, v);
        is_add_item(name, T_LONG, x, slot);
    }
    void add_double(const char* name, double v) {
        is_value x = is_zero_value();
        set_f64(x, v);
        is_add_item(name, T_DOUBLE, x, slot);
    }
    void add_str(const char* name, const char* text, int16_t type = T_STR) {
        is_value x = is_zero_value();
        set_ptr(x, text);
        is_add_item(name, type, x, slot);
    }
    void add_bstr(const char* name, const std::string& bytes, int16_t type = T_BSTR) {
        std::string counted(2, '\0');
        uint16_t len = static_cast<uint16_t>(bytes.size());
        std::memcpy(counted.data(), &len, 2);
        counted += bytes;
        is_value x = is_zero_value();
        set_ptr(x, counted.data());
        is_add_item(name, type, x, slot);
    }

    // Builds the storage from a compact text, items separated by blanks: NAME=5 an INT,
    // NAME="t" a STR, NAME='t' a BSTR, and NAME{ items } a record of the group NAME (its
    // start, its items, its end).
    void store(const std::string& text) {
        std::vector<std::string> open;
        size_t i = 0;
        auto until = [&](char stop) {
            size_t from = ++i;
            i = text.find(stop, from);
            return text.substr(from, i++ - from);
        };
        while (i < text.size()) {
            if (text[i] == ' ') {
                ++i;
            } else if (text[i] == '}') {
                end(open.back().c_str());
                open.pop_back();
                ++i;
            } else {
                size_t from = i;
                while (i < text.size() && text[i] != '=' && text[i] != '{')
                    ++i;
                std::string name = text.substr(from, i - from);
                if (text[i] == '{') {
                    start(name.c_str());
                    open.push_back(name);
                    ++i;
                } else if (text[++i] == '"') {
                    add_str(name.c_str(), until('"').c_str());
                } else if (text[i] == '\'') {
                    add_bstr(name.c_str(), until('\''));
                } else {
                    size_t used;
                    add_int(name.c_str(), static_cast<int16_t>(std::stoi(text.substr(i), &used)));
                    i += used;
                }
            }
        }
    }

    // Ends the storage as the driver does, loads the definition and writes the output.
    std::string write(const std::string& definition) {
        is_add_item("END IS", T_IS_END, is_zero_value(), slot);
        is_rewind(slot);
        InStream* in = in_open_memory(definition.data(), definition.size(), true);
        load_file_def(in);
        in_close(in);
        out = out_open_memory();
        write_output_file(out, slot);
        size_t n;
        const uint8_t* data = out_memory_data(out, &n);
        std::string bytes(reinterpret_cast<const char*>(data), n);
        out_close(out);
        out = nullptr;
        return bytes;
    }

    // Three records OUT of one field V, then a field T after them.
    void three_out_then_t() {
        for (int16_t v = 1; v <= 3; ++v) {
            start("OUT");
            add_int("V", v);
            end("OUT");
        }
        add_int("T", 9);
    }
};

TEST_F(WriterTest, UnlimitedRepeatWritesEveryInstanceAndEndsWithTheLast) {
    three_out_then_t();
    EXPECT_EQ(write("2020 OUT -1\n2000 OUT\n20 V , 0 0 N\n2001 OUT\n20 T EOL 0 0 N\n"), "1,2,3,");
}

TEST_F(WriterTest, CountedRepeatGoesOnAfterTheGroup) {
    three_out_then_t();
    EXPECT_EQ(write("2020 OUT 2\n2000 OUT\n20 V , 0 0 N\n2001 OUT\n20 T EOL 0 0 N\n"), "1,2,9\r\n");
}

TEST_F(WriterTest, FieldsOfAnInstanceInAnotherOrderThanStored) {
    for (int16_t base : {0, 3}) {
        start("REC");
        add_int("A", static_cast<int16_t>(base + 1));
        add_int("B", static_cast<int16_t>(base + 2));
        add_int("C", static_cast<int16_t>(base + 3));
        end("REC");
    }
    EXPECT_EQ(write("2020 REC -1 2000 REC 20 C , 0 0 N 20 A , 0 0 N 20 B EOL 0 0 N 2001 REC"),
              "3,1,2\r\n6,4,5\r\n");
}

// The count field is written, and its stored value says how often the inner group is
// written, whatever the storage holds.
TEST_F(WriterTest, CountedGroupTakesItsCountFromTheStoredValue) {
    start("REC");
    add_str("NAME", "a");
    add_int("CNT", 2);
    for (int16_t v : {1, 2, 9}) {
        start("VALS");
        add_int("V", v);
        end("VALS");
    }
    add_str("E", ".");
    end("REC");
    start("REC");
    add_str("NAME", "b");
    add_int("CNT", 1);
    start("VALS");
    add_int("V", 3);
    end("VALS");
    add_str("E", ".");
    end("REC");
    EXPECT_EQ(write("2020 REC -1\n2000 REC\n31 NAME ; 0 0 N\n2030 CNT VALS\n20 CNT : 0 0 N\n"
                    "2000 VALS\n20 V , 0 0 N\n2001 VALS\n31 E EOL 0 0 N\n2001 REC\n"),
              "a;2:1,2,.\r\nb;1:3,.\r\n");
}

// IF_EQUAL compares the last value under its stored type; a STR value is seen as its text.
TEST_F(WriterTest, IfEqualComparesTheLastValueFound) {
    const char* kinds[] = {"A", "B", "A"};
    for (int i = 0; i < 3; ++i) {
        start("REC");
        add_str("KIND", kinds[i]);
        add_int("V", static_cast<int16_t>(i + 1));
        end("REC");
    }
    EXPECT_EQ(write("2020 REC -1 2000 REC 31 KIND , 0 0 N 2040 G B 2000 G 20 V , 0 0 N 2001 G "
                    "20 V EOL 0 0 N 2001 REC"),
              "A,1\r\nB,2,2\r\nA,3\r\n");
}

// A BSTR record taking a stored STR: its bytes are written, and the compare that follows
// sees them as the text under the stored type.
TEST_F(WriterTest, BstrRecordWritesStoredTextAndComparesIt) {
    for (const char* k : {"ab", "xyz"}) {
        start("R");
        add_str("K", k);
        add_int("V", 7);
        end("R");
    }
    EXPECT_EQ(write("2020 R -1 2000 R 131 K , 9 0 N 2040 G xyz 2000 G 120 V NONE 1 0 N 2001 G "
                    "2001 R"),
              "abxyz\x07");
}

TEST_F(WriterTest, BinaryForms) {
    start("R");
    add_int("ID", 0x1234);
    add_bstr("L", "a\0c"s);
    add_long("N", -2);
    end("R");
    EXPECT_EQ(write("2020 R -1 2000 R 120 ID NONE 1 0 N 131 L EOL 0 0 N 121 N , 3 0 N 2001 R"),
              "\x34"
              "a\0c\xfe\xff\xff"s);
}

// Outside any repeated group a field is the first of its name going forward from the
// cursor; asking again finds the same item; a field not stored ends the output.
TEST_F(WriterTest, UngroupedFieldsAreFoundGoingForward) {
    start("H");
    add_str("T", "hdr");
    end("H");
    start("R");
    add_int("V", 1);
    end("R");
    start("R");
    add_int("V", 2);
    end("R");
    add_int("N", 2);
    EXPECT_EQ(write("31 T , 0 0 N 20 V , 0 0 N 20 V , 0 0 N 20 Z , 0 0 N 20 N EOL 0 0 N"),
              "hdr,1,1,");
}

TEST_F(WriterTest, NothingStoredWritesNothing) {
    EXPECT_EQ(write("20 V , 5 0 N"), "");
}

struct StoredCase {
    const char* what;
    const char* storage; // in the form of WriterTest::store
    const char* definition;
    std::string bytes;
};

// Each case's storage written through its definition gives its bytes.
class StoredCases : public WriterTest {
  protected:
    template <size_t N> void expect_written(const StoredCase (&cases)[N]) {
        for (const StoredCase& c : cases) {
            SCOPED_TRACE(c.what);
            is_reset();
            store(c.storage);
            EXPECT_EQ(write(c.definition), c.bytes);
        }
    }
};

// A field that writes nothing is written as nothing, and the output goes on.
TEST_F(StoredCases, WriteOfNothingGoesOn) {
    const StoredCase cases[] = {
        {"an empty text without width or delimiter", "S=\"\" K=5", "31 S NONE 0 0 N 20 K , 0 0 N",
         "5,"},
        {"an empty counted string", "S='' K=5", "131 S NONE 0 0 N 20 K , 0 0 N", "5,"},
        {"a counted string missing from its record", "R{A=1} R{B='xy' A=2}",
         "2020 R -1 2000 R 131 B NONE 0 0 N 20 A , 0 0 N 2001 R", "1,xy2,"},
    };
    expect_written(cases);
}

// A lookup before the group (a header field, the count of a COUNTED group) leaves the
// cursor before the group's first record; a record in which no field of the group is
// found must still be written once, and every record after it too, in storage order.
TEST_F(StoredCases, EveryInstanceWrittenOnceAfterALookupBeforeTheGroup) {
    const StoredCase cases[] = {
        {"unlimited, one field", "H=5 R{B=1} R{A=2}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 A , 0 0 N 2001 R", "5;,2,"},
        {"unlimited, two fields", "H=5 R{B=1} R{A=2}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 A , 0 0 N 20 B | 0 0 N 2001 R", "5;,1|2,|"},
        {"unlimited, no field in two records", "H=5 R{B=1} R{B=2} R{A=3}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 A , 0 0 N 2001 R", "5;,,3,"},
        {"twice, then the field after", "H=5 R{B=1} R{A=2} R{A=3} T=9",
         "20 H ; 0 0 N 2020 R 2 2000 R 20 A , 0 0 N 2001 R 20 T EOL 0 0 N", "5;,2,9\r\n"},
        {"twice, two fields", "H=5 R{B=1} R{A=2}",
         "20 H ; 0 0 N 2020 R 2 2000 R 20 A , 0 0 N 20 B | 0 0 N 2001 R", "5;,1|2,|"},
        {"counted", "N=2 R{} R{V=2}", "2030 N R 20 N : 0 0 N 2000 R 20 V , 0 0 N 2001 R", "2:,2,"},
        {"counted, then the field after", "N=2 R{} R{V=2} R{V=3} T=9",
         "2030 N R 20 N : 0 0 N 2000 R 20 V , 0 0 N 2001 R 20 T EOL 0 0 N", "2:,2,9\r\n"},
        {"counted inside a repeated record", "O{N=2 R{} R{V=2}} O{N=1 R{V=3}}",
         "2020 O -1 2000 O 2030 N R 20 N : 0 0 N 2000 R 20 V , 0 0 N 2001 R 2001 O", "2:,2,1:3,"},
    };
    expect_written(cases);
}

// A pass whose lookup finds its field at the cursor, where a lookup before the group left
// it, has written that field: the cursor has not moved, yet the next pass is the group's
// next record counted from there, and no record is passed over. Only a pass in which
// every lookup warned stands for a record with none of its fields, which is passed.
TEST_F(StoredCases, APassThatFoundItsFieldAtTheCursorPassesNoRecord) {
    const StoredCase cases[] = {
        {"a header named like the group's field", "H=5 R{H=1} R{H=2}",
         "20 H , 0 0 N 2020 R -1 2000 R 20 H , 0 0 N 2001 R", "5,5,1,2,"},
        {"twice, then a trailer field", "H=5 R{H=1} R{H=2} T=9",
         "20 H , 0 0 N 2020 R 2 2000 R 20 H , 0 0 N 2001 R 20 T EOL 0 0 N", "5,5,1,9\r\n"},
        {"a header found inside record 1", "R{H=1} R{H=2}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 H , 0 0 N 2001 R", "1;1,2,"},
        {"a COUNTED group's field named like its count field", "N=2 R{N=7} R{N=8} T=9",
         "2030 N R 20 N : 0 0 N 2000 R 20 N , 0 0 N 2001 R 20 T EOL 0 0 N", "2:2,7,9\r\n"},
        {"a nested group's field named like the enclosing record's",
         "O{V=1 R{V=2} R{V=3}} O{V=4 R{V=5} R{V=6}}",
         "2020 O -1 2000 O 20 V ; 0 0 N 2020 R 3 2000 R 20 V , 0 0 N 2001 R 2001 O",
         "1;1,2,3,4;4,5,6,"},
        {"the first pass finds H and misses K", "H=5 R{H=1} R{H=2 K=3}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 H , 0 0 N 20 K | 0 0 N 2001 R", "5;5,|1,|2,3|"},
        // A lookup outside the group that finds a field inside the group's first record
        // leaves the cursor in that record; when the record has none of the group's
        // fields, the first pass stands for it and the second for the record after it.
        {"a header inside record 1, which lacks the group's field", "R{H=1} R{A=3}",
         "20 H ; 0 0 N 2020 R -1 2000 R 20 A , 0 0 N 2001 R", "1;,3,"},
        {"the same, twice, then a trailer field", "R{H=1} R{A=3} R{A=4} T=9",
         "20 H ; 0 0 N 2020 R 2 2000 R 20 A , 0 0 N 2001 R 20 T EOL 0 0 N", "1;,3,9\r\n"},
    };
    expect_written(cases);
}

// The record that a pass used to pass over is written, and its stored type is checked:
// a LONG in record 1 under an INT record ends the run.
TEST_F(WriterTest, ARecordAfterAFieldFoundAtTheCursorHasItsTypeChecked) {
    add_int("H", 5);
    start("R");
    add_long("H", 1);
    end("R");
    start("R");
    add_int("H", 2);
    end("R");
    EXPECT_FATAL(write("20 H , 0 0 N 2020 R -1 2000 R 20 H , 0 0 N 2001 R"),
                 "\n*** ERROR - file def type doesn't match IS type 20 21\nField H");
}

// After a BSTR field the after-field steps see its bytes as a text: SET_ records take it
// as their value, IF_EQUAL, IF_RANGE and UNTIL compare it as a text.
TEST_F(StoredCases, StepsAfterACountedStringSeeItsText) {
    const StoredCase cases[] = {
        {"SET_DELIM", "B=';' F=\"x\"", "2072 F UNKNOWN 131 B NONE 0 0 N 31 F NONE 0 0 N", ";x;"},
        {"SET_FLAGS", "B='0' K=42", "2075 K UNKNOWN 131 B NONE 0 0 N 20 K , 4 0 N", "00042,"},
        {"SET_NAME", "B='K' K=7", "2071 X UNKNOWN 131 B NONE 0 0 N 20 X , 0 0 N", "K7,"},
        {"SET_NAME from a stored STR", "B=\"K\" K=7",
         "2071 X UNKNOWN 131 B NONE 0 0 N 20 X , 0 0 N", "K7,"},
        {"IF_EQUAL", "R{B='ab' V=1} R{B='cd' V=2}",
         "2020 R -1 2000 R 131 B , 0 0 N 2040 G cd 2000 G 20 V , 0 0 N 2001 G 2001 R", "abcd2,"},
        {"IF_RANGE", "B='b' V=1", "131 B NONE 0 0 N 2041 G a c 2000 G 20 V , 0 0 N 2001 G", "b1,"},
        {"UNTIL", "R{B='a' V=1} R{B='END' V=2} T=9",
         "2020 R -1 2000 R 2080 X END 131 B , 0 0 N 20 V , 0 0 N 2001 R 20 T EOL 0 0 N",
         "a1,END9\r\n"},
    };
    expect_written(cases);
}

// A COUNTED count stored as a LONG keeps its full value under a BLONG record.
TEST_F(WriterTest, CountedCountBeyond16Bits) {
    add_long("N", 40000);
    for (int i = 0; i < 40001; ++i) {
        start("R");
        add_int("V", 1);
        end("R");
    }
    add_str("E", "end");
    std::string bytes =
        write("2030 N R 121 N NONE 4 0 N 2000 R 120 V NONE 1 0 N 2001 R 31 E EOL 0 0 N");
    EXPECT_EQ(bytes.size(), 4u + 40000 + 5);
    EXPECT_EQ(bytes.substr(0, 4), "\x40\x9c\0\0"s);
    EXPECT_EQ(bytes.find_first_not_of('\x01', 4), 40004u) << "40000 records";
    EXPECT_EQ(bytes.substr(40004), "end\r\n");
}

// A field missing from one instance of its group is written as an empty field of its
// record (never the value of the field before it), and the columns stay in place.
TEST_F(WriterTest, MissingFieldIsWrittenEmpty) {
    start("R");
    add_int("A", 1);
    add_int("B", 2);
    add_str("C", "x");
    add_int("D", 4);
    end("R");
    start("R");
    add_int("A", 3);
    end("R");
    std::string bytes = write("2020 R -1 2000 R 20 A , 3 0 N 20 B | -4 0 0 31 C ; 2 0 D "
                              "120 D NONE 0 0 N 30 E NULL 0 0 N 2001 R");
    EXPECT_EQ(bytes, "  1,2   |x \x04\x00\0"
                     "  3,    |  \x00\x00\0"s);
    std::string console = run.output();
    EXPECT_NE(console.find("\n*** WARNING - get_item could not find field B in group R"),
              std::string::npos);
}

// An instance in which no field is found leaves the cursor in place; going back must still
// move on to the next record, for the first record as for any later one, instead of
// writing the same instance again (for ever, under a repetition without limit).
TEST_F(WriterTest, InstanceWithoutAnyFieldFoundMovesOn) {
    const char* def = "2020 O -1\n2000 O\n20 V EOL 0 0 N\n2001 O\n";
    struct Case {
        const char* what;
        std::vector<int16_t> values; // 0: the record holds W instead of V
        std::string bytes;
    } cases[] = {
        {"first record lacks the field", {0, 5, 3}, "\r\n5\r\n3\r\n"},
        {"a middle record lacks it", {5, 0, 3}, "5\r\n\r\n3\r\n"},
        {"the last record lacks it", {5, 3, 0}, "5\r\n3\r\n\r\n"},
        {"two in a row lack it", {0, 0, 3}, "\r\n\r\n3\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        is_reset();
        for (int16_t v : c.values) {
            start("O");
            add_int(v ? "V" : "W", v ? v : 1);
            end("O");
        }
        EXPECT_EQ(write(def), c.bytes);
    }
}

// Records without the field, over several item blocks (372 items each), each written
// once: passing such a record crosses from block to block, its group start or end on a
// block's last place among them.
TEST_F(WriterTest, RecordsWithoutTheFieldAcrossItemBlocks) {
    for (int shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE(shift);
        is_reset();
        add_int("X", 0);
        for (int i = 0; i < shift; ++i)
            add_int("P", 0);
        for (int i = 0; i < 400; ++i) {
            start("R");
            add_int("B", 1);
            end("R");
        }
        start("R");
        add_int("A", 7);
        end("R");
        EXPECT_EQ(write("20 X ; 0 0 N 2020 R -1 2000 R 20 A , 0 0 N 2001 R"),
                  "0;" + std::string(400, ',') + "7,");
    }
}

TEST_F(WriterTest, CountedRepeatDoesNotWriteAnEmptyInstanceTwice) {
    start("O");
    add_int("W", 1);
    end("O");
    start("O");
    add_int("V", 7);
    end("O");
    EXPECT_EQ(write("2020 O 2\n2000 O\n20 V , 0 0 N\n2001 O\n"), ",7,");
}

// The progress line counts the records of the output storage as the writer goes back to
// them for a repeat, a record in which the pass found nothing too. The first record is
// found by the first lookup, not by going back.
TEST_F(WriterTest, TheProgressLineCountsEachRecordReachedOnce) {
    const int devnull = open("/dev/null", O_WRONLY);
    progress_use(devnull, true, false, nullptr); // a terminal: the counts are kept
    for (int i = 0; i < 5; ++i) {
        start("O");
        add_int(i == 2 ? "W" : "V", static_cast<int16_t>(i));
        end("O");
    }
    EXPECT_EQ(write("2020 O -1\n2000 O\n20 V , 0 0 N\n2001 O\n"), "0,1,,3,4,");
    EXPECT_EQ(progress_now.written, 4u);
    progress_use(-1, false, false, nullptr);
    close(devnull);
}

struct Mismatch {
    const char* what;
    int16_t record;
    int16_t stored;
    const char* message;
};

class WriterMismatchTest : public WriterTest, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(WriterMismatchTest, StoredTypeMustFitTheRecord) {
    const Mismatch& m = GetParam();
    const int16_t stored = m.stored;
    if (stored == T_LONG) add_long("F", 5);
    if (stored == T_DOUBLE) add_double("F", 1.5);
    if (stored == T_STR || stored == -T_STR) add_str("F", "abc", stored);
    if (stored == T_BSTR || stored == -T_BSTR) add_bstr("F", "abc", stored);
    add_int("G", 1);
    std::string def = std::to_string(m.record) + " F , 0 0 N 20 G , 0 0 N";
    EXPECT_FATAL(write(def), m.message);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WriterMismatchTest,
    ::testing::Values(Mismatch{"int record, stored long", T_INT, T_LONG,
                               "\n*** ERROR - file def type doesn't match IS type 20 21\nField F"},
                      Mismatch{"float record, stored double", T_FLOAT, T_DOUBLE,
                               "\n*** ERROR - file def type doesn't match IS type 10 11\nField F"},
                      Mismatch{"str record, stored bstr", T_STR, T_BSTR,
                               "\n*** ERROR - file def type doesn't match IS type 31 131\nField F"},
                      Mismatch{"raw str record, stored str", -T_STR, T_STR,
                               "\n*** ERROR - file def type doesn't match IS type -31 31\nField F"},
                      Mismatch{
                          "raw str record, stored raw bstr", -T_STR, -T_BSTR,
                          "\n*** ERROR - file def type doesn't match IS type -31 -131\nField F"}));

// The stored types each record takes.
TEST_F(WriterTest, FittingTypes) {
    add_int("I", 300);
    add_long("L", 70000);
    add_double("D", 0.5);
    add_str("S", "abc");
    add_str("R", "raw", -T_STR);
    EXPECT_EQ(write("20 I , 0 0 N 120 I NONE 0 0 N 21 L , 0 0 N 121 L NONE 0 0 N "
                    "11 D , 0 1 N 131 S NONE 0 0 N -31 R EOL 0 0 N"),
              "300,\x2c\x01"
              "70000,\x70\x11\x01\x00"
              "0.5,abcraw\r\n"s);
}

} // namespace
