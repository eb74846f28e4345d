// The memory of next_record lookups that found nothing, against the plain walk.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/is.h"
#include "storage/no_record.h"
#include "storage_fixture.h"
#include "storage_run.h"
#include "test_support.h"

namespace {

using Rng = TestRng;

const char* const GROUPS[] = {"A", "B", "C", "", "Z", "A_LONGER_THAN_11"};
const char* const FIELDS[] = {"X", "Y", "A", "W"};

// Random items: records of A, B and C (C nested in A now and then), fields, now and then an
// end item in the middle (as a script may write into the output storage), over several blocks.
void random_items(Rng* r, is_slot* s, int n, bool end_items) {
    for (int i = 0; i < n; ++i) {
        const uint32_t k = r->next(20);
        if (k < 4) {
            add_start(s, GROUPS[r->next(3)]);
        } else if (k < 8) {
            add_end(s, GROUPS[r->next(3)]);
        } else if (k == 8 && end_items) {
            is_append_end(s);
        } else {
            add_int(s, FIELDS[r->next(4)], static_cast<int16_t>(r->next(1000)));
        }
    }
}

// One lookup, written down with everything it delivered and where it left the cursor.
void trace_lookup(std::string* out, lookup_mode mode, is_slot* s, const char* group,
                  const char* field) {
    char name[IS_NAME_BYTES];
    std::snprintf(name, sizeof name, "%s", field);
    int16_t type = 4242;
    is_value v;
    std::memset(v.b, 0x5A, sizeof v.b);
    const int r = static_cast<int>(get_item(mode, s, group, name, &type, &v));
    char line[160];
    std::snprintf(line, sizeof line, "%d %d %d %s %d %02x%02x%02x%02x @%u:%d\n",
                  static_cast<int>(mode), r, type, group, val_i16(v), v.b[2], v.b[3], v.b[6],
                  v.b[7], s->current, s->index);
    *out += line;
}

// A random script of lookups, cursor moves and appends over an input storage (slot 0) and
// the output storage (slot 9, whose cursor is its append position); gives the trace and
// the console text.
std::string random_run(uint32_t seed, bool memory) {
    StorageRun run;
    SwitchBackOn restore(is_no_record_memory);
    is_no_record_memory(memory);
    Rng r{seed};
    is_slot* in = &is_slots[0];
    is_slot* out = &is_slots[IS_OUTPUT_SLOT];
    random_items(&r, in, 300 + static_cast<int>(r.next(900)), true);
    add_end_item(in);
    is_rewind(in);
    random_items(&r, out, 200 + static_cast<int>(r.next(600)), true);
    std::string trace;
    std::vector<is_slot> seen; // places the input cursor stood, to go back to
    for (int step = 0; step < 3000; ++step) {
        const bool output = r.next(6) == 0;
        is_slot* s = output ? out : in;
        const uint32_t op = r.next(24);
        if (op < 12) {
            trace_lookup(&trace, lookup_mode::next_record, s, GROUPS[r.next(6)], "");
        } else if (op < 16) {
            trace_lookup(&trace, lookup_mode::find_field, s, GROUPS[r.next(6)], FIELDS[r.next(4)]);
        } else if (op < 19) {
            trace_lookup(&trace, lookup_mode::next_item, s, "", "");
        } else if (op < 20 && !output) {
            is_rewind(in);
        } else if (op < 22 && !output && !seen.empty()) {
            *in = seen[r.next(static_cast<uint32_t>(seen.size()))]; // back (or on) to a place
        } else if (output || (op == 23 && in->index > 0)) {
            // Appends: to the output storage at its end, to the input storage over the
            // items at its cursor (never over the back link of a block).
            random_items(&r, s, 1 + static_cast<int>(r.next(3)), true);
        }
        if (!output) seen.push_back(*in);
    }
    return trace + "--\n" + run.output();
}

TEST(NoRecordMemory, RandomLookupsGiveWhatThePlainWalkGives) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::string plain = random_run(seed, false);
        const std::string kept = random_run(seed, true);
        ASSERT_EQ(kept, plain) << "seed " << seed;
    }
}

// Overwrites an item of a block behind the storage's back, so that only a fresh walk sees
// the change: what the memory answers shows whether it was asked.
void plant_group_start(vm_handle block, int index, const char* group) {
    is_item it{};
    std::snprintf(it.name, sizeof it.name, "%s", group);
    it.type = T_SGROUP;
    is_write_item(vm_address(block), index, it);
    vm_mark_changed(block);
}

