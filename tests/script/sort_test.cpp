// The sort command over storages built item by item.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "blockstore/vm.h"
#include "script/script.h"
#include "script/sort.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage_run.h"
#include "test_support.h"

namespace {

is_value iv(int v) {
    is_value x{};
    set_i16(x, static_cast<int16_t>(v));
    return x;
}
is_value lv(int32_t v) {
    is_value x{};
    set_i32(x, v);
    return x;
}
is_value fv(float v) {
    is_value x{};
    set_f32(x, v);
    return x;
}
is_value dv(double v) {
    is_value x{};
    set_f64(x, v);
    return x;
}
is_value cv(char c) {
    is_value x{};
    set_char(x, c);
    return x;
}
is_value pv(const void* p) {
    is_value x{};
    set_ptr(x, p);
    return x;
}

void add(const char* name, int16_t type, is_value v, int slot = 0) {
    is_add_item(name, type, v, &is_slots[slot]);
}
void open_rec(const char* group = "R", int slot = 0) {
    add(group, T_SGROUP, {}, slot);
}
void close_rec(const char* group = "R", int slot = 0) {
    add(group, T_EGROUP, {}, slot);
}
void end_storage(int slot = 0) {
    add("END IS", T_IS_END, {}, slot);
    is_rewind(&is_slots[slot]);
}

// Records of the group R with one INT field V each; the storage is closed and rewound.
void int_records(const std::vector<int>& values) {
    for (int v : values) {
        open_rec();
        add("V", T_INT, iv(v));
        close_rec();
    }
    end_storage();
}

std::string text_of(const is_item& it) {
    char buf[64];
    switch (it.type) {
    case T_SGROUP: return std::string("<") + it.name;
    case T_EGROUP: return std::string(it.name) + ">";
    case T_IS_END: return "END";
    case T_INT: snprintf(buf, sizeof buf, "%d", val_i16(it.value)); break;
    case T_LONG: snprintf(buf, sizeof buf, "%d", val_i32(it.value)); break;
    case T_CHAR: snprintf(buf, sizeof buf, "%d", static_cast<signed char>(it.value.b[0])); break;
    case T_FLOAT: snprintf(buf, sizeof buf, "%g", static_cast<double>(val_f32(it.value))); break;
    case T_DOUBLE: snprintf(buf, sizeof buf, "%g", val_f64(it.value)); break;
    case T_STR:
    case T_BSTR:
    case -T_STR: {
        vm_handle h;
        uint16_t off;
        is_string_ref(it, &h, &off);
        uint8_t s[IS_LOOKUP_BYTES];
        get_item_string(static_cast<int16_t>(std::abs(it.type)), h, off, s);
        uint16_t len;
        std::memcpy(&len, s, 2);
        return std::string(it.name) + "=" + std::string(reinterpret_cast<char*>(s + 2), len);
    }
    default: snprintf(buf, sizeof buf, "?%d", it.type);
    }
    return std::string(it.name) + "=" + buf;
}

// The items of a storage, link items left out, in one line. An input storage is listed to
// its end item; the output storage up to its append position, across any end items.
std::string contents(int slot) {
    const is_slot& s = is_slots[slot];
    vm_handle blk = s.first;
    int pos = 1;
    std::string out;
    while (blk) {
        if (slot == IS_OUTPUT_SLOT && blk == s.current && pos == s.index) break;
        is_cursor at = is_cursor_of_place(blk, pos);
        if (pos == IS_FORWARD_LINK) {
            blk = is_cursor_link(at);
            pos = 1;
            continue;
        }
        is_item it = is_cursor_item(at);
        if (!out.empty()) out += " ";
        out += text_of(it);
        if (it.type == T_IS_END && slot != IS_OUTPUT_SLOT) break;
        ++pos;
    }
    return out;
}

std::string sort_and_list(const char* line, int slot = 0) {
    sort_records(line);
    return contents(slot);
}

struct LineCase {
    const char* line;
    const char* want;
};

TEST(SortRecords, DirectionAndLineForms) {
    const LineCase cases[] = {
        {"sort(0,1,R,V)", "<R V=3 R> <R V=5 R> <R V=9 R> END"},
        {"sort(0,2,R,V)", "<R V=9 R> <R V=5 R> <R V=3 R> END"},
        {"sort(0,0,R,V)", "<R V=3 R> <R V=5 R> <R V=9 R> END"},      // 1 or less: ascending
        {"sort(0,-4,R,V)", "<R V=3 R> <R V=5 R> <R V=9 R> END"},     //
        {"sort(0,7,R,V)", "<R V=9 R> <R V=5 R> <R V=3 R> END"},      // 2 or more: descending
        {"  sort( 0,  2,R,V)", "<R V=9 R> <R V=5 R> <R V=3 R> END"}, // blanks before numbers
        {"sort(0,1,R,V) rest", "<R V=3 R> <R V=5 R> <R V=9 R> END"},
    };
    for (const LineCase& c : cases) {
        StorageRun run;
        int_records({5, 3, 9});
        EXPECT_EQ(sort_and_list(c.line), c.want) << c.line;
        EXPECT_EQ(is_slots[0].current, is_slots[0].first) << "cursor on the first item";
        EXPECT_EQ(is_slots[0].index, 0);
    }
}

TEST(SortRecords, SecondFieldDecidesOnlyBetweenEqualFirsts) {
    const LineCase cases[] = {
        {"sort(0,1,R,A,B)", "1/5 1/7 2/3 2/9"},
        {"sort(0,2,R,A,B)", "2/9 2/3 1/7 1/5"},
        {"sort(0,1,R,B,A)", "2/3 1/5 1/7 2/9"},
    };
    for (const LineCase& c : cases) {
        StorageRun run;
        const int ab[][2] = {{2, 9}, {1, 5}, {2, 3}, {1, 7}};
        for (auto& r : ab) {
            open_rec();
            add("A", T_INT, iv(r[0]));
            add("B", T_INT, iv(r[1]));
            close_rec();
        }
        end_storage();
        sort_records(c.line);
        std::string got;
        is_slot cur = is_slots[0];
        int16_t t;
        is_value a, b;
        char name[12];
        while (get_item(lookup_mode::next_record, &cur, "R", name, &t, &a) ==
               lookup_result::record) {
            std::strcpy(name, "A");
            get_item(lookup_mode::find_field, &cur, "R", name, &t, &a);
            std::strcpy(name, "B");
            get_item(lookup_mode::find_field, &cur, "R", name, &t, &b);
            if (!got.empty()) got.append(" ");
            got.append(std::to_string(val_i16(a))).append("/").append(std::to_string(val_i16(b)));
        }
        EXPECT_EQ(got, c.want) << c.line;
    }
}

// Every comparable type, each in storage order, then in ascending order.
TEST(SortRecords, ValuesCompareByTheirType) {
    struct TypeCase {
        const char* what;
        int16_t type;
        std::vector<is_value> values;
        const char* want;
    };
    static const char* texts[] = {"b", "B", "ab", "A", "a", "\xe9", "z"};
    static const uint8_t counted[][5] = {
        {2, 0, 'b', 0}, {3, 0, 'a', 0, 'x'}, {1, 0, 'a'}, {2, 0, 'a', 0}, {1, 0, 0x80}};
    std::vector<is_value> strs, bstrs;
    for (const char* t : texts)
        strs.push_back(pv(t));
    for (auto& c : counted)
        bstrs.push_back(pv(c));
    const TypeCase cases[] = {
        {"CHAR is signed", T_CHAR, {cv('a'), cv(static_cast<char>(-5)), cv('A')}, "-5 65 97"},
        {"INT", T_INT, {iv(300), iv(-2), iv(7)}, "-2 7 300"},
        {"LONG beyond 16 bits", T_LONG, {lv(70000), lv(-70000), lv(65536)}, "-70000 65536 70000"},
        {"FLOAT", T_FLOAT, {fv(2.5f), fv(-0.5f), fv(2.25f)}, "-0.5 2.25 2.5"},
        {"DOUBLE", T_DOUBLE, {dv(1e10), dv(1e-3), dv(-1e10)}, "-1e+10 0.001 1e+10"},
        {"STR by unsigned character code, prefix first", T_STR, strs, "A B a ab b z \xe9"},
        {"BSTR byte by byte", T_BSTR, bstrs, "a a\0 a\0x b\0 \x80"},
    };
    for (const TypeCase& c : cases) {
        StorageRun run;
        for (const is_value& v : c.values) {
            open_rec();
            add("V", c.type, v);
            close_rec();
        }
        end_storage();
        sort_records("sort(0,1,R,V)");
        std::string got;
        is_slot cur = is_slots[0];
        int16_t t;
        is_value v;
        char name[12];
        while (get_item(lookup_mode::next_item, &cur, "", name, &t, &v) != lookup_result::end) {
            if (std::strcmp(name, "V") != 0) continue;
            std::string item = text_of(is_read_item(vm_address(cur.current), cur.index - 1));
            if (!got.empty()) got.append(" ");
            got.append(item, 2);
        }
        std::string want(c.want, c.type == T_BSTR ? 13 : std::strlen(c.want));
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(SortRecords, ItemsOutsideRecordsKeepTheirPlaces) {
    StorageRun run;
    add("H", T_INT, iv(100)); // before the first record
    open_rec();
    add("V", T_INT, iv(5));
    add("S", T_STR, pv("five"));
    open_rec("N"); // a nested group travels with its record
    add("X", T_INT, iv(55));
    close_rec("N");
    close_rec();
    add("M", T_STR, pv("between"));
    open_rec();
    add("V", T_INT, iv(3));
    close_rec();
    open_rec("Q"); // a record of another group is not one of the records sorted
    add("V", T_INT, iv(1));
    close_rec("Q");
    open_rec();
    add("V", T_INT, iv(9));
    close_rec();
    add("Z", T_INT, iv(4)); // after the last record
    end_storage();
    EXPECT_EQ(sort_and_list("sort(0,1,R,V)"),
              "H=100 <R V=3 R> M=between <R V=5 S=five <N X=55 N> R> <Q V=1 Q> <R V=9 R> Z=4 END");
}

TEST(SortRecords, MissingFieldSortsBeforeEveryValue) {
    const LineCase cases[] = {
        {"sort(0,1,R,V)", "<R W=1 R> <R V=3 R> <R V=5 R> END"},
        {"sort(0,2,R,V)", "<R V=5 R> <R V=3 R> <R W=1 R> END"},
    };
    for (const LineCase& c : cases) {
        StorageRun run;
        open_rec();
        add("V", T_INT, iv(5));
        close_rec();
        open_rec();
        add("W", T_INT, iv(1));
        close_rec();
        open_rec();
        add("V", T_INT, iv(3));
        close_rec();
        end_storage();
        EXPECT_EQ(sort_and_list(c.line), c.want) << c.line;
        EXPECT_NE(run.output().find("\n*** WARNING - get_item could not find field V in group R"),
                  std::string::npos);
    }
}

// The last record lacks its end-of-group item: it reaches to the end of the storage, and
// in its new place it carries no more than that.
TEST(SortRecords, RecordWithoutEndOfGroupIsCopiedToTheEnd) {
    StorageRun run;
    open_rec();
    add("V", T_INT, iv(5));
    close_rec();
    open_rec();
    add("V", T_INT, iv(3));
    close_rec();
    open_rec();
    add("V", T_INT, iv(4));
    add("T", T_INT, iv(44));
    end_storage();
    EXPECT_EQ(sort_and_list("sort(0,1,R,V)"), "<R V=3 R> <R V=4 T=44 <R V=5 R> END");
}

// A record whose end-of-group item is missing ends where the next record starts, so that
// no record is copied twice or lost.
TEST(SortRecords, RecordWithoutEndOfGroupEndsAtTheNextRecord) {
    StorageRun run;
    open_rec();
    add("V", T_INT, iv(5));
    open_rec();
    add("V", T_INT, iv(3));
    close_rec();
    add("Z", T_INT, iv(0));
    end_storage();
    EXPECT_EQ(sort_and_list("sort(0,2,R,V)"), "<R V=5 <R V=3 R> Z=0 END");
    EXPECT_EQ(sort_and_list("sort(0,1,R,V)"), "<R V=3 R> <R V=5 Z=0 END");
}

TEST(SortRecords, OutputStorageKeepsItsAppendPosition) {
    StorageRun run;
    const int o = IS_OUTPUT_SLOT;
    add("h", T_INT, iv(1), o);
    open_rec("R", o);
    add("V", T_INT, iv(5), o);
    close_rec("R", o);
    add("m", T_INT, iv(2), o);
    open_rec("R", o);
    add("V", T_INT, iv(3), o);
    close_rec("R", o);
    open_rec("X", o); // a group start at the end is not dropped
    EXPECT_EQ(sort_and_list("sort(9,1,R,V)", o), "h=1 <R V=3 R> m=2 <R V=5 R> <X");
    add("y", T_INT, iv(7), o);
    close_rec("X", o);
    EXPECT_EQ(sort_and_list("sort(9,2,R,V)", o), "h=1 <R V=5 R> m=2 <R V=3 R> <X y=7 X>");
    add("END IS", T_IS_END, {}, o); // as the run ends
    is_rewind(&is_slots[o]);
    is_slot cur = is_slots[o];
    int16_t t;
    is_value v;
    char name[12];
    std::string got;
    while (get_item(lookup_mode::next_item, &cur, "", name, &t, &v) != lookup_result::end)
        got += std::string(name) + ",";
    EXPECT_EQ(got, ",h,R,V,R,m,R,V,R,X,y,X,");
}

// An end item written by the script is copied like the other items, and what follows it
// stays in the storage.
TEST(SortRecords, OutputStorageCarriesEndItemsOfTheScript) {
    StorageRun run;
    const int o = IS_OUTPUT_SLOT;
    for (int v : {5, 3}) {
        open_rec("R", o);
        add("V", T_INT, iv(v), o);
        close_rec("R", o);
    }
    add("last", T_IS_END, {}, o);
    add("z", T_INT, iv(4), o);
    EXPECT_EQ(sort_and_list("sort(9,1,R,V)", o), "<R V=3 R> <R V=5 R> END z=4");
}

// Appends that fill a block end at position 370: the end item of the sort, and the next
// append, go to a new block.
TEST(SortRecords, OutputStorageWithAFullBlock) {
    StorageRun run;
    const int o = IS_OUTPUT_SLOT;
    std::string want;
    for (int i = 0; i < 123; ++i) {
        open_rec("R", o);
        add("V", T_INT, iv(200 - i), o);
        close_rec("R", o);
    }
    add("z", T_INT, iv(1), o);
    ASSERT_EQ(is_slots[o].index, IS_FORWARD_LINK);
    for (int i = 122; i >= 0; --i)
        want += "<R V=" + std::to_string(200 - i) + " R> ";
    EXPECT_EQ(sort_and_list("sort(9,1,R,V)", o), want + "z=1");
    add("q", T_INT, iv(2), o);
    EXPECT_EQ(contents(o), want + "z=1 q=2");
}

TEST(SortRecords, ErrorsEndTheRun) {
    struct ErrorCase {
        const char* line;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"sort(0,1,R,V,V,V,V,V,V)", "\n*** ERROR - maximum number of sort fields exceeded"},
        {"sort(0,1,R)", "\n*** ERROR - less than 2 records to sort"}, // group "R)"
        {"sort(0,1,Q,V)", "\n*** ERROR - less than 2 records to sort"},
        {"sort(0,1, R,V)", "\n*** ERROR - less than 2 records to sort"}, // group " R"
        {"sort(0,1,R,B)", "\n*** ERROR - could not find sort field"},
        {"sort(0,1,R,V)", "\n*** ERROR - sort field types did not match"},
        {"sort(10,1,R,V)", "\n*** ERROR - sort storage must be 0 to 9"},
        {"sort(-1,1,R,V)", "\n*** ERROR - sort storage must be 0 to 9"},
        {"sort(x,1,R,V)", "\n*** ERROR - sort storage must be 0 to 9"},
        {"sort", "\n*** ERROR - sort storage must be 0 to 9"},
        {"sort(3,1,R,V)", "\n*** ERROR - sort storage 3 holds no data"},
        {"sort(0,R,V)", "\n*** ERROR - sort direction must be a number"},
        {"sort(0,1,GROUP_NAME12,V)", "\n*** ERROR - sort group name longer than 11 characters"},
        {"sort(0,1,R,FIELD_NAM11)", "\n*** ERROR - sort field name longer than 10 characters"},
    };
    for (const ErrorCase& c : cases) {
        StorageRun run;
        open_rec();
        add("V", T_INT, iv(1));
        add("B", T_INT, iv(1));
        close_rec();
        open_rec(); // V is a DOUBLE here, and B is missing up to the end of the storage
        add("V", T_DOUBLE, dv(2));
        end_storage();
        EXPECT_FATAL(sort_records(c.line), c.message);
    }
}

// One record is in order already: the storage stays as it is, with its read position at its
// start as after every sort, and the script goes on. No record at all stays fatal (above).
TEST(SortRecords, OneRecordIsLeftAsItIs) {
    for (const char* line : {"sort(0,1,R,V)", "sort(0,2,R,NOSUCH)"}) {
        StorageRun run;
        add("H", T_INT, iv(100));
        open_rec();
        add("V", T_INT, iv(5));
        add("S", T_STR, pv("five"));
        close_rec();
        add("Z", T_INT, iv(4));
        end_storage();
        const vm_handle first = is_slots[0].first;
        char name[12];
        int16_t t;
        is_value v;
        // The script has moved on.
        get_item(lookup_mode::next_record, &is_slots[0], "R", name, &t, &v);
        get_item(lookup_mode::next_item, &is_slots[0], "", name, &t, &v);
        EXPECT_EQ(sort_and_list(line), "H=100 <R V=5 S=five R> Z=4 END") << line;
        EXPECT_EQ(is_slots[0].first, first) << line; // not rebuilt
        EXPECT_EQ(is_slots[0].current, first) << line;
        EXPECT_EQ(is_slots[0].index, 0) << line;
        EXPECT_EQ(run.output(), "") << line; // no field was looked for
    }
}

// In the output storage the next append follows the record, also when the block is full.
TEST(SortRecords, OneRecordInTheOutputStorageKeepsItsAppendPosition) {
    const int o = IS_OUTPUT_SLOT;
    for (int fill : {0, IS_FORWARD_LINK - 5}) {
        StorageRun run;
        add("h", T_INT, iv(1), o);
        open_rec("R", o);
        add("V", T_INT, iv(5), o);
        close_rec("R", o);
        std::string want = "h=1 <R V=5 R>";
        for (int i = 0; i < fill; ++i) {
            add("z", T_INT, iv(i), o);
            want += " z=" + std::to_string(i);
        }
        EXPECT_EQ(is_slots[o].index, fill ? IS_FORWARD_LINK : 5);
        EXPECT_EQ(sort_and_list("sort(9,1,R,V)", o), want) << fill;
        add("q", T_INT, iv(2), o);
        open_rec("R", o);
        add("V", T_INT, iv(3), o);
        close_rec("R", o);
        EXPECT_EQ(contents(o), want + " q=2 <R V=3 R>") << fill;
        EXPECT_EQ(sort_and_list("sort(9,1,R,V)", o),
                  "h=1 <R V=3 R>" + want.substr(13) + " q=2 <R V=5 R>")
            << fill;
    }
}

TEST(SortRecords, NamesAtTheirLimits) {
    StorageRun run;
    for (int v : {2, 1}) {
        open_rec("GROUP_NAM11");
        add("FIELD_NA10", T_INT, iv(v));
        close_rec("GROUP_NAM11");
    }
    end_storage();
    EXPECT_EQ(sort_and_list("sort(0,1,GROUP_NAM11,FIELD_NA10)"),
              "<GROUP_NAM11 FIELD_NA10=1 GROUP_NAM11> <GROUP_NAM11 FIELD_NA10=2 GROUP_NAM11> END");
}

// More records than a position block holds, in a memory of few pages, so that item blocks,
// string blocks and position blocks page out and in while the sort runs.
TEST(SortRecords, ThousandsOfRecordsWhileBlocksPageOut) {
    StorageRun run(arena_for_pages(16));
    const int n = 4000;
    uint32_t seed = 12345;
    std::vector<int32_t> keys;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        int32_t k = static_cast<int32_t>((seed >> 8) % 1000); // many equal keys
        keys.push_back(k);
        char text[16];
        snprintf(text, sizeof text, "r%05d", i);
        open_rec();
        add("K", T_LONG, lv(k));
        add("S", T_STR, pv(text));
        close_rec();
    }
    end_storage();
    uint32_t reads_before = vm_swap_reads();
    sort_records("sort(0,2,R,K,S)");
    EXPECT_GT(vm_swap_reads(), reads_before) << "the sort ran in memory";

    // Descending by key, then by text; every record once.
    is_slot cur = is_slots[0];
    int16_t t;
    is_value v;
    char name[12];
    std::vector<std::pair<int32_t, std::string>> got;
    while (get_item(lookup_mode::next_record, &cur, "R", name, &t, &v) == lookup_result::record) {
        std::strcpy(name, "K");
        get_item(lookup_mode::find_field, &cur, "R", name, &t, &v);
        int32_t k = val_i32(v);
        std::strcpy(name, "S");
        get_item(lookup_mode::find_field, &cur, "R", name, &t, &v);
        got.emplace_back(k, static_cast<const char*>(val_ptr(v)));
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    std::vector<std::pair<int32_t, std::string>> want;
    for (int i = 0; i < n; ++i) {
        char text[16];
        snprintf(text, sizeof text, "r%05d", i);
        want.emplace_back(keys[i], text);
    }
    std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a > b; });
    EXPECT_EQ(got, want);
    // The old chain and the positions go back to the store: a further sort takes new pages
    // only for the copied strings (7 bytes a record, about 4 pages), not for a new chain
    // of some 44 pages.
    int pages_after = vm_page_count();
    sort_records("sort(0,1,R,K,S)");
    EXPECT_LT(vm_page_count() - pages_after, 10);
}

