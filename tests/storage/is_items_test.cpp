// Appending items: block layout and links, type folding, names, the string pool, and the
// end item's rule for trailing group starts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/progress.h"
#include "storage/is.h"
#include "storage/no_record.h"
#include "storage_fixture.h"
#include "storage_run.h"

namespace {

TEST(IsAddItem, FirstItemOpensABlock) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_int(&s, "A", 7);
    ASSERT_NE(s.first, 0u);
    EXPECT_EQ(s.current, s.first);
    EXPECT_EQ(s.index, 2);
    is_item link0 = item_at(s.first, 0);
    is_item link371 = item_at(s.first, IS_FORWARD_LINK);
    EXPECT_EQ(link0.type, T_IS_BLK);
    EXPECT_EQ(link371.type, T_IS_BLK);
    EXPECT_EQ(back_link(s.first), 0u);
    EXPECT_EQ(forward_link(s.first), 0u);
    EXPECT_EQ(std::string(link0.name, 12), std::string(12, '\0')) << "link names are empty";
    is_item a = item_at(s.first, 1);
    EXPECT_STREQ(a.name, "A");
    EXPECT_EQ(a.type, T_INT);
    EXPECT_EQ(val_i16(a.value), 7);
}

TEST(IsAddItem, TheItemAfterA370thOpensALinkedBlock) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_fill(&s, 370);
    EXPECT_EQ(s.index, IS_FORWARD_LINK) << "the block is full";
    EXPECT_EQ(val_i16(item_at(s.first, 370).value), 369);
    add_int(&s, "NEXT", 1);
    ASSERT_NE(s.current, s.first);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(forward_link(s.first), s.current);
    EXPECT_EQ(back_link(s.current), s.first);
    EXPECT_EQ(forward_link(s.current), 0u);
    EXPECT_STREQ(item_at(s.current, 1).name, "NEXT");
}

TEST(IsAddItem, TypeCodesAsStored) {
    // Each field type under the code the type table stores it under; a code that is no
    // field type (115, between the binary forms), and a negative one, as given.
    struct Case {
        int16_t given, stored;
    } cases[] = {
        {T_BFLOAT, T_FLOAT}, {T_BDOUBLE, T_DOUBLE}, {T_BINT, T_INT}, {T_BLONG, T_LONG}, {115, 115},
        {T_BSTR, T_BSTR},    {T_FLOAT, T_FLOAT},    {-20, -20},      {109, 109},        {122, 122},
        {-T_BINT, -T_BINT},
    };
    StorageRun run;
    is_slot s{0, 0, 0};
    is_value v = is_zero_value();
    for (int i = 0; i < 8; ++i)
        v.b[i] = static_cast<uint8_t>(0x11 * (i + 1));
    uint16_t empty_bstr = 0;
    int pos = 1;
    for (const Case& c : cases) {
        is_value given = c.given == T_BSTR ? text_value(&empty_bstr) : v;
        is_add_item("X", c.given, given, &s);
        is_item it = item_at(s.first, pos++);
        EXPECT_EQ(it.type, c.stored) << c.given;
        if (c.given != T_BSTR) {
            EXPECT_EQ(std::memcmp(it.value.b, v.b, 8), 0) << "the 8 bytes unchanged, " << c.given;
        }
    }
}

// The progress line counts the records appended: a group start to the output storage as
// output, to any other slot as input; other items count nothing.
TEST(IsAddItem, GroupStartsCountForTheProgressLine) {
    StorageRun run;
    const int devnull = open("/dev/null", O_WRONLY);
    progress_use(devnull, true, false, nullptr); // a terminal: the counts are kept
    {
        progress_phase shown(PROGRESS_READING);
        for (int slot : {0, 3, IS_OUTPUT_SLOT, IS_OUTPUT_SLOT}) {
            add_start(&is_slots[slot], "R");
            add_int(&is_slots[slot], "V", 1);
            add_end(&is_slots[slot], "R");
        }
        EXPECT_EQ(progress_now.added_input, 2u);
        EXPECT_EQ(progress_now.added_output, 2u);
    }
    progress_use(-1, false, false, nullptr);
    close(devnull);
}