TEST(NoRecordMemory, LaterLookupsAreAnsweredWithoutWalking) {
    StorageRun run;
    SwitchBackOn restore(is_no_record_memory);
    is_slot* s = &is_slots[0];
    for (int i = 0; i < 3; ++i) {
        add_start(s, "R");
        add_fill(s, 400); // records across blocks
        add_end(s, "R");
    }
    add_end_item(s);
    is_rewind(s);
    char name[IS_NAME_BYTES] = "";
    int16_t type;
    is_value v{};
    ASSERT_EQ(get_item(lookup_mode::next_record, s, "R", name, &type, &v), lookup_result::record);
    const is_slot first_record = *s;
    ASSERT_EQ(get_item(lookup_mode::next_record, s, "OPT", name, &type, &v), lookup_result::end);
    // On to the last record: a lookup of OPT from there lies in the stretch found empty.
    ASSERT_EQ(get_item(lookup_mode::next_item, s, "", name, &type, &v), lookup_result::item);
    ASSERT_EQ(get_item(lookup_mode::next_record, s, "R", name, &type, &v), lookup_result::record);
    ASSERT_EQ(get_item(lookup_mode::next_item, s, "", name, &type, &v), lookup_result::item);
    ASSERT_EQ(get_item(lookup_mode::next_record, s, "R", name, &type, &v), lookup_result::record);
    const is_slot last_record = *s;
    // Beyond the items next to the cursor, which a lookup looks at before it asks.
    plant_group_start(s->current, s->index + 4, "OPT");
    type = 0;
    EXPECT_EQ(get_item(lookup_mode::next_record, s, "OPT", name, &type, &v), lookup_result::end);
    EXPECT_EQ(type, T_IS_END);
    EXPECT_EQ(s->current, last_record.current);
    EXPECT_EQ(s->index, last_record.index);
    // Another group is walked for.
    EXPECT_EQ(get_item(lookup_mode::next_record, s, "R", name, &type, &v), lookup_result::record);
    // An append forgets; the walk finds the planted start.
    *s = first_record;
    is_slot copy = *s; // appending through a copy of the descriptor forgets too
    copy.index = static_cast<int16_t>(copy.index + 1);
    is_add_item("FILL", T_INT, int_value(7), &copy); // overwrites the first FILL
    *s = last_record;
    EXPECT_EQ(get_item(lookup_mode::next_record, s, "OPT", name, &type, &v), lookup_result::record);
    EXPECT_EQ(s->index, last_record.index + 4);
}

TEST(NoRecordMemory, PlainWalkWhenSwitchedOff) {
    StorageRun run;
    SwitchBackOn restore(is_no_record_memory);
    is_no_record_memory(false);
    is_slot* s = &is_slots[0];
    add_start(s, "R");
    add_end(s, "R");
    add_end_item(s);
    is_rewind(s);
    char name[IS_NAME_BYTES] = "";
    int16_t type;
    is_value v{};
    ASSERT_EQ(get_item(lookup_mode::next_record, s, "OPT", name, &type, &v), lookup_result::end);
    plant_group_start(s->current, 2, "OPT");
    EXPECT_EQ(get_item(lookup_mode::next_record, s, "OPT", name, &type, &v), lookup_result::record);
}

// A lookup that finds nothing reads the blocks from its cursor to the end, and the memory it
// leaves reads no others: in a store that pages, the pages read and written and the order of
// the resident pages are those of the plain walk.
std::string paging_after_lookup_at_the_end(bool memory) {
    StorageRun run(arena_for_pages(3));
    SwitchBackOn restore(is_no_record_memory);
    is_no_record_memory(memory);
    is_slot* s = &is_slots[0];
    for (int i = 0; i < 40; ++i) {
        add_start(s, "R");
        add_fill(s, 150);
        add_end(s, "R");
    }
    add_end_item(s);
    is_rewind(s);
    char name[IS_NAME_BYTES] = "";
    int16_t type;
    is_value v{};
    int records = 0;
    // On to the last record, a step past each start as a script's loop takes it.
    while (get_item(lookup_mode::next_record, s, "R", name, &type, &v) == lookup_result::record &&
           ++records < 40)
        get_item(lookup_mode::next_item, s, "", name, &type, &v);
    std::string trace = std::to_string(records);
    for (const char* group : {"OPT", "OPT", "R", "OTHER"}) {
        const uint32_t reads = vm_swap_reads(), writes = vm_swap_writes();
        const int r =
            static_cast<int>(get_item(lookup_mode::next_record, s, group, name, &type, &v));
        vm_page_no order[64];
        const int n = vm_page_order(order, 64);
        trace += " " + std::to_string(r) + ":" + std::to_string(vm_swap_reads() - reads) + "/" +
                 std::to_string(vm_swap_writes() - writes) + ":";
        for (int k = 0; k < n; ++k)
            trace += std::to_string(order[k]) + ",";
    }
    return trace;
}

TEST(NoRecordMemory, ReadsNoBlockBeforeTheCursor) {
    const std::string plain = paging_after_lookup_at_the_end(false);
    EXPECT_EQ(paging_after_lookup_at_the_end(true), plain);
}

} // namespace
