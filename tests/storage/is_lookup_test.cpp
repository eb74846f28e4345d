// get_item's lookups and the rules callers depend on, and get_item_string's limit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/is.h"
#include "storage/lookup.h"
#include "storage_fixture.h"
#include "storage_run.h"

namespace {

// A lookup with the result and what it delivered.
struct Found {
    lookup_result result;
    int16_t type;
    int16_t value; // INT value (unchanged marker 4242 when nothing was delivered)
};

Found lookup(lookup_mode mode, is_slot* cur, const char* group, const char* field) {
    char name[12];
    std::snprintf(name, sizeof name, "%s", field);
    int16_t type = 4242;
    is_value v = int_value(4242);
    lookup_result r = get_item(mode, cur, group, name, &type, &v);
    return {r, type, val_i16(v)};
}

// Three records of group R, each holding X, Y and Z (values 10*record + 1, 2, 3), between
// items B (before) and A (after).
is_slot records() {
    // Positions in the block, with the back link at 0: B is 1, the records take 2 to 6, 7 to 11
    // and 12 to 16 from SGROUP to EGROUP, A is 17 and the end item 18. The cursor indexes in the
    // tests follow from this.
    is_slot s{0, 0, 0};
    add_int(&s, "B", 1);
    for (int r = 1; r <= 3; ++r) {
        add_start(&s, "R");
        add_int(&s, "X", static_cast<int16_t>(10 * r + 1));
        add_int(&s, "Y", static_cast<int16_t>(10 * r + 2));
        add_int(&s, "Z", static_cast<int16_t>(10 * r + 3));
        add_end(&s, "R");
    }
    add_int(&s, "A", 2);
    add_end_item(&s);
    is_rewind(&s);
    return s;
}

TEST(GetItem, FieldsOfARecordInAnyOrder) {
    StorageRun run;
    is_slot s = records();
    ASSERT_EQ(lookup(lookup_mode::next_record, &s, "R", "").result, lookup_result::record);
    EXPECT_EQ(s.index, 2) << "the cursor on the record's SGROUP";
    Found z = lookup(lookup_mode::find_field, &s, "R", "Z");
    EXPECT_EQ(z.result, lookup_result::item);
    EXPECT_EQ(z.type, T_INT);
    EXPECT_EQ(z.value, 13);
    EXPECT_EQ(s.index, 5) << "left on the field found";
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "Z").value, 13)
        << "asked again: found at once";
    EXPECT_EQ(s.index, 5);
    Found x = lookup(lookup_mode::find_field, &s, "R", "X"); // forward to the EGROUP, then back
    EXPECT_EQ(x.value, 11);
    EXPECT_EQ(s.index, 3);
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "Y").value, 12);
}

TEST(GetItem, AMissingFieldWarnsAndLeavesEverything) {
    StorageRun run;
    is_slot s = records();
    lookup(lookup_mode::next_record, &s, "R", "");
    lookup(lookup_mode::find_field, &s, "R", "Y");
    is_slot before = s;
    run.output();
    Found w = lookup(lookup_mode::find_field, &s, "R", "W");
    EXPECT_EQ(w.result, lookup_result::missing);
    EXPECT_EQ(w.type, 4242) << "type not changed";
    EXPECT_EQ(w.value, 4242) << "value not changed";
    EXPECT_EQ(run.output(), "\n*** WARNING - get_item could not find field W in group R");
    EXPECT_EQ(s.current, before.current);
    EXPECT_EQ(s.index, before.index);
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "Z").value, 13)
        << "the next lookup starts there";
}

TEST(GetItem, RecordSteppingWithNextRecord) {
    StorageRun run;
    is_slot s = records();
    lookup(lookup_mode::next_record, &s, "R", "");
    int16_t first = s.index;
    lookup(lookup_mode::next_record, &s, "R", "");
    EXPECT_EQ(s.index, first) << "two next_record calls: the same record";
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "X").value, 11);
    lookup(lookup_mode::next_record, &s, "R", "");
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "X").value, 21)
        << "after a find_field: the next record";
    lookup(lookup_mode::next_record, &s, "R", "");
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "R", "Z").value, 33);
    is_slot last = s;
    Found none = lookup(lookup_mode::next_record, &s, "R", "");
    EXPECT_EQ(none.result, lookup_result::end) << "no further record";
    EXPECT_EQ(none.type, T_IS_END);
    EXPECT_EQ(s.index, last.index) << "the cursor is not changed at the end";
}