TEST(SortRecords, MoreRecordsThanTheCountHolds) {
    // Records of two items, 185 to a page.
    const uint32_t n = RECTRANS_SORT_RECORDS + 1u;
    StorageRun run(arena_for_pages(static_cast<int>(n / 185 + 8)));
    for (uint32_t i = 0; i < n; ++i) {
        open_rec();
        close_rec();
    }
    end_storage();
    EXPECT_FATAL(sort_records("sort(0,1,R,V)"), "\n*** ERROR - more than " +
                                                    std::to_string(RECTRANS_SORT_RECORDS) +
                                                    " records to sort");
}

// ---- kept keys against fetching at every comparison ----

using Rng = TestRng;

// What can go into the random storages besides clean keys with many ties.
enum class Mix { clean, missing, nan, mixed_types, long_strings, everything };

// A storage of random records of R: an INT K1 with few values, a STR, DOUBLE or BSTR K2
// with few values, a LONG or CHAR K3; records of other groups, nested groups and items
// between them; and depending on mix, fields left out, NaNs, a field of another type,
// strings of 511 characters, a record without its end-of-group item.
void random_storage(Rng* r, Mix mix, int n, uint32_t k2) {
    static const char* const texts[] = {"",          "a",         "ab",         "B",
                                        "abc",       "\xe9t\xe9", "zz",         "abcdefgh",
                                        "abcdefghi", "abcdefghj", "abcdefghij", "abcdefg"};
    // Counted strings with zeros in them, around 8 bytes.
    static const uint8_t counted[][12] = {{1, 0, 'a'},
                                          {2, 0, 'a', 0},
                                          {3, 0, 'a', 0, 0},
                                          {8, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0},
                                          {9, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0},
                                          {9, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 1},
                                          {0, 0},
                                          {10, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 2}};
    static std::string longest(511, 'x');
    auto may = [&](Mix m, uint32_t one_in) {
        return (mix == m || mix == Mix::everything) && r->next(one_in) == 0;
    };
    add("H", T_INT, iv(1));
    for (int i = 0; i < n; ++i) {
        if (r->next(8) == 0) {
            open_rec("Q");
            add("K1", T_INT, iv(7));
            close_rec("Q");
        }
        open_rec();
        if (!may(Mix::missing, 6)) add("K1", T_INT, iv(static_cast<int>(r->next(5))));
        if (r->next(5) == 0) {
            open_rec("N");
            add("X", T_INT, iv(i));
            close_rec("N");
        }
        if (!may(Mix::missing, 5)) {
            if (may(Mix::mixed_types, 40))
                add("K2", T_LONG, lv(3));
            else if (k2 == 0)
                add("K2", T_STR,
                    pv(may(Mix::long_strings, 8) ? longest.c_str() : texts[r->next(12)]));
            else if (k2 == 2)
                add("K2", T_BSTR, pv(counted[r->next(8)]));
            else
                add("K2", T_DOUBLE, dv(may(Mix::nan, 6) ? std::nan("") : r->next(4) * 0.5 - 0.5));
        }
        if (k2 == 2) // with the BSTR K2, a CHAR K3 of all 256 values
            add("K3", T_CHAR, cv(static_cast<char>(r->next(256))));
        else
            add("K3", T_LONG, lv(static_cast<int32_t>(r->next(100000)) - 50000));
        add("I", T_INT, iv(i)); // the record's number: equal records show their order
        if (!may(Mix::missing, 60)) close_rec();
        if (r->next(10) == 0) add("M", T_INT, iv(i));
    }
    end_storage();
}

