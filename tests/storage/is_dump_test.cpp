// The storage dump: line heads, value formats, block boundaries, the end.

#include <gtest/gtest.h>

#include <string>

#include "storage/is.h"
#include "storage_fixture.h"
#include "storage_run.h"

namespace {

// Builds the fixed front part of one dump line. The line feed comes first, so the one that ends a
// line belongs to the next head, and the last line of a dump needs its own. The name is padded on
// the left to 10 characters but never cut: "F" gets nine blanks, while the 11 of ELEVENCHARS print
// whole.
std::string head(int block, int index, int type, const char* name) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "\nblock %5d index %5d type %5d name %10s  ", block, index, type,
                  name);
    return buf;
}

TEST(IsDump, EveryKindOfItem) {
    StorageRun run;
    is_slot s{0, 0, 0};
    is_value v = is_zero_value();
    set_f32(v, 2.5f);
    is_add_item("F", T_FLOAT, v, &s);
    set_f32(v, 0.1f); // widened: the single's own digits show
    is_add_item("F2", T_BFLOAT, v, &s);
    set_f64(v, -1234.5678);
    is_add_item("D", T_DOUBLE, v, &s);
    add_int(&s, "I", -32768);
    // Clears the eight bytes the double left in v, because the narrower setters that follow need
    // not overwrite them all.
    v = is_zero_value();
    set_i32(v, -2000000000);
    is_add_item("L", T_BLONG, v, &s);
    v = is_zero_value();
    set_char(v, 'q');
    is_add_item("C", T_CHAR, v, &s);
    add_str(&s, "S", "hello world");
    // A counted text: length 4, low byte first, then four bytes with a zero among them. The dump
    // gives only the length, "BSTR 4".
    const uint8_t bstr[] = {4, 0, 'a', 0, 'b', 'c'};
    is_add_item("B", T_BSTR, text_value(bstr), &s);
    add_start(&s, "GRP");
    add_end(&s, "GRP");
    // Neither 5 nor the negative code below has a value format, yet the walk goes on past both.
    // Code -31 still stores its text in the string pool, so its value has to point at one.
    is_add_item("U", 5, is_zero_value(), &s);
    is_add_item("N", -31, text_value("x"), &s);
    is_add_item("ELEVENCHARS", T_INT, int_value(1), &s);
    add_end_item(&s);
    // Appending leaves the slot behind its last item and the dump begins where the slot stands, so
    // without the rewind the items would not be shown.
    is_rewind(&s);
    is_slot before = s;
    is_dump(&s);
    std::string want = head(0, 0, 90, "") + "IS BLK" +                 //
                       head(0, 1, 10, "F") + "2.500000" +              //
                       head(0, 2, 10, "F2") + "0.100000" +             //
                       head(0, 3, 11, "D") + "-1234.567800" +          //
                       head(0, 4, 20, "I") + "-32768" +                //
                       head(0, 5, 21, "L") + "-2000000000" +           //
                       head(0, 6, 30, "C") + "q" +                     //
                       head(0, 7, 31, "S") + "hello world" +           //
                       head(0, 8, 131, "B") + "BSTR 4" +               //
                       head(0, 9, 2000, "GRP") + "START GROUP" +       //
                       head(0, 10, 2001, "GRP") + "END GROUP" +        //
                       head(0, 11, 5, "U") + "***UNKNOWN FIELD***" +   //
                       head(0, 12, -31, "N") + "***UNKNOWN FIELD***" + //
                       head(0, 13, 20, "ELEVENCHARS") + "1" +          //
                       head(0, 14, 91, "END IS") + "END IS\n";
    EXPECT_EQ(run.output(), want);
    EXPECT_EQ(s.current, before.current) << "the slot is not changed";
    EXPECT_EQ(s.index, before.index);
}

TEST(IsDump, ACharOfZeroIsPrintedAsItsByte) {
    StorageRun run;
    is_slot s{0, 0, 0};
    is_add_item("C", T_CHAR, is_zero_value(), &s);
    add_end_item(&s);
    is_rewind(&s);
    is_dump(&s);
    std::string out = run.output();
    // The zero byte is added as a string of length 1, since a "\0" literal would append nothing.
    EXPECT_EQ(out, head(0, 0, 90, "") + "IS BLK" + head(0, 1, 30, "C") + std::string(1, '\0') +
                       head(0, 2, 91, "END IS") + "END IS\n");
}

TEST(IsDump, TwoLinkLinesAtEachBlockBoundary) {
    StorageRun run;
    is_slot s{0, 0, 0};
    // Two full blocks of 370 values and one value in a third: 370 is the last of block 0, 371 to
    // 740 fill block 1, and 741 lands at index 1 of block 2.
    for (int i = 1; i <= 741; ++i)
        add_int(&s, "V", static_cast<int16_t>(i));
    add_end_item(&s);
    is_rewind(&s);
    is_dump(&s);
    std::string out = run.output();
    std::string boundary1 = head(0, 370, 20, "V") + "370" + head(0, 371, 90, "") + "IS BLK" +
                            head(1, 0, 90, "") + "IS BLK" + head(1, 1, 20, "V") + "371";
    std::string boundary2 = head(1, 370, 20, "V") + "740" + head(1, 371, 90, "") + "IS BLK" +
                            head(2, 0, 90, "") + "IS BLK" + head(2, 1, 20, "V") + "741" +
                            head(2, 2, 91, "END IS") + "END IS\n";
    EXPECT_NE(out.find(boundary1), std::string::npos);
    // Compared with the tail of the output, which also shows that nothing follows the end item.
    EXPECT_EQ(out.substr(out.size() - boundary2.size()), boundary2);
    // One line per item: 741 values, 5 links (two per boundary, one back link in front), the
    // end item, and the final line end.
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 741u + 5 + 1 + 1);
}

TEST(IsDump, StartsAtTheCursor) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_int(&s, "A", 1);
    add_int(&s, "B", 2);
    add_end_item(&s);
    // Index 2 is B, so neither the back link at 0 nor A at 1 is printed.
    is_slot at{s.first, 2, s.first};
    is_dump(&at);
    EXPECT_EQ(run.output(), head(0, 2, 20, "B") + "2" + head(0, 3, 91, "END IS") + "END IS\n");
}

TEST(IsDump, AChainWithoutAnEndItemStopsAtItsEnd) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_int(&s, "A", 1);
    is_rewind(&s);
    is_dump(&s);
    std::string out = run.output();
    // With no end item to stop at, the walk runs on to the forward link at 371, which is null
    // here. Only this last line is checked, not what the unused positions print.
    std::string tail = head(0, 371, 90, "") + "IS BLK\n";
    // A shorter output would make the subtraction below wrap around.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(IsDump, ThroughPaging) {
    // Dumping a storage larger than memory shows each string next to its item.
    StorageRun run(arena_for_pages(2));
    is_slot s{0, 0, 0};
    for (int i = 0; i < 2000; ++i)
        add_str(&s, "S", std::string("t").append(std::to_string(i)).c_str());
    add_end_item(&s);
    is_rewind(&s);
    run.output();
    is_dump(&s);
    std::string out = run.output();
    // Values on both sides of the first block boundary, one further in and the last one: 369 is
    // block 0 index 370, 370 is block 1 index 1, 1999 is block 5 index 150.
    for (int i : {0, 369, 370, 1234, 1999}) {
        int block = i / 370, index = i % 370 + 1;
        // The closing line feed, from the next line's head, makes sure the text ends there: "t123"
        // would otherwise also match a longer number.
        std::string line = head(block, index, 31, "S") + "t" + std::to_string(i) + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << i;
    }
}

} // namespace