TEST(GetItem, EmptyGroupName) {
    StorageRun run;
    is_slot s = records();
    Found y = lookup(lookup_mode::find_field, &s, "", "Y");
    EXPECT_EQ(y.value, 12) << "the first Y of the storage";
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "", "A").value, 2) << "over all groups";
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "", "X").result, lookup_result::end)
        << "only forward: no X after A";
    is_rewind(&s);
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "", "R").result, lookup_result::end)
        << "group markers are never fields";
    is_rewind(&s);
    Found m1 = lookup(lookup_mode::next_record, &s, "", "");
    EXPECT_EQ(m1.result, lookup_result::end) << "next_record without a group reaches no record";
    EXPECT_EQ(m1.type, T_IS_END);
}

TEST(GetItem, NamesMatchWholeAndCaseSensitively) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_start(&s, "GROUPNAME11");
    add_int(&s, "ELEVENCHARS", 1);
    add_int(&s, "AB", 2);
    add_end(&s, "GROUPNAME11");
    add_end_item(&s);
    struct Case {
        const char* group;
        const char* field;
        lookup_result result;
        int16_t value;
    } cases[] = {
        {"", "ELEVENCHARS", lookup_result::item, 1},
        {"GROUPNAME11", "ELEVENCHARS", lookup_result::item, 1},
        // 12 characters: the stored 11 are not the name; the end item gives its value bytes
        {"", "ELEVENCHARSX", lookup_result::end, 0},
        {"", "A", lookup_result::end, 0},
        {"", "ABC", lookup_result::end, 0},
        {"", "ab", lookup_result::end, 0},
        {"", "AB", lookup_result::item, 2},
        // no marker matches: searched to the end item, found
        {"GROUPNAME11X", "AB", lookup_result::item, 2},
        {"GROUPNAME1", "AB", lookup_result::item, 2},
        {"groupname11", "AB", lookup_result::item, 2},
    };
    for (const Case& c : cases) {
        is_rewind(&s);
        char field[16];
        std::snprintf(field, sizeof field, "%s", c.field);
        int16_t type = 4242;
        is_value v = int_value(4242);
        EXPECT_EQ(get_item(lookup_mode::find_field, &s, c.group, field, &type, &v), c.result)
            << c.group << "," << c.field;
        EXPECT_EQ(val_i16(v), c.value) << c.group << "," << c.field;
    }
    // A group name must match whole to bound a record.
    is_rewind(&s);
    EXPECT_EQ(lookup(lookup_mode::next_record, &s, "GROUPNAME11", "").result,
              lookup_result::record);
    for (const char* g : {"GROUPNAME1", "GROUPNAME11X", "groupname11"}) {
        is_rewind(&s);
        EXPECT_EQ(lookup(lookup_mode::next_record, &s, g, "").result, lookup_result::end) << g;
    }
}

TEST(GetItem, BytesAfterTheNameEndDoNotMatter) {
    // Only the characters of a stored name and its NUL decide: bytes behind the NUL (an
    // item written by other means than appending) are not looked at.
    StorageRun run;
    is_slot s{0, 0, 0};
    add_start(&s, "R");
    add_int(&s, "AB", 7);
    add_end(&s, "R");
    add_end_item(&s);
    uint8_t* b = vm_address(s.first);
    for (int pos : {1, 2, 3}) {
        is_item it = is_read_item(b, pos);
        std::memset(it.name + 3, 'x', sizeof it.name - 3); // "R\0x..." and "AB\0x..."
        is_write_item(b, pos, it);
    }
    vm_mark_changed(s.first);
    is_rewind(&s);
    EXPECT_EQ(lookup(lookup_mode::next_record, &s, "R", "").result, lookup_result::record);
    Found f = lookup(lookup_mode::find_field, &s, "R", "AB");
    EXPECT_EQ(f.result, lookup_result::item);
    EXPECT_EQ(f.value, 7);
    is_rewind(&s);
    EXPECT_EQ(lookup(lookup_mode::find_field, &s, "", "ABx").result, lookup_result::end);
}

