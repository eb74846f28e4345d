// The store's swap slots are bounded by its pages: whatever pages go out and come back,
// changed or only read, the page table never needs more entries than there are pages, so
// the page after the last header ends the run with the page header message and the page
// table's own limit is never the one that is met. A build whose pool holds more than a
// thousand pages makes a thousand of them and uses up the other headers without pages.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockstore/vm.h"
#include "blockstore/vm_internal.h"
#include "store_support.h"

namespace {

uint8_t fill_of(int page, int round) {
    return static_cast<uint8_t>(page * 7 + round * 31 + 1);
}

constexpr int PAGES = VM_PAGE_HEADERS < 1000 ? VM_PAGE_HEADERS : 1000;

TEST(StoreLimits, SwapSlotsNeverOutnumberPages) {
    StoreRun run(arena_for_pages(2));
    std::vector<vm_handle> blocks;
    for (int i = 0; i < PAGES; ++i) {
        vm_handle h = vm_alloc(VM_MAX_BLOCK); // a page of its own
        ASSERT_NE(h, 0u);
        std::memset(vm_address(h), fill_of(i, 0), VM_MAX_BLOCK);
        vm_mark_changed(h);
        blocks.push_back(h);
        ASSERT_LE(vm_swap_slots(), vm_page_count());
    }
    ASSERT_EQ(vm_page_count(), PAGES);

    // Rounds of page-ins in changing orders, some pages changed (their slots given back
    // and written anew), the others only read (their slots kept).
    std::vector<uint8_t> want(PAGES);
    for (int i = 0; i < PAGES; ++i)
        want[i] = fill_of(i, 0);
    for (int round = 1; round <= 3; ++round) {
        for (int k = 0; k < PAGES; ++k) {
            int i = (k * 389 + round * 101) % PAGES; // every page once a round
            uint8_t* p = vm_address(blocks[i]);
            ASSERT_EQ(p[0], want[i]) << "page " << i << " round " << round;
            ASSERT_EQ(p[VM_MAX_BLOCK - 1], want[i]) << "page " << i << " round " << round;
            if ((i + round) % 3 == 0) {
                want[i] = fill_of(i, round);
                std::memset(p, want[i], VM_MAX_BLOCK);
                vm_mark_changed(blocks[i]);
            }
            ASSERT_LE(vm_swap_slots(), PAGES);
        }
    }
    // A last round that only reads: afterwards every page, in memory or not, holds a
    // copy in its own slot, and the page table is full to its last entry but no further.
    for (int i = 0; i < PAGES; ++i)
        ASSERT_EQ(vm_address(blocks[i])[1], want[i]) << "page " << i;
    for (int i = 0; i < PAGES; ++i)
        ASSERT_EQ(vm_address(blocks[i])[2], want[i]) << "page " << i;
    EXPECT_EQ(vm_swap_slots(), PAGES);

    vm_skip_pages(VM_PAGE_HEADERS - PAGES);
    run.output();
    try {
        vm_alloc(VM_MAX_BLOCK);
        ADD_FAILURE() << "a page after the last header was made";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "\n*** ERROR - out of page headers");
    }
}

} // namespace