// Sets one of the sort's switches for tests, and turns it back on when a test ends.
struct SortSwitch {
    void (*set)(bool);
    SortSwitch(void (*set_switch)(bool), bool on) : set(set_switch) { set(on); }
    ~SortSwitch() { set(true); }
};

std::string store_state();
int random_sorts_paged = 0; // the random sorts in whose store pages came back in

// Sorts a random storage by a random line, the switch given set to on; gives the storage
// and the console afterwards, with the fatal message where the sort ended the run, and
// with the store's state the pages of the store.
// With pages, the store has room for that many pages only, and the storage holds some
// hundreds of records at least, so that it pages as the sort runs.
std::string random_sort(uint32_t seed, Mix mix, void (*set)(bool), bool on, bool with_store = false,
                        int pages = 0) {
    // now and then blocks page out
    StorageRun run(pages ? arena_for_pages(pages) : seed % 5 == 0 ? arena_for_pages(6) : 0);
    SortSwitch setting(set, on);
    Rng r{seed};
    const int n = pages ? 300 + static_cast<int>(r.next(1500))
                        : 2 + static_cast<int>(r.next(seed % 7 == 0 ? 1500 : 120));
    random_storage(&r, mix, n, r.next(3)); // K2 a STR, a DOUBLE or a BSTR
    static const char* const lines[] = {
        "sort(0,1,R,K1)",       "sort(0,2,R,K1,K2)", "sort(0,1,R,K2,K1)",   "sort(0,2,R,K2)",
        "sort(0,1,R,K1,K2,K3)", "sort(0,1,R,K3,K2)", "sort(0,2,R,K1,NOPE)", "sort(0,1,R,K2,K2,K1)",
    };
    const char* line = lines[r.next(8)];
    std::string fatal_text = "-";
    std::string sorted;
    try {
        sort_records(line);
        sorted = contents(0);
    } catch (const FatalError& e) {
        fatal_text = e.what(); // the run ends here: what the storage holds does not matter
    }
    random_sorts_paged += vm_swap_reads() > 0;
    return std::string(line) + "\n" + sorted + "\n" + run.output() + "\n" + fatal_text +
           (with_store ? "\n" + store_state() : "");
}