TEST(GetItem, FindNothingReachesTheEnd) {
    StorageRun run;
    is_slot s = records();
    lookup(lookup_mode::next_record, &s, "R", "");
    is_slot before = s;
    Found f = lookup(lookup_mode::find_nothing, &s, "R", "X");
    EXPECT_EQ(f.result, lookup_result::end);
    EXPECT_EQ(f.type, T_IS_END);
    EXPECT_EQ(s.index, before.index) << "the cursor is not changed at the end";
}

TEST(GetItem, NextItemHandsOutEveryItem) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_int(&s, "A", 5);
    add_start(&s, "G");
    add_str(&s, "S", "hi");
    add_end(&s, "G");
    add_end_item(&s);
    is_rewind(&s);
    struct Want {
        const char* name;
        int16_t type;
    } want[] = {{"", T_IS_BLK}, {"A", T_INT}, {"G", T_SGROUP}, {"S", T_STR}, {"G", T_EGROUP}};
    for (const Want& w : want) {
        char name[12] = "junk";
        int16_t type = 0;
        is_value v = is_zero_value();
        ASSERT_EQ(get_item(lookup_mode::next_item, &s, "G", name, &type, &v), lookup_result::item)
            << w.name;
        EXPECT_STREQ(name, w.name);
        EXPECT_EQ(type, w.type);
        if (type == T_STR) { // the text, its length kept in front of it
            const char* text = static_cast<const char*>(val_ptr(v));
            EXPECT_STREQ(text, "hi");
            EXPECT_EQ(std::memcmp(is_looked_up_counted(text), "\x02\0hi\0", 5), 0);
        }
    }
    char name[12];
    int16_t type = 0;
    is_value v = is_zero_value();
    EXPECT_EQ(get_item(lookup_mode::next_item, &s, "", name, &type, &v), lookup_result::end);
    EXPECT_EQ(type, T_IS_END);
    EXPECT_EQ(item_at(s.current, s.index).type, T_IS_END) << "the cursor on the end item";
}

TEST(GetItem, LookupsCrossBlockBoundariesBothWays) {
    // A record from position 369 of the first block to position 2 of the second:
    // SGROUP at 369, P at 370, Q at 1, EGROUP at 2.
    StorageRun run;
    is_slot s{0, 0, 0};
    add_fill(&s, 368);
    add_start(&s, "R");
    add_int(&s, "P", 1);
    add_int(&s, "Q", 2);
    add_end(&s, "R");
    add_end_item(&s);
    is_rewind(&s);
    lookup(lookup_mode::next_record, &s, "R", "");
    ASSERT_EQ(s.index, 369);
    Found q = lookup(lookup_mode::find_field, &s, "R", "Q"); // 370 to 1 of the next block
    EXPECT_EQ(q.value, 2);
    EXPECT_NE(s.current, s.first);
    EXPECT_EQ(s.index, 1);
    Found p = lookup(lookup_mode::find_field, &s, "R", "P"); // on to the EGROUP, back from 1 to 370
    EXPECT_EQ(p.value, 1);
    EXPECT_EQ(s.current, s.first);
    EXPECT_EQ(s.index, 370);

    // next_item never hands out the forward link and steps from 370 to 1.
    char name[12];
    int16_t type;
    is_value v;
    ASSERT_EQ(get_item(lookup_mode::next_item, &s, "", name, &type, &v), lookup_result::item); // P
    EXPECT_EQ(s.index, 371);
    ASSERT_EQ(get_item(lookup_mode::next_item, &s, "", name, &type, &v), lookup_result::item);
    EXPECT_STREQ(name, "Q");
    EXPECT_EQ(s.index, 2);
}

