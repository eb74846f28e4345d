// The definition walk: group and control records driven by a field action that hands out
// values from a list, with every hook written to a log.
//
// Log: "<G" group start, "G>" group end, "^G" going back to repeat G, "A=v" a field
// (with "/wN" when the width is not 0), "." the end of the walk, and when asked for, "+"
// or "-" after "^G": whether the pass of G just ended found a field (the field action
// marks one found for each value it is told to).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fdef/fdef.h"
#include "fdef/walk.h"
#include "storage_run.h"

namespace {

using namespace std::string_literals;

struct FakeData {
    std::vector<std::string> values; // INT fields take numbers, STR fields texts
    size_t next = 0;
    std::string log;
    int go_backs_left = -1;      // going back ends the walk once this reaches 0
    std::string stop_at;         // a value after which the field ends the walk, with its steps
    std::set<std::string> found; // values whose field is marked found
    bool log_found = false;
};

void note(FakeData* d, const std::string& s) {
    if (!d->log.empty()) d->log += ' ';
    d->log += s;
}

bool fake_field(void* ctx, walk_state* w, const fdef_record* rec) {
    FakeData* d = static_cast<FakeData*>(ctx);
    if (d->next >= d->values.size()) {
        w->going = false;
        return false;
    }
    const std::string& v = d->values[d->next++];
    w->value = is_zero_value();
    if (rec->code == T_STR)
        set_ptr(w->value, v.c_str());
    else if (rec->code == T_LONG || rec->code == T_BLONG)
        set_i32(w->value, std::stoi(v));
    else
        set_i16(w->value, static_cast<int16_t>(std::stoi(v)));
    w->compare_type = rec->code;
    w->have_value = true;
    note(d,
         std::string(rec->name) + "=" + v + (rec->width ? "/w" + std::to_string(rec->width) : ""));
    w->going = v != d->stop_at;
    if (d->found.count(v)) walk_mark_found(w);
    return true;
}

void fake_start(void* ctx, walk_state*, const fdef_record* rec) {
    note(static_cast<FakeData*>(ctx), "<" + std::string(rec->name));
}
void fake_end(void* ctx, walk_state*, const fdef_record* rec) {
    note(static_cast<FakeData*>(ctx), std::string(rec->name) + ">");
}
bool fake_back(void* ctx, walk_state*, const walk_entry* e) {
    FakeData* d = static_cast<FakeData*>(ctx);
    note(d, "^" + std::string(e->name) + (d->log_found ? (e->found ? "+" : "-") : ""));
    if (d->go_backs_left > 0) --d->go_backs_left;
    return d->go_backs_left != 0;
}
void fake_finish(void* ctx, walk_state*) {
    note(static_cast<FakeData*>(ctx), ".");
}

void load(const std::string& text) {
    InStream* in = in_open_memory(text.data(), text.size(), true);
    load_file_def(in);
    in_close(in);
}

std::string walk(const std::string& definition, const std::vector<std::string>& values,
                 FakeData d = {}) {
    load(definition);
    d.values = values;
    walk_hooks h{&d, fake_field, fake_start, fake_end, fake_back, fake_finish};
    run_walk(&h);
    return d.log;
}

struct WalkCase {
    const char* why;
    std::string definition;
    std::vector<std::string> values;
    const char* log;
};

const std::string INT_A = " 20 A EOL 0 0 N ";
const std::string INT_B = " 20 B EOL 0 0 N ";
std::string repeat(const char* count) {
    return std::string("2020 G ") + count + " 2000 G" + INT_A + "2001 G" + INT_B;
}
const std::vector<std::string> FIVE = {"1", "2", "3", "4", "5"};

const std::vector<WalkCase> walk_cases = {
    {"count 3 walks the group 3 times, then goes on after it", repeat("3"), FIVE,
     "<G A=1 G> ^G <G A=2 G> ^G <G A=3 G> B=4 ."},
    {"count -1 repeats until the data end", repeat("-1"), FIVE,
     "<G A=1 G> ^G <G A=2 G> ^G <G A=3 G> ^G <G A=4 G> ^G <G A=5 G> ^G <G ."},
    {"a count that is no number repeats without limit",
     repeat("X"),
     {"1", "2"},
     "<G A=1 G> ^G <G A=2 G> ^G <G ."},
    {"count 1 walks the group once", repeat("1"), FIVE, "<G A=1 G> B=2 ."},
    {"count 0 ends after the pass already walked", repeat("0"), FIVE, "<G A=1 G> B=2 ."},
    {"a negative count ends after the pass already walked", repeat("-3"), FIVE, "<G A=1 G> B=2 ."},
    {"a repetition without limit whose pass processed no field ends",
     "2020 G -1 2000 G 2001 G" + INT_B,
     {"7"},
     "<G G> B=7 ."},
    {"COUNTED: the count field's value sets the repetitions; back to the group start",
     "2030 N V 20 N EOL 0 0 N 2000 V" + INT_A + "2001 V" + INT_B,
     {"2", "10", "20", "30"},
     "N=2 <V A=10 V> ^V <V A=20 V> B=30 ."},
    {"COUNTED with a count of 0 walks its group once",
     "2030 N V 20 N EOL 0 0 N 2000 V" + INT_A + "2001 V" + INT_B,
     {"0", "10", "20"},
     "N=0 <V A=10 V> B=20 ."},
    {"COUNTED with a count of -1 walks its group once",
     "2030 N V 20 N EOL 0 0 N 2000 V" + INT_A + "2001 V" + INT_B,
     {"-1", "10", "20"},
     "N=-1 <V A=10 V> B=20 ."},
    {"COUNTED whose count field lies inside its group has nothing to go back to",
     "2030 N V 2000 V 20 N EOL 0 0 N 2001 V" + INT_B,
     {"3", "7"},
     "<V N=3 V> B=7 ."},
    {"IF_RANGE 1..5 walks its group for 1, 3 and 5, and leaves it out for 0 and 6",
     "2020 R -1 2000 R 20 T EOL 0 0 N 2041 G 1 5 2000 G 2001 G 2001 R",
     {"0", "1", "3", "5", "6"},
     "<R T=0 R> ^R <R T=1 <G G> R> ^R <R T=3 <G G> R> ^R <R T=5 <G G> R> ^R <R T=6 R> ^R <R ."},
    {"IF_EQUAL walks its group only for an equal value",
     "2020 R -1 2000 R 20 T EOL 0 0 N 2040 G 2 2000 G" + INT_A + "2001 G 2001 R",
     {"1", "2", "9"},
     "<R T=1 R> ^R <R T=2 <G A=9 G> R> ^R <R ."},
    {"IF_EQUAL before the first field leaves its group out",
     "2040 G 0 2000 G" + INT_A + "2001 G" + INT_B,
     {"4"},
     "B=4 ."},
    {"UNTIL matching in the fourth instance ends the repetition after the group's end",
     "2020 R -1 2000 R 2080 U 4" + INT_A + INT_B + "2001 R 20 T EOL 0 0 N",
     {"1", "0", "2", "0", "3", "0", "4", "99"},
     "<R A=1 B=0 R> ^R <R A=2 B=0 R> ^R <R A=3 B=0 R> ^R <R A=4 T=99 ."},
    {"UNTIL outside any repetition pops every entry; the walk goes on",
     "2073 B UNKNOWN 2080 U 5" + INT_A + INT_B + INT_B,
     {"5", "8", "9"},
     "A=5 B=8 B=9 ."},
    {"UNTIL that does not match is dropped; the SET_ below it acts",
     "2073 B UNKNOWN 2080 U 5" + INT_A + INT_B + INT_B,
     {"6", "8", "9"},
     "A=6 B=8/w6 B=9 ."},
    {"SKIP_TO_END ends the instance; the group still repeats as counted",
     "2020 R 2 2000 R" + INT_A + "2081 S R" + INT_B + "2001 R 20 T EOL 0 0 N",
     {"1", "2", "3"},
     "<R A=1 R> ^R <R A=2 R> T=3 ."},
    {"SET_WIDTH aimed at the field just read changes its next instance",
     "2020 R 3 2000 R 2073 A UNKNOWN" + INT_A + "2001 R",
     {"5", "7", "2"},
     "<R A=5 R> ^R <R A=7/w5 R> ^R <R A=2/w7 R> ."},
    {"an UNTYPED record is passed over",
     "2060 X G" + INT_A + "2000 G 2001 G" + INT_B,
     {"1", "2"},
     "A=1 <G G> B=2 ."},
};

TEST(Walk, GroupAndControlRecords) {
    for (const WalkCase& c : walk_cases) {
        StorageRun run;
        EXPECT_EQ(walk(c.definition, c.values), c.log) << c.why;
    }
}

TEST(Walk, TwentyOnePendingEntriesAndNoMore) {
    std::string entries;
    for (int i = 0; i < 21; ++i)
        entries += "2020 G" + std::to_string(i) + " 1 ";
    {
        StorageRun run;
        EXPECT_EQ(walk(entries + INT_A, {"7"}), "A=7 .");
    }
    StorageRun run;
    EXPECT_FATAL(walk(entries + "2020 G21 1" + INT_A, {"7"}), "\n*** ERROR - stack overflow");
}

TEST(Walk, GoingBackGivesTheStatus) {
    // The writer's going-back result 0 (no further instance) ends the whole walk.
    StorageRun run;
    FakeData d;
    d.go_backs_left = 2;
    EXPECT_EQ(walk(repeat("-1"), FIVE, d), "<G A=1 G> ^G <G A=2 G> ^G .");
}

// A COUNTED count from a 32-bit field keeps its full value; one from a 16-bit field is a
// 16-bit number, so that 40000 reads as -25536 and the group ends after one pass.
TEST(Walk, CountedCountFromA32BitFieldKeepsItsValue) {
    struct Row {
        const char* code;
        size_t passes;
    } rows[] = {{"21", 40000}, {"121", 40000}, {"20", 1}, {"120", 1}};
    for (const Row& r : rows) {
        StorageRun run;
        std::vector<std::string> values(40002, "1");
        values[0] = "40000";
        values.back() = "7";
        std::string log = walk(std::string("2030 N V ") + r.code + " N EOL 0 0 N 2000 V" + INT_A +
                                   "2001 V" + INT_B,
                               values);
        size_t passes = 0;
        for (size_t at = log.find("<V"); at != std::string::npos; at = log.find("<V", at + 1))
            ++passes;
        EXPECT_EQ(passes, r.passes) << r.code;
        if (r.passes > 1) {
            EXPECT_EQ(log.substr(log.size() - 12), "A=1 V> B=7 .") << r.code;
        }
    }
}

// Each pass of a repetition begins with no field found: a REPEAT's first when it is
// walked, a COUNTED's first when its count arrives (the count field belongs to no pass),
// every later one after going back. A field found inside a nested group counts for every
// repetition around it.
TEST(Walk, EachPassBeginsWithNoFieldFound) {
    struct Case {
        const char* why;
        std::string definition;
        std::vector<std::string> values;
        std::set<std::string> found;
        const char* log;
    } cases[] = {
        {"each pass of a REPEAT",
         repeat("3"),
         FIVE,
         {"2"},
         "<G A=1 G> ^G- <G A=2 G> ^G+ <G A=3 G> B=4 ."},
        {"a field found before the REPEAT",
         INT_B + repeat("3"),
         FIVE,
         {"1"},
         "B=1 <G A=2 G> ^G- <G A=3 G> ^G- <G A=4 G> B=5 ."},
        {"the count field of a COUNTED",
         "2030 N V 20 N EOL 0 0 N 2000 V" + INT_A + "2001 V" + INT_B,
         {"2", "10", "20", "30"},
         {"2"},
         "N=2 <V A=10 V> ^V- <V A=20 V> B=30 ."},
        {"a field of a nested group",
         "2020 O 3 2000 O 2020 G 1 2000 G" + INT_A + "2001 G 2001 O",
         FIVE,
         {"2"},
         "<O <G A=1 G> O> ^O- <O <G A=2 G> O> ^O+ <O <G A=3 G> O> ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        StorageRun run;
        FakeData d;
        d.found = c.found;
        d.log_found = true;
        EXPECT_EQ(walk(c.definition, c.values, d), c.log);
    }
}

TEST(Walk, AfterFieldStepsWithStatusZero) {
    // A field that ends the walk but asks for its after-field steps still has them taken.
    StorageRun run;
    FakeData d;
    d.stop_at = "4";
    EXPECT_EQ(walk("2073 A UNKNOWN" + INT_A + INT_B, {"4", "1"}, d), "A=4 .");
    fdef_record r;
    fdef_read(fdef_head, &r);
    fdef_read(r.next, &r);
    EXPECT_EQ(r.width, 4);
}

TEST(Walk, NewFieldAndSetNameDescribeALaterField) {
    // NEW_FIELD written after SET_NAME acts first, so SET_NAME renames the added field;
    // SET_TYPE then finds it under the pending name.
    StorageRun run;
    load("2090 FTYPE 21 NUMBER 2091 END");
    std::string def = "2071 UNKNOWN UNKNOWN 2060 X D 31 FN EOL 0 0 N "
                      "2070 UNKNOWN UNKNOWN 31 FT EOL 0 0 N "
                      "2020 D 1 2000 D 2001 D";
    EXPECT_EQ(walk(def, {"PRICE", "NUMBER", "3"}), "FN=PRICE FT=NUMBER <D PRICE=3 D> .");
    std::vector<std::string> names;
    fdef_record r;
    for (vm_handle h = fdef_head; h; h = r.next) {
        fdef_read(h, &r);
        names.push_back(std::to_string(r.code) + " " + r.name);
    }
    std::vector<std::string> want = {"2071 UNKNOWN", "2060 X", "31 FN",    "2070 UNKNOWN", "31 FT",
                                     "2020 D",       "2000 D", "21 PRICE", "2001 D"};
    EXPECT_EQ(names, want);
}

// ---- the operations on the list ----

is_value int_val(int32_t n) {
    is_value v = is_zero_value();
    set_i32(v, n);
    return v;
}
is_value text_val(const char* s) {
    is_value v = is_zero_value();
    set_ptr(v, s);
    return v;
}
// A counted string: the 16-bit length and the bytes, kept in buf.
is_value counted_val(std::string& buf, const std::string& bytes) {
    uint16_t len = static_cast<uint16_t>(bytes.size());
    buf.assign(reinterpret_cast<const char*>(&len), 2);
    buf += bytes;
    return text_val(buf.data());
}

TEST(Walk, CompareValue) {
    is_value f = is_zero_value(), d = is_zero_value(), c = is_zero_value();
    set_f32(f, 2.5f);
    set_f64(d, 999.0);
    set_char(c, 'a');
    std::string b1, b2, b3, b4;
    struct Row {
        int16_t type;
        const char* text;
        is_value value;
        int want;
    } rows[] = {
        {T_INT, "5", int_val(3), 1},
        {T_INT, " 5xyz", int_val(5), 0},
        {T_INT, "-1", int_val(0), -1},
        {T_BINT, "7", int_val(7), 0},
        {T_INT, "65541", int_val(5), 0}, // low 16 bits
        {T_LONG, "100000", int_val(100000), 0},
        {T_BLONG, "-100000", int_val(5), -1},
        {T_FLOAT, "2.5", f, 0},
        {T_BFLOAT, "3", f, 1},
        {T_DOUBLE, "1e3", d, 1},
        {T_CHAR, "b", c, 1},
        {T_CHAR, "\x80", c, -1}, // both as signed 8-bit numbers
        {T_STR, "abc", text_val("abd"), -1},
        {T_STR, "abd", text_val("abc"), 1},
        {T_STR, "EOL", text_val("\r\n"), 0}, // keywords stand for their characters
        {T_STR, "NONE", text_val(""), 0},
        {T_STR, "NULL", text_val("NULL"), 0}, // ... but NULL stays as written
        // A counted string's bytes compare as a text, up to their length or a NUL.
        {T_BSTR, "ab", counted_val(b1, "ab"), 0},
        {T_BSTR, "ab", counted_val(b2, "abc"), -1},
        {T_BSTR, "abd", counted_val(b3, "abcde"), 1},
        {T_BSTR, "ab", counted_val(b4, "ab\0\0"s), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(compare_value(r.type, r.text, &r.value), r.want) << r.type << " " << r.text;

    // Types outside the table, and texts that are no number, never compare equal.
    is_value zero = is_zero_value();
    const int16_t outside[] = {FD_UNTYPED, -T_INT, -T_STR, -T_BSTR};
    for (int16_t type : outside)
        EXPECT_NE(compare_value(type, "0", &zero), 0) << type;
    EXPECT_NE(compare_value(T_INT, "x", &zero), 0);
    EXPECT_NE(compare_value(T_DOUBLE, "", &zero), 0);
}

TEST(Walk, SkipGroupFindsOnlyAnEndRecordAfterTheStart) {
    StorageRun run;
    load("2001 G 2000 G -2001 G 2001 H 2001 G");
    vm_handle h[5];
    fdef_record r;
    h[0] = fdef_head;
    for (int i = 1; i < 5; ++i) {
        fdef_read(h[i - 1], &r);
        h[i] = r.next;
    }
    EXPECT_EQ(skip_group(h[0], "G"), h[4]); // neither the start nor -2001 counts
    EXPECT_FATAL(skip_group(h[4], "G"), "\n*** ERROR - error skipping group");
}

struct ModifyRow {
    const char* why;
    int16_t code;
    int16_t type;
    is_value value;
    const char* want; // code name delim width decimals flags of the target after the change
};

std::string describe(const fdef_record& r) {
    return std::to_string(r.code) + " " + r.name + " " + r.delim + " " + std::to_string(r.width) +
           " " + std::to_string(r.decimals) + " " + r.flags;
}

TEST(Walk, ModifyFieldChangesOneRecord) {
    const ModifyRow rows[] = {
        {"type by name", FD_SET_TYPE, T_STR, text_val("TEXT"), "131 F , 5 2 N"},
        {"type by number", FD_SET_TYPE, T_INT, int_val(21), "21 F , 5 2 N"},
        {"type by a name not in the table", FD_SET_TYPE, T_STR, text_val("NOPE"), "31 F , 5 2 N"},
        {"name cut to 10", FD_SET_NAME, T_STR, text_val("ABCDEFGHIJKL"), "31 ABCDEFGHIJ , 5 2 N"},
        {"delimiter", FD_SET_DELIM, T_STR, text_val("|"), "31 F | 5 2 N"},
        {"width", FD_SET_WIDTH, T_BINT, int_val(9), "31 F , 9 2 N"},
        {"width from the low 16 bits of a LONG", FD_SET_WIDTH, T_LONG, int_val(65539),
         "31 F , 3 2 N"},
        {"width from a text: no change", FD_SET_WIDTH, T_STR, text_val("8"), "31 F , 5 2 N"},
        {"decimals", FD_SET_DECIMALS, T_INT, int_val(4), "31 F , 5 4 N"},
        {"flags", FD_SET_FLAGS, T_STR, text_val("D"), "31 F , 5 2 D"},
    };
    for (const ModifyRow& r : rows) {
        StorageRun run;
        load("2090 FTYPE 131 TEXT 2091 END 31 F , 1 1 N 2000 G 31 F , 5 2 N 2001 G");
        fdef_record first, target;
        fdef_read(fdef_head, &first);
        EXPECT_TRUE(modify_field(r.code, "F", "G", &r.value, r.type, fdef_head)) << r.why;
        fdef_read(fdef_head, &first);
        EXPECT_EQ(describe(first), "31 F , 1 1 N") << r.why << ": only inside the group";
        fdef_read(first.next, &target);
        fdef_read(target.next, &target);
        EXPECT_EQ(describe(target), r.want) << r.why;
    }
}

TEST(Walk, ModifyFieldFindsItsTarget) {
    StorageRun run;
    load("31 F , 1 0 N 2000 G 31 F , 2 0 N 2001 G");
    vm_handle first = fdef_head;
    is_value w = int_val(7);
    // "UNKNOWN" as the group: the first field of that name from the start record on.
    EXPECT_TRUE(modify_field(FD_SET_WIDTH, "F", "UNKNOWN", &w, T_INT, first));
    fdef_record r;
    fdef_read(first, &r);
    EXPECT_EQ(r.width, 7);
    // A group that does not start at or after the start record: no target.
    fdef_record g;
    fdef_read(r.next, &g);
    EXPECT_FALSE(modify_field(FD_SET_WIDTH, "F", "G", &w, T_INT, g.next));
    EXPECT_FALSE(modify_field(FD_SET_WIDTH, "Z", "UNKNOWN", &w, T_INT, first));
}

TEST(Walk, InsertFieldLinksBeforeTheGroupEnd) {
    StorageRun run;
    load("2000 G 20 A EOL 0 0 N 2001 G");
    EXPECT_TRUE(insert_field("G", fdef_head));
    EXPECT_FALSE(insert_field("H", fdef_head));
    std::vector<std::string> forward;
    fdef_record r;
    vm_handle last = 0;
    for (vm_handle h = fdef_head; h; h = r.next) {
        fdef_read(h, &r);
        forward.push_back(describe(r));
        last = h;
    }
    std::vector<std::string> want = {"2000 G  0 0 ", "20 A EOL 0 0 N", "9999 UNKNOWN NONE 0 0 N",
                                     "2001 G  0 0 "};
    EXPECT_EQ(forward, want);
    std::vector<std::string> backward;
    for (vm_handle h = last; h; h = r.prev) {
        fdef_read(h, &r);
        backward.insert(backward.begin(), describe(r));
    }
    EXPECT_EQ(backward, want);
}

} // namespace