TEST(SortKeptKeys, RandomStoragesSortAsWithFetchesAtEveryComparison) {
    const Mix mixes[] = {Mix::clean,       Mix::missing,      Mix::nan,
                         Mix::mixed_types, Mix::long_strings, Mix::everything};
    int warned = 0, failed = 0;
    for (Mix mix : mixes) {
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            const std::string plain = random_sort(seed, mix, sort_keep_keys, false);
            const std::string kept = random_sort(seed, mix, sort_keep_keys, true);
            ASSERT_EQ(kept, plain) << "seed " << seed << " mix " << static_cast<int>(mix);
            warned += plain.find("WARNING") != std::string::npos;
            failed += plain.find("ERROR") != std::string::npos;
        }
    }
    // The mixes reach the warnings and the errors, not only clean sorts.
    EXPECT_GT(warned, 20);
    EXPECT_GT(failed, 20);
}

// Records whose keys are all different are placed by their ranks, without the heap; where
// two are equal the heap decides their order. Both ways give what fetching at every
// comparison gives, ascending and descending, by one field or by three.
TEST(SortKeptKeys, DistinctKeysSortAsWithFetchesAtEveryComparison) {
    struct Case {
        const char* line;
        int ties; // records that take the keys of the one before them
    };
    const Case cases[] = {{"sort(0,1,R,K)", 0},     {"sort(0,2,R,K)", 0}, {"sort(0,1,R,S,K)", 0},
                          {"sort(0,2,R,C,S,K)", 0}, {"sort(0,1,R,K)", 1}, {"sort(0,2,R,S,K)", 1},
                          {"sort(0,1,R,C,S,K)", 3}, {"sort(0,2,R,K)", 40}};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (const Case& c : cases) {
            std::string runs[2];
            for (bool kept : {false, true}) {
                StorageRun run;
                SwitchBackOn restore(sort_keep_keys);
                sort_keep_keys(kept);
                Rng r{seed};
                const int n = 2 + static_cast<int>(r.next(2000));
                // K runs through a permutation of 0 to n - 1 (the last value a multiplier
                // coprime to n reaches); S and C split the records into a few groups.
                std::vector<int32_t> k(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    k[static_cast<size_t>(i)] =
                        static_cast<int32_t>((static_cast<int64_t>(i) * 7919 + seed) % n);
                for (int t = 0; t < c.ties && t + 1 < n; ++t) {
                    const size_t at = 1 + r.next(static_cast<uint32_t>(n - 1));
                    k[at] = k[at - 1];
                }
                static const char* const texts[] = {"b", "a", "abcdefghij", "abcdefghi"};
                for (int i = 0; i < n; ++i) {
                    open_rec();
                    add("C", T_CHAR, cv(static_cast<char>('x' - (k[static_cast<size_t>(i)] % 3))));
                    add("S", T_STR, pv(texts[k[static_cast<size_t>(i)] % 4]));
                    add("K", T_LONG, lv(k[static_cast<size_t>(i)] - n / 2));
                    add("I", T_INT, iv(i)); // the record's number: equal records show their order
                    close_rec();
                }
                end_storage();
                sort_records(c.line);
                runs[kept] = contents(0) + "\n" + run.output();
            }
            ASSERT_EQ(runs[1], runs[0]) << "seed " << seed << " " << c.line << " ties " << c.ties;
        }
    }
}

