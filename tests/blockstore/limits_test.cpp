// The store's swap slots are bounded by its pages: whatever pages go out and come back,
// changed or only read, the page table never needs more entries than there are pages, so
// the 1001st page ends the run with the page header message and the page table's own
// limit is never the one that is met.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockstore/vm.h"
#include "test_support.h"

namespace {

uint8_t fill_of(int page, int round) {
    return static_cast<uint8_t>(page * 7 + round * 31 + 1);
}

TEST(StoreLimits, SwapSlotsNeverOutnumberPages) {
    TestRun run(arena_for_pages(2));
    std::vector<vm_handle> blocks;
    for (int i = 0; i < VM_PAGE_HEADERS; ++i) {
        vm_handle h = vm_alloc(VM_MAX_BLOCK); // a page of its own
        ASSERT_NE(h, 0u);
        std::memset(vm_address(h), fill_of(i, 0), VM_MAX_BLOCK);
        vm_mark_changed(h);
        blocks.push_back(h);
        ASSERT_LE(vm_swap_slots(), vm_page_count());
    }
    ASSERT_EQ(vm_page_count(), VM_PAGE_HEADERS);

    // Rounds of page-ins in changing orders, some pages changed (their slots given back
    // and written anew), the others only read (their slots kept).
    std::vector<uint8_t> want(VM_PAGE_HEADERS);
    for (int i = 0; i < VM_PAGE_HEADERS; ++i)
        want[i] = fill_of(i, 0);
    for (int round = 1; round <= 3; ++round) {
        for (int k = 0; k < VM_PAGE_HEADERS; ++k) {
            int i = (k * 389 + round * 101) % VM_PAGE_HEADERS; // every page once a round
            uint8_t* p = vm_address(blocks[i]);
            ASSERT_EQ(p[0], want[i]) << "page " << i << " round " << round;
            ASSERT_EQ(p[VM_MAX_BLOCK - 1], want[i]) << "page " << i << " round " << round;
            if ((i + round) % 3 == 0) {
                want[i] = fill_of(i, round);
                std::memset(p, want[i], VM_MAX_BLOCK);
                vm_mark_changed(blocks[i]);
            }
            ASSERT_LE(vm_swap_slots(), VM_PAGE_HEADERS);
        }
    }
    // A last round that only reads: afterwards every page, in memory or not, holds a
    // copy in its own slot, and the page table is full to its last entry but no further.
    for (int i = 0; i < VM_PAGE_HEADERS; ++i)
        ASSERT_EQ(vm_address(blocks[i])[1], want[i]) << "page " << i;
    for (int i = 0; i < VM_PAGE_HEADERS; ++i)
        ASSERT_EQ(vm_address(blocks[i])[2], want[i]) << "page " << i;
    EXPECT_EQ(vm_swap_slots(), VM_PAGE_TABLE_ENTRIES);

    run.output();
    try {
        vm_alloc(VM_MAX_BLOCK);
        ADD_FAILURE() << "a 1001st page was made";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "\n*** ERROR - out of page headers");
    }
}

} // namespace