TEST(GetItem, StringsUpTo510Characters) {
    struct Case {
        int16_t type;
        size_t len;
        bool ok;
    } cases[] = {{T_STR, 510, true},   {T_STR, 511, false}, {T_BSTR, 510, true},
                 {T_BSTR, 511, false}, {-31, 510, true},    {-131, 511, false}};
    for (const Case& c : cases) {
        StorageRun run;
        is_slot s{0, 0, 0};
        std::vector<uint8_t> src;
        if (std::abs(c.type) == T_STR) {
            src.assign(c.len, 'k');
            src.push_back(0);
        } else {
            src.assign(c.len + 2, 'b');
            uint16_t l = static_cast<uint16_t>(c.len);
            std::memcpy(src.data(), &l, 2);
        }
        is_add_item("S", c.type, text_value(src.data()), &s);
        add_end_item(&s);
        is_rewind(&s);
        char field[12] = "S";
        int16_t type = 0;
        is_value v = is_zero_value();
        if (!c.ok) {
            EXPECT_FATAL(get_item(lookup_mode::find_field, &s, "", field, &type, &v),
                         "\n*** ERROR: get_item string length exceeded 512");
            continue;
        }
        ASSERT_EQ(get_item(lookup_mode::find_field, &s, "", field, &type, &v), lookup_result::item);
        EXPECT_EQ(type, c.type);
        if (std::abs(c.type) == T_STR) {
            const char* text = static_cast<const char*>(val_ptr(v));
            EXPECT_EQ(std::string(text), std::string(c.len, 'k'));
            EXPECT_EQ(counted_len(is_looked_up_counted(text)), c.len);
        } else {
            const uint8_t* got = static_cast<const uint8_t*>(val_ptr(v));
            EXPECT_EQ(counted_len(got), c.len);
            EXPECT_EQ(std::memcmp(got, src.data(), c.len + 2), 0);
        }
    }
}

TEST(GetItem, ChainsWithoutAnEndItemStopAtTheNullLink) {
    StorageRun run;
    // Forward: no end item at all, the search runs off the last block.
    is_slot s{0, 0, 0};
    add_fill(&s, 400);
    is_rewind(&s);
    Found f = lookup(lookup_mode::find_field, &s, "", "NOPE");
    EXPECT_EQ(f.result, lookup_result::end);
    EXPECT_EQ(f.type, T_IS_END);
    // Backward: an EGROUP without its SGROUP, the search turns back past the first block.
    is_slot t{0, 0, 0};
    add_int(&t, "X", 1);
    add_end(&t, "R");
    add_end_item(&t);
    is_rewind(&t);
    Found b = lookup(lookup_mode::find_field, &t, "R", "NOPE");
    EXPECT_EQ(b.result, lookup_result::end);
    EXPECT_EQ(b.type, T_IS_END);
    is_slot empty{0, 0, 0};
    EXPECT_EQ(lookup(lookup_mode::next_item, &empty, "", "").result, lookup_result::end);
}

TEST(GetItem, ReadsThroughPaging) {
    // A storage of many blocks in an arena of two pages; the string of every record is
    // found through page-ins of both its item block and its pool block.
    StorageRun run(arena_for_pages(2));
    is_slot s{0, 0, 0};
    const int records = 1500;
    for (int r = 0; r < records; ++r) {
        add_start(&s, "R");
        std::string t = "name" + std::to_string(r);
        add_str(&s, "N", t.c_str());
        add_int(&s, "V", static_cast<int16_t>(r));
        add_end(&s, "R");
    }
    add_end_item(&s);
    is_rewind(&s);
    for (int r = 0; r < records; ++r) {
        ASSERT_EQ(lookup(lookup_mode::next_record, &s, "R", "").result, lookup_result::record) << r;
        ASSERT_EQ(lookup(lookup_mode::find_field, &s, "R", "V").value, r);
        char field[12] = "N";
        int16_t type;
        is_value v;
        ASSERT_EQ(get_item(lookup_mode::find_field, &s, "R", field, &type, &v),
                  lookup_result::item);
        ASSERT_STREQ(static_cast<const char*>(val_ptr(v)), ("name" + std::to_string(r)).c_str());
    }
    EXPECT_EQ(lookup(lookup_mode::next_record, &s, "R", "").result, lookup_result::end);
    EXPECT_GT(vm_swap_reads(), 10u);
}

} // namespace

// ---- prepared keys against plain name comparison ----