// Strings of up to 12 bytes of a few values each, so that every byte of the first 8 and
// the length decide between some of them: they rank as they compare (STR and BSTR, the
// latter with zeros in them), ascending and descending.
TEST(SortKeptKeys, StringsRankByEveryByte) {
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        std::string runs[2];
        for (bool kept : {false, true}) {
            StorageRun run;
            SwitchBackOn restore(sort_keep_keys);
            sort_keep_keys(kept);
            Rng r{seed};
            const int n = 2 + static_cast<int>(r.next(3000));
            const bool counted = seed % 2 == 0;
            for (int i = 0; i < n; ++i) {
                uint8_t bytes[16] = {};
                const uint32_t len = r.next(13);
                bytes[0] = static_cast<uint8_t>(len);
                for (uint32_t k = 0; k < len; ++k) {
                    static const uint8_t text_bytes[] = {'a', 'b', 0xFF};
                    static const uint8_t counted_bytes[] = {0, 'a', 0xFF};
                    bytes[2 + k] = (counted ? counted_bytes : text_bytes)[r.next(3)];
                }
                open_rec();
                if (counted)
                    add("S", T_BSTR, pv(bytes));
                else
                    add("S", T_STR, pv(bytes + 2));
                add("I", T_INT, iv(i));
                close_rec();
            }
            end_storage();
            sort_records(seed % 3 ? "sort(0,1,R,S)" : "sort(0,2,R,S)");
            runs[kept] = contents(0);
        }
        ASSERT_EQ(runs[1], runs[0]) << "seed " << seed;
    }
}

