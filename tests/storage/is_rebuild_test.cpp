// Rebuilding a chain in a new order of records: the records go to the places the order
// gives, everything else stays where it stands, and the end items of an append position.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "blockstore/vm.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage_fixture.h"
#include "storage_run.h"
#include "test_support.h"

namespace {

// The record starts of the storage in storage order, and the order handed to the rebuild.
std::vector<is_place> starts;
std::vector<int> order; // order[k - 1]: which record (0 based) goes to the k-th place

is_place ordered_record(uint32_t k) {
    return starts[static_cast<size_t>(order[k - 1])];
}

// With end, the place of the end item at the append position, the end items before it are
// passed.
void find_starts(is_slot* s, const char* group, const is_place* end = nullptr) {
    starts.clear();
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value v;
    is_rewind(s);
    for (;;) {
        if (get_item(lookup_mode::next_record, s, group, name, &type, &v) ==
            lookup_result::record) {
            starts.push_back(is_place{s->current, s->index});
            get_item(lookup_mode::next_item, s, "", name, &type, &v);
            continue;
        }
        if (!end) return;
        // On to the end item the lookup stopped at, and past it unless it is the last.
        is_cursor at = is_cursor_of(*s);
        while (is_cursor_type(at) != T_IS_END) {
            if (!is_cursor_at_exit(at, +1))
                is_cursor_step(&at, +1);
            else if (!is_cursor_pass(&at, +1))
                return;
        }
        if (at.block == end->block && at.index == end->index) return;
        *s = is_slot{at.block, static_cast<int16_t>(at.index + 1), s->first};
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

// ---- each record read once where every page is resident ----

using Rng = TestRng;

// The store as the rebuild leaves it: every page with its flags, free space and swap slot,
// the order of the resident pages, and the swap file's reads, writes and slots.
std::string store_state() {
    std::string out;
    char buf[96];
    for (int n = 0; n < vm_page_count(); ++n) {
        vm_page_view v;
        if (!vm_page_info(static_cast<vm_page_no>(n), &v)) continue;
        std::snprintf(buf, sizeof buf, "%d:%u,%u,%u,%u,%d ", int(v.number), unsigned(v.flags),
                      unsigned(v.first_free), unsigned(v.free_total), unsigned(v.largest_free),
                      int(v.swap_slot));
        out += buf;
    }
    std::vector<vm_page_no> pages(static_cast<size_t>(vm_page_count()) + 1);
    const int resident = vm_page_order(pages.data(), static_cast<int>(pages.size()));
    out += "\norder";
    for (int i = 0; i < resident; ++i)
        out += " " + std::to_string(pages[static_cast<size_t>(i)]);
    std::snprintf(buf, sizeof buf, "\nswap %u reads %u writes %d slots", unsigned(vm_swap_reads()),
                  unsigned(vm_swap_writes()), vm_swap_slots());
    return out + buf;
}

// Every item of a chain, block by block as it lies (links, end items and all), with the
// text of each string.
std::string chain_dump(vm_handle first) {
    std::string out;
    char buf[64];
    for (vm_handle b = first; b; b = forward_link(b)) {
        out += "|";
        for (int i = 0; i < IS_ITEMS_PER_BLOCK; ++i) {
            const is_item it = item_at(b, i);
            out.append(it.name, sizeof it.name);
            std::snprintf(buf, sizeof buf, " %d ", it.type);
            out += buf;
            const int kind = it.type < 0 ? -it.type : it.type;
            if (kind == T_STR || kind == T_BSTR) {
                vm_handle h;
                uint16_t off;
                is_string_ref(it, &h, &off);
                const uint8_t* p = vm_address(h) + off;
                const size_t len = kind == T_STR ? std::strlen(reinterpret_cast<const char*>(p))
                                                 : 2u + p[0] + 256u * p[1];
                out.append(reinterpret_cast<const char*>(p), len);
            } else {
                out.append(reinterpret_cast<const char*>(it.value.b), sizeof it.value.b);
            }
            out += ";";
        }
    }
    return out;
}

// Names of 12 bytes with bytes after their first NUL (or, the last, none before the 12th).
const char GARBLED[][IS_NAME_BYTES] = {
    {'G', 0, 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0},
    {'E', 'I', 'G', 'H', 'T', '_', 'C', 'H', 0, 'a', 'b', 'c'},
    {0, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'q'},
    {'G', 'H', 0, 0, 0, 0, 0, 0, 'h', 'i', 0, 0},
    {'E', 'L', 'E', 'V', 'E', 'N', '_', 'C', 'H', 'R', 'S', 'Q'},
};

// Writes the name bytes over those of the item last appended to the slot.
void plant_name(is_slot* s, const char* bytes) {
    uint8_t* block = vm_address(s->current);
    is_item it = is_read_item(block, s->index - 1);
    std::memcpy(it.name, bytes, IS_NAME_BYTES);
    is_write_item(block, s->index - 1, it);
    vm_mark_changed(s->current);
}

const char* const GROUP_NAMES[] = {"R", "ELEVEN_CHRS", "ELEVEN_CHRS_AND_MORE"};

// A random storage: records of group, mostly with their end, some without (they end at the
// next start of the group), some with records of other groups nested in them or group
// starts without their ends; records of other groups, lone items and now and then an end
// item between them (written at the append position, as a script does in the output
// storage); INT, DOUBLE, CHAR, STR (one in 60 of 511 characters, too long for a lookup, with
// long set), BSTR and negative string codes; names of 11 and 12 characters; now and then a
// run of fill that takes the storage into the next block. Gives the end item written at the
// append position, or ends the storage with an end item of its own (or, now and then, with
// none: the chain just ends).
is_place random_storage(Rng* r, is_slot* s, const char* group, int n, bool long_texts,
                        bool end_at_append) {
    static const char* const texts[] = {"", "a", "ab", "zzz", "a text of some length", "x"};
    static const uint8_t counted[][6] = {{0, 0}, {1, 0, 'b'}, {3, 0, 'a', 0, 'c'}};
    static const std::string longest(511, 'x');
    static const char* const names[] = {"F", "ELEVEN_CHRS", "TWELVE_CHARS", "R", "N"};
    add_int(s, "H", 1);
    for (int i = 0; i < n; ++i) {
        const uint32_t between = r->next(12);
        if (between == 0) {
            add_start(s, "Q");
            add_str(s, "T", texts[r->next(6)]);
            add_end(s, "Q");
        } else if (between == 1) {
            add_int(s, "M", static_cast<int16_t>(i));
        } else if (between == 2 && end_at_append) {
            is_append_end(s);
        } else if (between == 3) {
            add_fill(s, static_cast<int>(r->next(IS_LAST_DATA)));
        }
        add_start(s, group);
        add_int(s, "I", static_cast<int16_t>(i));
        for (uint32_t f = r->next(6); f > 0; --f) {
            const char* name = names[r->next(5)];
            switch (r->next(8)) {
            case 0: add_int(s, name, static_cast<int16_t>(r->next(1000))); break;
            case 1: {
                is_value v{};
                set_f64(v, r->next(100) * 0.25);
                is_add_item(name, T_DOUBLE, v, s);
                break;
            }
            case 2: {
                is_value v{};
                set_char(v, static_cast<char>(r->next(256)));
                is_add_item(name, T_CHAR, v, s);
                break;
            }
            case 3: is_add_item(name, T_BSTR, text_value(counted[r->next(3)]), s); break;
            case 4:
                if (r->next(2)) {
                    is_add_item(name, -T_STR, text_value(texts[r->next(6)]), s);
                    break;
                }
                // A name with bytes after its NUL, written behind the storage's back: a
                // copy takes the characters up to the NUL.
                add_int(s, "G", 3);
                plant_name(s, GARBLED[r->next(5)]);
                break;
            case 5:
                add_start(s, "N"); // nested, now and then without its end
                add_str(s, name, texts[r->next(6)]);
                if (r->next(3)) add_end(s, "N");
                break;
            default:
                add_str(s, name,
                        long_texts && r->next(60) == 0 ? longest.c_str() : texts[r->next(6)]);
            }
        }
        if (r->next(8)) add_end(s, group);
    }
    add_int(s, "Z", 2);
    if (!end_at_append) {
        if (n % 5) add_end_item(s); // else the chain just ends
        return is_place{0, 0};
    }
    is_append_end(s);
    return is_place{s->current, static_cast<int16_t>(s->index - 1)};
}

struct rebuild_outcome {
    std::string text;
    bool paged_before, paged_during, fatal;
};

// How the store of a random rebuild pages: never, from the start (the storage is larger
// than its memory), or from a moment during the rebuild (the storage fits its memory, but
// not with all of the new chain).
enum class paging { never, from_the_start, during };

// The storage of a random rebuild, in slot 9 (at its append position, now and then) or 0;
// with long texts a string or two too long for a lookup, in the storage or, now and then,
// in another storage only.
is_place build_random(uint32_t seed, const char* group) {
    Rng r{seed};
    const bool long_texts = seed % 4 == 0;
    const bool at_append = seed % 2 == 0;
    is_slot* s = &is_slots[at_append ? IS_OUTPUT_SLOT : 0];
    if (long_texts && seed % 8 == 0) {
        add_str(&is_slots[3], "L", std::string(600, 'y').c_str());
        return random_storage(&r, s, group, 200 + static_cast<int>(r.next(1200)), false, at_append);
    }
    return random_storage(&r, s, group, 200 + static_cast<int>(r.next(1200)), long_texts,
                          at_append);
}

// One random storage rebuilt in a random order of its records, in a store that pages as
// asked, read once or not: the store's state after it, the new chain and the old one, the
// console and the fatal error if one ended the rebuild.
rebuild_outcome random_rebuild(uint32_t seed, bool once, paging how) {
    const char* group = GROUP_NAMES[seed % 7 == 0 ? 2 : seed % 3 == 0];
    int pages = 0; // those of the storage alone
    {
        StorageRun run(arena_for_pages(4000));
        build_random(seed, group);
        pages = vm_page_count();
    }
    const int memory = how == paging::never            ? 3 * pages + 8
                       : how == paging::from_the_start ? pages / 2 + 2
                                                       : pages + 1 + static_cast<int>(seed) % pages;
    StorageRun run(arena_for_pages(memory));
    SwitchBackOn restore(is_rebuild_reads_once);
    is_rebuild_reads_once(once);
    const bool at_append = seed % 2 == 0;
    is_slot* s = &is_slots[at_append ? IS_OUTPUT_SLOT : 0];
    const is_place end = build_random(seed, group);
    find_starts(s, group, at_append ? &end : nullptr);
    Rng r{seed * 7919u};
    order.resize(starts.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<int>(k);
    for (size_t k = order.size(); k > 1; --k)
        std::swap(order[k - 1], order[r.next(static_cast<uint32_t>(k))]);
    rebuild_outcome o{"", !vm_all_resident(), false, false};
    std::string fatal_text = "-", chains;
    try {
        const is_slot chain = is_rebuild_chain(s, group, static_cast<uint32_t>(starts.size()),
                                               ordered_record, at_append ? &end : nullptr);
        o.paged_during = !o.paged_before && !vm_all_resident();
        const std::string state = store_state();
        chains = state + "\n" + chain_dump(chain.first) + "\n" + chain_dump(s->first);
    } catch (const FatalError& e) {
        o.fatal = true;
        o.paged_during = !o.paged_before && !vm_all_resident();
        fatal_text = e.what(); // the run ends here: the store as the fatal error left it
        chains = store_state();
    }
    o.text = std::to_string(starts.size()) + " records\n" + chains + "\n" + run.output() + "\n" +
             fatal_text;
    return o;
}

// Where every page is resident the rebuild reads its items in place and passes a record
// without fetching its strings; from the first page that goes out it reads through
// get_item as it did. Random storages rebuilt both ways, in stores that never page, that
// page from the start and that begin to page as the new chain grows, give the same new
// chain, old chain, console and fatal error, and leave the store in the same state (the
// same pages in and out, the same swap slots, the same order of resident pages).
TEST(IsRebuildChain, ReadsOnceGiveWhatReadsThroughGetItemGive) {
    int paged_before = 0, paged_during = 0, fatal = 0, resident = 0;
    for (uint32_t seed = 1; seed <= 90; ++seed) {
        const paging how = static_cast<paging>(seed % 3);
        const rebuild_outcome plain = random_rebuild(seed, false, how);
        const rebuild_outcome once = random_rebuild(seed, true, how);
        ASSERT_EQ(once.text, plain.text) << "seed " << seed << " paging " << int(how);
        paged_before += plain.paged_before;
        paged_during += plain.paged_during;
        resident += !plain.paged_before && !plain.paged_during;
        fatal += plain.fatal;
    }
    // The runs must cover each case.
    EXPECT_GT(paged_before, 20);
    EXPECT_GT(paged_during, 20);
    EXPECT_GT(resident, 20);
    EXPECT_GT(fatal, 5);
}

} // namespace