namespace {

struct KeyRng {
    uint32_t s;
    uint32_t next(uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    }
};

// A random name of 0 to 13 characters from a few letters of both cases, so that names
// agree in a prefix, differ only in case or run past the longest length.
std::string random_name(KeyRng* r) {
    static const char LETTERS[] = "aAbB_";
    std::string n;
    const uint32_t len = r->next(14);
    for (uint32_t i = 0; i < len; ++i)
        n += LETTERS[r->next(5)];
    return n;
}

// A name near one of pool: itself, cut by a character, one more, a letter's case turned.
std::string near_name(KeyRng* r, const std::vector<std::string>& pool) {
    std::string n = pool[r->next(static_cast<uint32_t>(pool.size()))];
    switch (r->next(5)) {
    case 0:
        if (!n.empty()) n.pop_back();
        break;
    case 1: n += 'a'; break;
    case 2:
        if (!n.empty()) n[0] = static_cast<char>(n[0] ^ 0x20);
        break;
    default: break;
    }
    return n;
}

// The plain rule: a stored name (cut to 11 characters, NUL after it) is the wanted name
// when they are equal strings; a wanted name of more than 11 characters is none.
bool plain_match(const is_item& it, const std::string& wanted) {
    return wanted.size() <= IS_NAME_LEN && std::strncmp(it.name, wanted.c_str(), 12) == 0;
}

// The places of a storage in walking order: the back link of the first block, then every
// item up to the end item (the links between blocks, which a walk passes, left out).
struct Flat {
    std::vector<is_place> places;
    std::vector<is_item> items;
};

Flat flatten(const is_slot& s) {
    Flat f;
    for (vm_handle b = s.first; b;) {
        for (int i = b == s.first ? 0 : 1; i <= IS_LAST_DATA; ++i) {
            const is_item it = is_read_item(vm_address(b), i);
            f.places.push_back(is_place{b, static_cast<int16_t>(i)});
            f.items.push_back(it);
            if (it.type == T_IS_END) return f;
        }
        b = is_cursor_link(is_cursor_of_place(b, IS_FORWARD_LINK));
    }
    return f;
}

// The position in walking order of the cursor s (a forward link stands for the first
// data item after it).
size_t flat_index(const Flat& f, const is_slot& s) {
    vm_handle b = s.current;
    int i = s.index;
    if (i == IS_FORWARD_LINK) {
        b = is_cursor_link(is_cursor_of_place(b, IS_FORWARD_LINK));
        i = 1;
    }
    for (size_t k = 0; k < f.places.size(); ++k)
        if (f.places[k].block == b && f.places[k].index == i) return k;
    ADD_FAILURE() << "cursor not in the storage";
    return 0;
}

// What a lookup gave: its result, type, value bytes and the cursor after it.
struct Outcome {
    lookup_result result;
    int16_t type;
    std::string value; // a string's text, otherwise the 8 bytes
    std::string name;  // next_item's name
    vm_handle block;
    int16_t index;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Outcome& x) {
    return o << static_cast<int>(x.result) << " type " << x.type << " name " << x.name << " @"
             << x.block << ":" << x.index;
}

Outcome outcome_of(lookup_result r, int16_t type, const is_value& v, const char* name,
                   const is_slot& s) {
    Outcome o{r, type, "", name, s.current, s.index};
    if (r == lookup_result::item && (type == T_STR || type == T_BSTR))
        o.value = type == T_STR ? std::string(static_cast<const char*>(val_ptr(v)))
                                : std::string(reinterpret_cast<const char*>(counted_bytes(
                                                  static_cast<const uint8_t*>(val_ptr(v)))),
                                              counted_len(val_ptr(v)));
    else
        o.value.assign(reinterpret_cast<const char*>(v.b), sizeof v.b);
    return o;
}

// The lookup worked out plainly, item by item with string comparisons.
Outcome plain_lookup(const Flat& f, lookup_mode mode, const is_slot& s, const std::string& group,
                     const std::string& field, const is_value& before) {
    const bool have_group = !group.empty() && mode != lookup_mode::next_item;
    size_t p = flat_index(f, s);
    int dir = +1;
    auto stay = [&](lookup_result r, int16_t type, const is_value& v) {
        return outcome_of(r, type, v, "", s);
    };
    for (;;) {
        const is_item& it = f.items[p];
        if (it.type == T_IS_END) return stay(lookup_result::end, T_IS_END, it.value);
        if (dir < 0 && p == 0) return stay(lookup_result::end, T_IS_END, before);
        const bool is_group = it.type == T_SGROUP || it.type == T_EGROUP;
        if (is_group && have_group && plain_match(it, group)) {
            if (dir < 0) return stay(lookup_result::missing, 4242, before);
            if (mode == lookup_mode::next_record && it.type == T_SGROUP) {
                is_slot at{f.places[p].block, f.places[p].index, s.first};
                return outcome_of(lookup_result::record, 4242, before, "", at);
            }
            if (mode == lookup_mode::find_field && it.type == T_EGROUP) {
                dir = -1;
                --p;
                continue;
            }
        } else if (mode == lookup_mode::next_item ||
                   (mode == lookup_mode::find_field && !is_group && plain_match(it, field))) {
            is_slot at{f.places[p].block, f.places[p].index, s.first};
            if (mode == lookup_mode::next_item) ++at.index;
            is_value v = it.value;
            std::string text;
            if (it.type == T_STR || it.type == T_BSTR) {
                vm_handle h;
                uint16_t off;
                is_string_ref(it, &h, &off);
                uint8_t buf[IS_LOOKUP_BYTES];
                get_item_string(it.type, h, off, buf);
                set_ptr(v, is_fetched_value(it.type, buf));
                Outcome o = outcome_of(lookup_result::item, it.type, v, "", at);
                if (mode == lookup_mode::next_item) o.name.assign(it.name, strnlen(it.name, 11));
                return o;
            }
            Outcome o = outcome_of(lookup_result::item, it.type, v, "", at);
            if (mode == lookup_mode::next_item) o.name.assign(it.name, strnlen(it.name, 11));
            return o;
        }
        p = static_cast<size_t>(static_cast<long>(p) + dir);
    }
}

Outcome run_lookup(bool prepared, lookup_mode mode, is_slot* s, const std::string& group,
                   const std::string& field) {
    char name[32];
    std::snprintf(name, sizeof name, "%s", field.c_str());
    int16_t type = 4242;
    is_value v = int_value(4242);
    lookup_result r;
    if (prepared) {
        const is_lookup_keys k =
            is_keys_of(mode, is_key_of(group.c_str()), is_key_of(field.c_str()));
        r = get_item(mode, k, s, group.c_str(), name, &type, &v, false);
    } else {
        r = get_item(mode, s, group.c_str(), name, &type, &v, false);
    }
    return outcome_of(r, type, v,
                      mode == lookup_mode::next_item && r == lookup_result::item ? name : "", *s);
}

} // namespace