// The heap of ranks takes the steps of the heap that serves every kind of key: records
// with many equal keys end in the same order, ascending and descending, from a few records
// to thousands (heaps of many levels).
TEST(SortKeptKeys, HeapOfRanksTakesTheSameSteps) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::string runs[2];
        for (bool ranked : {false, true}) {
            StorageRun run;
            SwitchBackOn restore(sort_ranked_heap);
            sort_ranked_heap(ranked);
            Rng r{seed};
            const int n = 2 + static_cast<int>(r.next(seed % 4 == 0 ? 6000 : 40));
            const uint32_t values = 1 + r.next(seed % 3 == 0 ? 3 : 50);
            for (int i = 0; i < n; ++i) {
                open_rec();
                add("K", T_LONG, lv(static_cast<int32_t>(r.next(values))));
                add("S", T_STR, pv(r.next(2) ? "a" : "b"));
                add("I", T_INT, iv(i));
                close_rec();
            }
            end_storage();
            sort_records(seed % 2 ? "sort(0,1,R,K,S)" : "sort(0,2,R,S,K)");
            runs[ranked] = contents(0);
        }
        ASSERT_EQ(runs[1], runs[0]) << "seed " << seed;
    }
}

// A string too long to fetch ends the run at the first comparison that fetches it; where
// none does, the comparisons run (and warn of a missing field) before the rebuild, which
// copies every item, ends it.
TEST(SortKeptKeys, AStringTooLongEndsTheRunWhereItIsFetched) {
    const std::string longest(511, 'x');
    struct Case {
        const char* what;
        std::vector<int> firsts; // K1 of the records (0: none); the long K2 is in the second
        const char* before;      // what the console shows before the error
    };
    const Case cases[] = {
        {"no comparison reaches it", {3, 1, 0, 2}, "\n*** WARNING - get_item could not find"},
        {"a comparison reaches it", {1, 1, 0, 2}, "\n*** ERROR"},
    };
    for (const Case& c : cases) {
        std::string outputs[2];
        for (bool kept : {false, true}) {
            StorageRun run;
            SwitchBackOn restore(sort_keep_keys);
            sort_keep_keys(kept);
            for (size_t i = 0; i < c.firsts.size(); ++i) {
                open_rec();
                if (c.firsts[i]) add("K1", T_INT, iv(c.firsts[i]));
                add("K2", T_STR, pv(i == 1 ? longest.c_str() : "short"));
                close_rec();
            }
            end_storage();
            try {
                sort_records("sort(0,1,R,K1,K2)");
            } catch (const FatalError& e) {
                outputs[kept] = e.what(); // the console up to the end of the run
            }
            EXPECT_EQ(outputs[kept].find(c.before), 0u) << c.what << kept << outputs[kept];
            const std::string error = "\n*** ERROR: get_item string length exceeded 512";
            EXPECT_EQ(outputs[kept].find(error), outputs[kept].size() - error.size())
                << c.what << kept;
        }
        EXPECT_EQ(outputs[1], outputs[0]) << c.what;
    }
}

