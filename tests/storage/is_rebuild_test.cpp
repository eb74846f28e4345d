// Rebuilding a chain in a new order of records: the records go to the places the order
// gives, everything else stays where it stands, and the end items of an append position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/is.h"
#include "storage_fixture.h"
#include "storage_run.h"

namespace {

// The record starts of the storage in storage order, and the order handed to the rebuild.
std::vector<is_place> starts;
std::vector<int> order; // order[k - 1]: which record (0 based) goes to the k-th place

is_place ordered_record(uint32_t k) {
    return starts[static_cast<size_t>(order[k - 1])];
}

void find_starts(is_slot* s, const char* group) {
    starts.clear();
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value v;
    is_rewind(s);
    while (get_item(lookup_mode::next_record, s, group, name, &type, &v) == lookup_result::record) {
        starts.push_back(is_place{s->current, s->index});
        get_item(lookup_mode::next_item, s, "", name, &type, &v);
    }
}

// The items of a chain in one line from its first data item, to its first end item (or,
// with upto, to that place). Walking item by item passes the links between blocks.
std::string listing(const is_slot& chain, const is_place* upto = nullptr) {
    is_slot s{chain.first, 1, chain.first};
    std::string out;
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value v;
    for (;;) {
        if (upto && s.current == upto->block && s.index == upto->index) break;
        if (get_item(lookup_mode::next_item, &s, "", name, &type, &v) == lookup_result::end) {
            out += "END";
            if (upto) { // an end item on the way: step past it
                ++s.index;
                out += " ";
                continue;
            }
            break;
        }
        if (type == T_SGROUP)
            out += std::string("<") + name + " ";
        else if (type == T_EGROUP)
            out += std::string(name) + "> ";
        else if (type == T_STR)
            out += std::string(name) + "=" + static_cast<const char*>(val_ptr(v)) + " ";
        else
            out += std::string(name) + "=" + std::to_string(val_i16(v)) + " ";
    }
    return out;
}

// H, three records of R (a number, a text, and fill that carries the second record across
// a block boundary), an item between two records and Z after them.
void build(is_slot* s) {
    add_int(s, "H", 100);
    const char* texts[] = {"one", "two", "three"};
    for (int r = 0; r < 3; ++r) {
        add_start(s, "R");
        add_int(s, "V", static_cast<int16_t>(r + 1));
        add_str(s, "T", texts[r]);
        if (r == 1) add_fill(s, IS_LAST_DATA);
        add_end(s, "R");
        if (r == 0) add_int(s, "M", 7);
    }
    add_int(s, "Z", 4);
}

std::string record(int r) {
    const char* texts[] = {"one", "two", "three"};
    std::string fill;
    if (r == 1)
        for (int i = 0; i < IS_LAST_DATA; ++i)
            fill += "FILL=" + std::to_string(i) + " ";
    return "<R V=" + std::to_string(r + 1) + " T=" + texts[r] + " " + fill + "R> ";
}

TEST(IsRebuildChain, RecordsTakeTheirNewPlaces) {
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (const auto& o : orders) {
        StorageRun run;
        is_slot s{0, 0, 0};
        build(&s);
        add_end_item(&s);
        find_starts(&s, "R");
        ASSERT_EQ(starts.size(), 3u);
        order = o;
        is_slot chain = is_rebuild_chain(&s, "R", 3, ordered_record, nullptr);
        std::string want =
            "H=100 " + record(o[0]) + "M=7 " + record(o[1]) + record(o[2]) + "Z=4 END";
        EXPECT_EQ(listing(chain), want) << o[0] << o[1] << o[2];
        EXPECT_EQ(listing(s), "H=100 " + record(0) + "M=7 " + record(1) + record(2) + "Z=4 END")
            << "the old chain is left whole";
    }
}

TEST(IsRebuildChain, AnAppendPositionKeepsItsPlace) {
    // The output storage: an end item written by the script, then its append position. The
    // rebuilt chain copies that end item and ends where the next append goes.
    StorageRun run;
    is_slot s{0, 0, 0};
    build(&s);
    add_start(&s, "G");
    is_append_end(&s); // the script's own end item: the group start before it stays
    add_int(&s, "A", 1);
    is_append_end(&s);
    const is_place end{s.current, static_cast<int16_t>(s.index - 1)};
    find_starts(&s, "R");
    order = {2, 0, 1};
    is_slot chain = is_rebuild_chain(&s, "R", 3, ordered_record, &end);
    is_replace_chain(&s, chain, true);
    add_int(&s, "B", 2); // over the end item
    is_append_end(&s);
    const is_place last{s.current, static_cast<int16_t>(s.index - 1)};
    EXPECT_EQ(listing(s, &last),
              "H=100 " + record(2) + "M=7 " + record(0) + record(1) + "Z=4 <G END A=1 B=2 ");
}

} // namespace