TEST(GetItem, PreparedKeysFindWhatPlainNameComparisonFinds) {
    // Random storages of records and fields with names that share prefixes, differ in
    // case and run past 11 characters; random lookups of near names, from a cursor that
    // moves as the lookups move it: get_item by the names, get_item with the keys
    // prepared and the plain walk agree on everything.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        StorageRun run;
        KeyRng r{seed};
        std::vector<std::string> groups, fields;
        for (int i = 0; i < 4; ++i)
            groups.push_back(random_name(&r));
        for (int i = 0; i < 6; ++i)
            fields.push_back(random_name(&r));
        is_slot s{0, 0, 0};
        const int n = 50 + static_cast<int>(r.next(800));
        for (int i = 0; i < n; ++i) {
            const uint32_t k = r.next(10);
            const std::string& g = groups[r.next(4)];
            const std::string& f = fields[r.next(6)];
            if (k < 2)
                add_start(&s, g.c_str());
            else if (k < 4)
                add_end(&s, g.c_str());
            else if (k < 6)
                add_str(&s, f.c_str(), g.c_str());
            else
                add_int(&s, f.c_str(), static_cast<int16_t>(i));
        }
        add_end_item(&s);
        is_rewind(&s);
        const Flat flat = flatten(s);
        is_slot by_name = s, by_key = s;
        for (int step = 0; step < 400; ++step) {
            const uint32_t op = r.next(10);
            const lookup_mode mode = op < 4   ? lookup_mode::find_field
                                     : op < 8 ? lookup_mode::next_record
                                     : op < 9 ? lookup_mode::next_item
                                              : lookup_mode::find_nothing;
            const std::string g = r.next(5) == 0 ? std::string() : near_name(&r, groups);
            const std::string f = near_name(&r, fields);
            const Outcome want = plain_lookup(flat, mode, by_name, g, f, int_value(4242));
            const Outcome named = run_lookup(false, mode, &by_name, g, f);
            const Outcome keyed = run_lookup(true, mode, &by_key, g, f);
            ASSERT_EQ(named, want) << "seed " << seed << " step " << step << " " << g << "," << f;
            ASSERT_EQ(keyed, want) << "seed " << seed << " step " << step << " " << g << "," << f;
            if (r.next(20) == 0) is_rewind(&by_name), is_rewind(&by_key);
        }
    }
}
