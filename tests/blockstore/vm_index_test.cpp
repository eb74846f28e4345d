// The store's indexes: each gives the answer of the walk it replaces. First the two index
// structures against plain models, then the whole store on long random workloads, where
// before every operation the choices the store would make (the page a request is served
// from, the block pointer taken, the page evicted, the swap slot written) are compared with
// walks of the lists as the design defines them.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "blockstore/vm.h"
#include "blockstore/vm_index.h"
#include "blockstore/vm_internal.h"
#include "store_support.h"

namespace {

// ---- the index structures ----

TEST(VmFreeSet, FirstFreeAsAPlainScanFindsIt) {
    for (uint32_t capacity : {1u, 63u, 64u, 65u, 4096u, 4097u, 300000u}) {
        SCOPED_TRACE(capacity);
        vm_free_set s;
        vm_free_set_open(&s, capacity);
        std::set<uint32_t> model;
        std::mt19937 rnd(capacity);
        EXPECT_EQ(vm_free_set_first(&s), -1);
        for (int step = 0; step < 20000; ++step) {
            // Mostly near the low end, so that the first free entry moves about.
            uint32_t e = rnd() % 4 ? rnd() % std::min<uint32_t>(capacity, 200) : rnd() % capacity;
            bool free = rnd() % 2;
            vm_free_set_mark(&s, e, free);
            if (free)
                model.insert(e);
            else
                model.erase(e);
            ASSERT_EQ(vm_free_set_first(&s), model.empty() ? -1 : int64_t(*model.begin()))
                << "step " << step;
        }
        for (uint32_t e : model)
            vm_free_set_mark(&s, e, false);
        EXPECT_EQ(vm_free_set_first(&s), -1);
        vm_free_set_mark(&s, capacity - 1, true);
        EXPECT_EQ(vm_free_set_first(&s), int64_t(capacity - 1)) << "the last entry";
        vm_free_set_close(&s);
    }
}

TEST(VmRoomIndex, TheHighestPlaceWithRoomAsAWalkFromTheHeadFindsIt) {
    // The model: the list from the head, each page with its room.
    struct Entry {
        int32_t page;
        uint16_t room;
    };
    vm_room_index x;
    std::vector<Entry> list; // head first
    std::vector<bool> in_list;
    std::mt19937 rnd(7);
    int32_t pages = 0;
    for (int step = 0; step < 200000; ++step) {
        const unsigned op = rnd() % 10;
        if (op == 0 || list.empty()) { // a new page at the head
            uint16_t room = static_cast<uint16_t>(rnd() % 8189);
            vm_room_index_push_head(&x, pages, room);
            list.insert(list.begin(), {pages, room});
            in_list.push_back(true);
            ++pages;
        } else if (op < 5) { // a page moves to the head, as a page-in does
            size_t k = rnd() % list.size();
            Entry e = list[k];
            list.erase(list.begin() + static_cast<long>(k));
            vm_room_index_remove(&x, e.page);
            vm_room_index_push_head(&x, e.page, e.room);
            list.insert(list.begin(), e);
        } else { // a page's room changes
            Entry& e = list[rnd() % list.size()];
            e.room = static_cast<uint16_t>(rnd() % 3 ? rnd() % 40 : rnd() % 8189);
            vm_room_index_update(&x, e.page, e.room);
        }
        const uint32_t want = rnd() % 3 ? 1 + rnd() % 60 : 1 + rnd() % 8188;
        int32_t walk = -1;
        for (const Entry& e : list)
            if (e.room >= want) {
                walk = e.page;
                break;
            }
        ASSERT_EQ(vm_room_index_find(&x, want), walk) << "step " << step << ", " << want;
        if (pages >= 3000 && op == 0) { // keep the list short enough to walk
            vm_room_index_close(&x);
            list.clear();
            pages = 0;
        }
    }
    vm_room_index_close(&x);
}

// ---- the store's choices against walks of its lists ----

vm_page_no walk_for_room(uint32_t nbytes) {
    for (vm_page_no i = vm.head; i >= 0; i = vm.pages[i].older)
        if (vm.pages[i].largest_free >= nbytes) return i;
    return -1;
}

int32_t walk_for_block_pointer() {
    for (int32_t i = 0; i < vm.bp_count; ++i)
        if (vm.bps[i].offset == 0xFFFF && vm.bps[i].page == -1) return i;
    return vm.bp_count;
}

vm_page_no walk_for_victim() {
    for (vm_page_no i = vm.tail; i >= 0; i = vm.pages[i].newer)
        if (vm.pages[i].flags & VM_RESIDENT) return i;
    return -1;
}

int32_t walk_for_page_table_entry() {
    for (int32_t i = 0; i < vm.pt_count; ++i)
        if (vm.pts[i].owner < 0) return i;
    return vm.pt_count;
}

struct Block {
    vm_handle h;
    uint32_t size;
    uint8_t tag;
};

void fill(const Block& b) {
    std::memset(vm_address(b.h), b.tag, b.size);
    vm_mark_changed(b.h);
}

bool holds(const Block& b) {
    const uint8_t* p = vm_address(b.h);
    return p[0] == b.tag && p[b.size / 2] == b.tag && p[b.size - 1] == b.tag;
}

// Sizes the store meets (whole pages, string pool blocks, small records) and some others;
// a freed chunk is never merged, so sizes from a few kinds keep the pages reusable and the
// store within its pool over a long run.
uint32_t request(std::mt19937& rnd) {
    switch (rnd() % 8) {
    case 0: return 8184;              // item blocks
    case 1: return 1000;              // string pool blocks
    case 2: return 4090;              // two to a page
    case 3: return 8188 - rnd() % 13; // a whole chunk, not split
    case 4: return 1 + rnd() % 2000;  // anything smaller
    default: return 1 + rnd() % 120;  // definition records and the like
    }
}

// One store, steps operations long: freed chunks are never merged, so the pages it makes
// grow with its length (some 400 for 8000 steps).
void random_workload(unsigned arena_pages, unsigned seed, int steps) {
    SCOPED_TRACE(testing::Message() << arena_pages << " pages in memory, seed " << seed);
    StoreRun run(arena_for_pages(static_cast<int>(arena_pages)));
    std::mt19937 rnd(seed);
    std::vector<Block> live;
    for (int step = 0; step < steps; ++step) {
        const uint32_t n = request(rnd);
        ASSERT_EQ(vm_choose_page(n), walk_for_room(n)) << "step " << step << ", " << n << " bytes";
        ASSERT_EQ(vm_choose_block_pointer(), walk_for_block_pointer()) << "step " << step;
        ASSERT_EQ(vm_choose_victim(), walk_for_victim()) << "step " << step;
        ASSERT_EQ(vm_choose_page_table_entry(), walk_for_page_table_entry()) << "step " << step;
        const unsigned op = rnd() % 20;
        // Allocate while the store is small, free more as it grows: the pages stay well
        // within the pool.
        const bool grow = live.size() < 100 || (live.size() < 300 && op < 9);
        if (grow && op < 12) {
            Block b{vm_alloc(n), n, static_cast<uint8_t>(rnd())};
            ASSERT_NE(b.h, 0u);
            fill(b);
            live.push_back(b);
        } else if (!live.empty() && op < 15) {
            size_t k = rnd() % live.size();
            ASSERT_TRUE(holds(live[k])) << "step " << step;
            vm_free(live[k].h);
            live[k] = live.back();
            live.pop_back();
        } else if (!live.empty() && op < 19) {
            Block& b = live[rnd() % live.size()];
            ASSERT_TRUE(holds(b)) << "step " << step; // may page in, only read
        } else if (!live.empty()) {
            Block& b = live[rnd() % live.size()];
            b.tag = static_cast<uint8_t>(b.tag + 1);
            fill(b); // changed: its swap copy is dropped
        }
    }
    for (const Block& b : live)
        ASSERT_TRUE(holds(b));
    EXPECT_LT(vm_page_count(), VM_PAGE_HEADERS);
}

TEST(VmChoices, IndexedChoicesAreThoseOfTheWalks) {
    // Memory for 1, 3 and 16 pages (pages move in and out all the time) and for all of
    // them (nothing pages).
    for (unsigned seed = 1; seed <= 4; ++seed) {
        random_workload(1, seed, 8000);
        random_workload(3, seed, 8000);
        random_workload(16, seed, 8000);
        random_workload(1000, seed, 8000);
    }
}

} // namespace