TEST(IsAddItem, LongNamesAreCutToEleven) {
    StorageRun run;
    is_slot s{0, 0, 0};
    is_add_item("ABCDEFGHIJKLMNOPQRST", T_INT, int_value(-2), &s);
    is_item it = item_at(s.first, 1);
    EXPECT_EQ(std::string(it.name, 12), std::string("ABCDEFGHIJK") + '\0');
    EXPECT_EQ(it.type, T_INT);
    EXPECT_EQ(val_i16(it.value), -2);
}

// The pool block and offset of a string item.
void ref_of(const is_slot& s, int pos, vm_handle* h, uint16_t* off) {
    is_string_ref(item_at(s.first, pos), h, off);
}

TEST(IsAddString, SizesInThePool) {
    StorageRun run;
    is_slot s{0, 0, 0};
    const uint8_t bstr3[] = {3, 0, 'x', 0, 'z'};
    add_str(&s, "S", "abc");                         // 4 bytes at 0
    is_add_item("B", T_BSTR, text_value(bstr3), &s); // 5 bytes at 4
    add_str(&s, "T", "");                            // 1 byte at 9
    is_add_item("N", -31, text_value(""), &s);       // a field read past: empty text
    add_str(&s, "U", "q");
    vm_handle h[5];
    uint16_t off[5];
    for (int i = 0; i < 5; ++i)
        ref_of(s, i + 1, &h[i], &off[i]);
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(off[1], 4);
    EXPECT_EQ(off[2], 9);
    EXPECT_EQ(off[3], 10);
    EXPECT_EQ(off[4], 11);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(h[i], h[0]) << "one pool block";
    EXPECT_EQ(item_at(s.first, 4).type, -31);
    const uint8_t* pool = vm_address(h[0]);
    EXPECT_EQ(std::memcmp(pool, "abc\0\x03\0x\0z\0\0q", 13), 0);
}

TEST(IsAddString, APoolBlockHoldsAtMost999Bytes) {
    StorageRun run;
    uint8_t ref[6];
    auto block_of = [&] {
        vm_handle h;
        std::memcpy(&h, ref, 4);
        return h;
    };
    auto offset_of = [&] {
        uint16_t o;
        std::memcpy(&o, ref + 4, 2);
        return o;
    };
    std::string a(498, 'a'); // 499 bytes
    is_add_string(T_STR, a.c_str(), ref);
    vm_handle first = block_of();
    is_add_string(T_STR, a.c_str(), ref); // 998 used
    EXPECT_EQ(block_of(), first);
    EXPECT_EQ(offset_of(), 499);
    is_add_string(T_STR, "", ref); // 999 used: still fits
    EXPECT_EQ(block_of(), first);
    EXPECT_EQ(offset_of(), 998);
    is_add_string(T_STR, "", ref); // 999 + 1 reaches 1000: a new block
    EXPECT_NE(block_of(), first);
    EXPECT_EQ(offset_of(), 0);
}

TEST(IsAddString, ThousandBytesAcceptedThousandAndOneFatal) {
    struct Case {
        int16_t kind;
        size_t bytes; // with the NUL or the length field
        bool ok;
    } cases[] = {
        {T_STR, 1000, true},
        {T_STR, 1001, false},
        {T_BSTR, 1000, true},
        {T_BSTR, 1001, false},
    };
    for (const Case& c : cases) {
        StorageRun run;
        std::vector<uint8_t> src;
        if (c.kind == T_STR) {
            src.assign(c.bytes - 1, 'x');
            src.push_back(0);
        } else {
            uint16_t len = static_cast<uint16_t>(c.bytes - 2);
            src.assign(c.bytes, 'y');
            std::memcpy(src.data(), &len, 2);
        }
        uint8_t ref[6];
        is_add_string(T_STR, "abc", ref); // a partly used block: the big one gets its own
        if (c.ok) {
            vm_handle before;
            std::memcpy(&before, ref, 4);
            is_add_string(c.kind, src.data(), ref);
            vm_handle h;
            std::memcpy(&h, ref, 4);
            EXPECT_NE(h, before) << c.bytes;
            EXPECT_EQ(std::memcmp(vm_address(h), src.data(), c.bytes), 0) << c.bytes;
        } else {
            EXPECT_FATAL(is_add_string(c.kind, src.data(), ref),
                         "\n*** ERROR: string exceeded 1000");
        }
    }
}