// Each comparison with a record that lacks a sort field warns, as often as without kept
// keys: here every comparison.
TEST(SortKeptKeys, MissingFieldWarnsAtEveryComparison) {
    std::string outputs[2];
    for (bool kept : {false, true}) {
        StorageRun run;
        SwitchBackOn restore(sort_keep_keys);
        sort_keep_keys(kept);
        for (int v : {4, 2, 5, 1, 3}) {
            open_rec();
            if (v != 3) add("V", T_INT, iv(v));
            close_rec();
        }
        end_storage();
        sort_records("sort(0,1,R,V)");
        EXPECT_EQ(contents(0).substr(0, 7), "<R R> <") << kept;
        outputs[kept] = run.output();
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    size_t warnings = 0;
    for (size_t at = outputs[1].find("WARNING"); at != std::string::npos;
         at = outputs[1].find("WARNING", at + 1))
        ++warnings;
    EXPECT_GE(warnings, 3u);
}

// ---- the rebuild's look ahead ----

// The store as a sort leaves it: every page with its flags, free space and swap slot, the
// order of the resident pages, and the swap file's reads, writes and slots.
std::string store_state() {
    std::string out;
    char buf[96];
    for (int n = 0; n < vm_page_count(); ++n) {
        vm_page_view v;
        if (!vm_page_info(static_cast<vm_page_no>(n), &v)) continue;
        snprintf(buf, sizeof buf, "%d:%u,%u,%u,%u,%d ", int(v.number), unsigned(v.flags),
                 unsigned(v.first_free), unsigned(v.free_total), unsigned(v.largest_free),
                 int(v.swap_slot));
        out += buf;
    }
    std::vector<vm_page_no> order(static_cast<size_t>(vm_page_count()) + 1);
    const int resident = vm_page_order(order.data(), static_cast<int>(order.size()));
    out += "\norder";
    for (int i = 0; i < resident; ++i)
        out += " " + std::to_string(order[static_cast<size_t>(i)]);
    snprintf(buf, sizeof buf, "\nswap %u reads %u writes %d slots", unsigned(vm_swap_reads()),
             unsigned(vm_swap_writes()), vm_swap_slots());
    return out + buf;
}

// The rebuild asks for the memory of records ahead of the one it copies only where their
// pages are resident: with and without it, random storages sort to the same storage and
// console, and the store pages the same pages in and out, into the same swap slots.
TEST(SortLookAhead, TheStoreMakesTheSameChoices) {
    int paged = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::string runs[2];
        for (bool ahead : {false, true}) {
            StorageRun run(arena_for_pages(seed % 3 == 0 ? 40 : 6));
            SwitchBackOn restore(sort_look_ahead);
            sort_look_ahead(ahead);
            Rng r{seed};
            random_storage(&r, seed % 2 ? Mix::clean : Mix::missing, 300 + int(r.next(900)),
                           r.next(3));
            static const char* const lines[] = {"sort(0,1,R,K1,K2)", "sort(0,2,R,K2,K3)",
                                                "sort(0,1,R,K3)"};
            sort_records(lines[seed % 3]);
            runs[ahead] = contents(0) + "\n" + run.output() + "\n" + store_state();
            paged += ahead && vm_swap_reads() > 0;
        }
        ASSERT_EQ(runs[1], runs[0]) << "seed " << seed;
    }
    EXPECT_GT(paged, 12); // most of the sorts page
}

// Where every page is resident, the count notes the records' positions and one walk of
// each record reads its sort fields; elsewhere the sort reads as its lookups do. Random
// storages with fields missing, strings too long, mixed types and records without their
// end of group, in a store that pages now and then, sort to the same storage, console and
// end of the run, and leave the store in the same state, either way.
TEST(SortReadsAtOnce, TheSameAsTheLookupsWalks) {
    const Mix mixes[] = {Mix::clean, Mix::missing, Mix::long_strings, Mix::everything};
    random_sorts_paged = 0;
    for (Mix mix : mixes) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
            const int pages = seed % 3 == 0 ? 8 : 0;
            const std::string apart =
                random_sort(seed, mix, sort_reads_at_once, false, true, pages);
            const std::string at_once =
                random_sort(seed, mix, sort_reads_at_once, true, true, pages);
            ASSERT_EQ(at_once, apart) << "seed " << seed << " mix " << static_cast<int>(mix);
        }
    }
    EXPECT_GT(random_sorts_paged, 40); // of the 64 runs with 8 pages
}

} // namespace