// ---- the end item ----

// The items of a storage from its first block in chain order, up to the end item, as
// "name:type" words; block boundaries show as "|".
std::string items_of(const is_slot& s) {
    std::string out;
    vm_handle b = s.first;
    int pos = 1;
    while (b) {
        // The check comes before the read, so links never show as items; a null forward link ends
        // the loop when no end item did.
        if (pos == IS_FORWARD_LINK) {
            b = forward_link(b);
            pos = 1;
            out += "|";
            continue;
        }
        is_item it = item_at(b, pos++);
        if (it.type != T_INT || std::strcmp(it.name, "FILL") != 0) {
            // A blank separates two items but is left out at the start and right after a boundary,
            // as in "A:20|END IS:91".
            out += std::string(out.empty() || out.back() == '|' ? "" : " ") + it.name + ":" +
                   std::to_string(it.type);
        }
        if (it.type == T_IS_END) break;
    }
    return out;
}

TEST(IsAddItem, EndItemDropsTrailingGroupStarts) {
    struct Case {
        int fill;            // FILL items first (not shown)
        const char* before;  // items before the end item: I int, S group start, E group end
        const char* storage; // the storage afterwards, up to its end item
        int blocks;          // blocks in the chain
        const char* why;
    } cases[] = {
        {0, "", "END IS:91", 1, "an empty slot: just the end item"},
        {0, "ISS", "A:20 END IS:91", 1, "two trailing starts overwritten by the end item"},
        {0, "SS", "END IS:91", 1, "only group starts: the end item goes to position 1"},
        {0, "SIE", "G:2000 A:20 G:2001 END IS:91", 1, "a closed group stays"},
        {0, "ISIS", "A:20 G:2000 A:20 END IS:91", 1, "only the last run is dropped"},
        {369, "IS", "A:20|END IS:91", 2, "the start at 1 of block 2 is reused by the end item"},
        {369, "ISS", "A:20|END IS:91", 2, "a run from position 1: the end item at 1"},
        {368, "ISS", "A:20 END IS:91", 2, "a run from the block before: the end item there"},
        {370, "", "|END IS:91", 2, "a full block: the end item opens the next"},
        {369, "I", "A:20|END IS:91", 2, "the item at 370 fills the block"},
    };
    for (const Case& c : cases) {
        StorageRun run;
        is_slot s{0, 0, 0};
        add_fill(&s, c.fill);
        for (const char* p = c.before; *p; ++p) {
            if (*p == 'I') add_int(&s, "A", 1);
            if (*p == 'S') add_start(&s, "G");
            if (*p == 'E') add_end(&s, "G");
        }
        is_end_storage(&s); // as the reader and the driver end a storage
        std::string got = items_of(s);
        // Blocks past the end item stay in the chain; trim them from the view.
        EXPECT_EQ(got.substr(0, std::strlen(c.storage)), c.storage) << c.why;
        int blocks = 0;
        for (vm_handle b = s.first; b; b = forward_link(b))
            ++blocks;
        EXPECT_EQ(blocks, c.blocks) << c.why;
    }
}

TEST(IsAddItem, EndItemBacksOverStartsAcrossABlockBoundary) {
    // Starts from position 369 of block 1 to position 3 of block 2: the end item takes 369.
    StorageRun run;
    is_slot s{0, 0, 0};
    add_fill(&s, 367);
    add_int(&s, "A", 1); // 368
    for (int i = 0; i < 5; ++i)
        add_start(&s, "G");
    vm_handle second = s.current;
    add_end_item(&s);
    EXPECT_EQ(s.current, s.first);
    EXPECT_EQ(s.index, 370);
    EXPECT_EQ(item_at(s.first, 369).type, T_IS_END);
    EXPECT_EQ(forward_link(s.first), second) << "the later block stays in the chain";
}

TEST(IsAddItem, EndItemOnARewoundSlotGoesWhereTheCursorStands) {
    // Nothing lies before position 0: the walk must not read in front of the block.
    StorageRun run;
    is_slot s{0, 0, 0};
    add_start(&s, "G");
    is_rewind(&s);
    add_end_item(&s);
    EXPECT_EQ(s.current, s.first);
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(item_at(s.first, 0).type, T_IS_END);
}

TEST(IsFreeChain, FreesEveryBlockOfTheChain) {
    StorageRun run;
    is_slot s{0, 0, 0};
    add_fill(&s, 800); // three blocks
    std::vector<vm_handle> blocks;
    for (vm_handle b = s.first; b; b = forward_link(b))
        blocks.push_back(b);
    ASSERT_EQ(blocks.size(), 3u);
    is_slot copy = s;
    is_free_chain(&s);
    EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0) << "the descriptor is not changed";
    for (vm_handle b : blocks) {
        vm_page_no page;
        uint16_t off;
        vm_block_info(b, &page, &off);
        EXPECT_EQ(page, -1);
    }
    is_slot empty{0, 0, 0};
    is_free_chain(&empty); // nothing to free
}

TEST(IsAddItem, StorageLargerThanMemoryReadsBackWhole) {
    // Twenty blocks with strings, in an arena of three pages: every item and string must
    // come back as appended.
    StorageRun run(arena_for_pages(3));
    is_slot s{0, 0, 0};
    const int n = 20 * 370;
    for (int i = 0; i < n; ++i) {
        std::string t = std::string("s").append(std::to_string(i));
        if (i % 3 == 0)
            add_str(&s, "S", t.c_str());
        else
            add_int(&s, "I", static_cast<int16_t>(i));
    }
    add_end_item(&s);
    EXPECT_GT(vm_swap_writes(), 10u);
    vm_handle b = s.first;
    int pos = 1;
    uint8_t buf[IS_LOOKUP_BYTES];
    for (int i = 0; i < n; ++i, ++pos) {
        if (pos == IS_FORWARD_LINK) {
            b = forward_link(b);
            pos = 1;
        }
        is_item it = item_at(b, pos);
        if (i % 3 == 0) {
            ASSERT_EQ(it.type, T_STR) << i;
            vm_handle h;
            uint16_t off;
            is_string_ref(it, &h, &off);
            get_item_string(T_STR, h, off, buf);
            ASSERT_STREQ(reinterpret_cast<char*>(buf + 2),
                         std::string("s").append(std::to_string(i)).c_str());
        } else {
            ASSERT_EQ(val_i16(it.value), static_cast<int16_t>(i)) << i;
        }
    }
}

} // namespace

namespace {

// The bytes of a chain, item by item from its first block, a string item by its text: what
// an append leaves behind, whichever way it went.
std::string chain_bytes(const is_slot& s) {
    std::string out;
    for (vm_handle b = s.first; b;) {
        for (int i = 0; i < IS_ITEMS_PER_BLOCK; ++i) {
            is_item it = is_read_item(vm_address(b), i);
            const int kind = it.type < 0 ? -it.type : it.type;
            std::string value(reinterpret_cast<const char*>(it.value.b), sizeof it.value.b);
            if (kind == T_STR || kind == T_BSTR) {
                vm_handle h;
                uint16_t off;
                is_string_ref(it, &h, &off);
                uint8_t buf[IS_LOOKUP_BYTES];
                get_item_string(static_cast<int16_t>(kind), h, off, buf);
                value.assign(reinterpret_cast<const char*>(buf), counted_len(buf) + 2);
            }
            if (it.type == T_IS_BLK) value = "link";
            out.append(it.name, sizeof it.name);
            out.append(reinterpret_cast<const char*>(&it.type), 2);
            out += value;
        }
        b = forward_link(b);
    }
    return out;
}

enum class append_way { by_name, by_key, unremembered, full };

// Random appends (names of 0 to 14 characters, every field code with either sign, group
// markers, end items now and then, across blocks) to two storages, one of them now and then
// through a copy of its descriptor, with next_record lookups in either now and then so that
// their slots remember; appended the way given. Gives both chains and, after every append,
// which slots remember: an append forgets only for its own chain, and the inline append
// to a chain no slot remembers writes what the full path writes.
std::string random_appends(uint32_t seed, append_way way) {
    StorageRun run;
    uint32_t r = seed;
    auto next = [&r](uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 8) % n;
    };
    static const int16_t CODES[] = {T_FLOAT, T_DOUBLE, T_INT,     T_LONG, T_CHAR,
                                    T_STR,   T_BFLOAT, T_BDOUBLE, T_BINT, T_BLONG,
                                    T_BSTR,  T_SGROUP, T_EGROUP};
    static const uint8_t counted[] = {3, 0, 'a', 0, 'c'};
    is_slot* slots[] = {&is_slots[0], &is_slots[1]};
    std::string remembered;
    for (int i = 0; i < 3000; ++i) {
        std::string name(next(15), 'n');
        for (char& c : name)
            c = "nNmM_"[next(5)];
        int16_t code = CODES[next(13)];
        if (next(8) == 0 && code < T_SGROUP) code = static_cast<int16_t>(-code);
        if (next(200) == 0) code = T_IS_END;
        is_value v{};
        for (uint8_t& b : v.b)
            b = static_cast<uint8_t>(next(256));
        const int kind = code < 0 ? -code : code;
        if (kind == T_STR) set_ptr(v, name.c_str());
        if (kind == T_BSTR) set_ptr(v, counted);
        is_slot* s = slots[next(3) == 0];
        is_slot copy = *s;
        const bool through_copy = s->first && next(4) == 0;
        is_slot* d = through_copy ? &copy : s;
        switch (way) {
        case append_way::by_name: is_add_item(name.c_str(), code, v, d); break;
        case append_way::by_key: is_add_item(is_key_of(name.c_str()), code, v, d); break;
        case append_way::unremembered:
            // The inline append whatever other slots remember, where no slot remembers the
            // chain appended to.
            if (is_no_record_kept_for(d))
                is_add_item_full(name.c_str(), code, v, d);
            else
                is_add_item_unremembered(is_key_of(name.c_str()), code, v, d);
            break;
        case append_way::full: is_add_item_full(name.c_str(), code, v, d); break;
        }
        if (through_copy) *s = copy;
        remembered += static_cast<char>('0' + is_no_record_bits);
        if (next(25) == 0) {
            // A lookup that finds nothing from here on: the slot remembers until the next
            // append to its chain.
            is_slot* l = slots[next(2)];
            if (!l->first) continue;
            is_slot cursor = *l;
            char none[1] = {0};
            int16_t type;
            is_value value;
            get_item(lookup_mode::next_record, l, "NOPE", none, &type, &value);
            *l = cursor;
        }
    }
    return chain_bytes(*slots[0]) + "@" + std::to_string(slots[0]->index) + "\n" +
           chain_bytes(*slots[1]) + "@" + std::to_string(slots[1]->index) + "\n" + remembered;
}

} // namespace

TEST(IsAddItem, TheInlineAppendWritesWhatTheFullPathWrites) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const std::string full = random_appends(seed, append_way::full);
        EXPECT_EQ(random_appends(seed, append_way::by_name), full) << "seed " << seed;
        EXPECT_EQ(random_appends(seed, append_way::by_key), full) << "seed " << seed;
        EXPECT_EQ(random_appends(seed, append_way::unremembered), full) << "seed " << seed;
    }
}
