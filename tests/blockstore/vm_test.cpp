// The block store without paging: sizes, page choice, first fit, splitting, freeing,
// block pointer reuse, listings and the pool limits.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blockstore/vm.h"
#include "blockstore/vm_internal.h"
#include "platform/memory.h"
#include "store_support.h"

namespace {

uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The chunk header in front of a block's data: its size and (when free) its link.
uint16_t chunk_size_of(vm_handle h) {
    return rd16(vm_address(h) - 4);
}

vm_page_view page(vm_page_no n) {
    vm_page_view v{};
    EXPECT_TRUE(vm_page_info(n, &v));
    return v;
}

vm_page_no page_of(vm_handle h) {
    vm_page_no p;
    uint16_t o;
    vm_block_info(h, &p, &o);
    return p;
}

uint16_t offset_of(vm_handle h) {
    vm_page_no p;
    uint16_t o;
    vm_block_info(h, &p, &o);
    return o;
}

// One request on a new page: what the page's free list holds afterwards.
struct SizeCase {
    uint32_t nbytes;
    uint16_t granted;      // size field of the chunk
    uint16_t free_total;   // free bytes left on the page
    uint16_t largest_free; // largest free chunk
    const char* why;
};

TEST(VmAlloc, OneRequestOnANewPage) {
    const SizeCase cases[] = {
        {8188, 8188, 0, 0, "the largest block takes the page's only chunk"},
        {8184, 8188, 0, 0, "an item block: 4 bytes left are not split off"},
        {8176, 8188, 0, 0, "12 bytes left: not split, the whole chunk is taken"},
        {8175, 8175, 9, 9, "13 bytes left: split, a free chunk of 9 data bytes remains"},
        {1, 1, 8183, 8183, "smallest request"},
    };
    for (const SizeCase& c : cases) {
        StoreRun run;
        vm_handle h = vm_alloc(c.nbytes);
        ASSERT_NE(h, 0u) << c.why;
        EXPECT_EQ(page_of(h), 0) << c.why;
        EXPECT_EQ(offset_of(h), 0) << c.why;
        EXPECT_EQ(chunk_size_of(h), c.granted) << c.why;
        vm_page_view v = page(0);
        EXPECT_EQ(v.free_total, c.free_total) << c.why;
        EXPECT_EQ(v.largest_free, c.largest_free) << c.why;
        if (c.free_total) {
            EXPECT_EQ(v.first_free, c.nbytes + 4) << c.why;
        }
        EXPECT_EQ(vm_page_count(), 1) << c.why;
    }
}

TEST(VmAlloc, BadSizesPrintTheMessageAndGiveNull) {
    for (uint32_t n : {0u, 8189u, 65535u, 65536u}) {
        StoreRun run;
        EXPECT_EQ(vm_alloc(n), 0u) << n;
        EXPECT_EQ(run.output(), "\n*** ERROR - invalid # of bytes requested. vm_alloc") << n;
        EXPECT_EQ(vm_page_count(), 0) << "no page is made for a bad size";
    }
}

TEST(VmAlloc, ServesFromThePageNearestTheHead) {
    StoreRun run;
    vm_handle a = vm_alloc(4000); // page 0
    vm_handle b = vm_alloc(5000); // does not fit page 0: page 1, now at the head
    vm_handle c = vm_alloc(100);  // fits both; page 1 is nearer the head
    vm_handle d = vm_alloc(3500); // page 1 is too full now: page 0
    EXPECT_EQ(page_of(a), 0);
    EXPECT_EQ(page_of(b), 1);
    EXPECT_EQ(page_of(c), 1);
    EXPECT_EQ(page_of(d), 0);
    EXPECT_EQ(offset_of(c), 5004);
    EXPECT_EQ(offset_of(d), 4004);
    vm_page_no order[4];
    ASSERT_EQ(vm_page_order(order, 4), 2);
    EXPECT_EQ(order[0], 1) << "using a page does not move it";
    EXPECT_EQ(order[1], 0);
}

TEST(VmFree, FreedChunksAreNotMergedAndFirstFitTakesTheLowest) {
    StoreRun run;
    vm_handle a = vm_alloc(100);
    vm_handle b = vm_alloc(100);
    vm_handle c = vm_alloc(100);
    ASSERT_EQ(offset_of(a), 0);
    ASSERT_EQ(offset_of(b), 104);
    ASSERT_EQ(offset_of(c), 208);
    vm_free(b); // freed out of order: the list stays in ascending order
    vm_free(a);
    vm_page_view v = page(0);
    EXPECT_EQ(v.first_free, 0);
    EXPECT_EQ(v.free_total, 100 + 100 + 8188 - 312);
    EXPECT_EQ(v.largest_free, 8188 - 312);
    // a and b lie side by side, but 150 fits neither: it comes from the rest of the page.
    vm_handle big = vm_alloc(150);
    EXPECT_EQ(offset_of(big), 312);
    // 60 fits the first free chunk (a's); 100 - 60 = 40 > 12, so it is split.
    vm_handle small = vm_alloc(60);
    EXPECT_EQ(offset_of(small), 0);
    EXPECT_EQ(chunk_size_of(small), 60);
    // The split rest (36 bytes at 64) comes before b's chunk in the list.
    vm_handle rest = vm_alloc(30);
    EXPECT_EQ(offset_of(rest), 64);
    EXPECT_EQ(chunk_size_of(rest), 36) << "6 bytes over: taken whole";
    vm_handle again_b = vm_alloc(100);
    EXPECT_EQ(offset_of(again_b), 104);
    (void)c;
}

TEST(VmFree, FreeingIntoEveryPlaceOfTheList) {
    // Frees at the front, in the middle, behind the last free chunk and into an empty
    // list; after each the page's counts must agree with its chunks.
    StoreRun run;
    std::vector<vm_handle> h;
    for (int i = 0; i < 4; ++i)
        h.push_back(vm_alloc(2044)); // 4 x 2048 = the whole page
    EXPECT_EQ(page(0).free_total, 0) << "the page is full";
    vm_free(h[2]); // into an empty list
    EXPECT_EQ(page(0).first_free, 2 * 2048);
    vm_free(h[3]); // behind the last free chunk
    vm_free(h[0]); // in front of the first
    vm_free(h[1]); // between two
    vm_page_view v = page(0);
    EXPECT_EQ(v.first_free, 0);
    EXPECT_EQ(v.free_total, 4 * 2044);
    EXPECT_EQ(v.largest_free, 2044) << "neighbours are never merged";
    // The four chunks come back in ascending order of offset.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(offset_of(vm_alloc(2044)), i * 2048);
    EXPECT_EQ(vm_page_count(), 1);
}

TEST(VmFree, BlockPointersAreReusedInListOrder) {
    StoreRun run;
    vm_handle h[5];
    for (auto& x : h)
        x = vm_alloc(10);
    vm_free(h[3]);
    EXPECT_EQ(vm_alloc(10), h[3]) << "the entry just freed";
    vm_free(h[4]);
    vm_free(h[1]);
    EXPECT_EQ(vm_alloc(10), h[1]) << "the first free entry in list order";
    EXPECT_EQ(vm_alloc(10), h[4]);
    vm_handle fresh = vm_alloc(10);
    for (auto x : h)
        EXPECT_NE(fresh, x) << "a new entry once none is free";
}

TEST(VmFree, AFullStoreGivesBackTheFreedChunk) {
    StoreRun run;
    vm_handle h[3];
    for (auto& x : h)
        x = vm_alloc(8188);
    const int16_t p1 = page_of(h[1]);
    vm_free(h[1]);
    vm_handle again = vm_alloc(8188);
    EXPECT_EQ(again, h[1]);
    EXPECT_EQ(page_of(again), p1);
    EXPECT_EQ(vm_page_count(), 3) << "no new page";
}

TEST(VmAlloc, ContentsAreNotCleared) {
    StoreRun run;
    vm_handle a = vm_alloc(50);
    std::memset(vm_address(a), 0x5A, 50);
    vm_mark_changed(a);
    vm_free(a);
    vm_handle b = vm_alloc(50);
    const uint8_t* p = vm_address(b);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[49], 0x5A);
}

TEST(VmAddress, FreedHandleIsFatalWithBothListings) {
    for (bool by_free : {false, true}) {
        StoreRun run;
        vm_handle a = vm_alloc(16);
        vm_handle b = vm_alloc(16);
        vm_free(a);
        run.output();
        std::string text;
        try {
            if (by_free)
                vm_free(a);
            else
                vm_address(a);
        } catch (const FatalError& e) {
            text = e.what();
        }
        EXPECT_EQ(text, "\n*** ERROR - page -1 not found"
                        "\npage_num 0  MEMORY"
                        "\n\n0 DISK   1 MEMORY   1 total\n"
                        "\nblock pointer index: ffffffff"
                        "\nblock pointer index: 14")
            << (by_free ? "vm_free" : "vm_address");
        (void)b;
    }
}

TEST(VmList, PagesShowDiskAndMemoryFlags) {
    StoreRun run(arena_for_pages(2));
    vm_handle h[3];
    for (auto& x : h)
        x = vm_alloc(8188); // the third pages out page 0
    vm_address(h[0]);       // back in (with a valid copy), page 1 out
    run.output();
    vm_list_pages();
    EXPECT_EQ(run.output(), "\npage_num 0  DISK  MEMORY"
                            "\npage_num 2  MEMORY"
                            "\npage_num 1  DISK"
                            "\n\n2 DISK   2 MEMORY   3 total\n");
}

TEST(VmPools, ThePageAfterTheLastHeaderIsFatal) {
    // A thousand pages are made; a larger pool's other headers are used up without pages.
    const int pages = VM_PAGE_HEADERS < 1000 ? VM_PAGE_HEADERS : 1000;
    StoreRun run(arena_for_pages(pages));
    for (int i = 0; i < pages - 1; ++i)
        ASSERT_NE(vm_alloc(8188), 0u);
    vm_skip_pages(VM_PAGE_HEADERS - pages);
    ASSERT_NE(vm_alloc(8188), 0u) << "the last header";
    EXPECT_EQ(vm_page_count(), VM_PAGE_HEADERS);
    EXPECT_FATAL(vm_alloc(8188), "\n*** ERROR - out of page headers");
}

TEST(VmPools, TheBlockPointerAfterTheLastIsFatal) {
    StoreRun run;
    for (int i = 0; i < VM_BLOCK_POINTERS; ++i)
        ASSERT_NE(vm_alloc(1), 0u);
    EXPECT_FATAL(vm_alloc(1), "\n*** ERROR - out of block pointers\n");
}

TEST(VmPools, AFreedEntryAvoidsTheLimit) {
    StoreRun run;
    vm_handle h = 0;
    for (int i = 0; i < VM_BLOCK_POINTERS; ++i)
        h = vm_alloc(1);
    vm_free(h);
    EXPECT_EQ(vm_alloc(1), h);
}

TEST(VmPools, ArenaTooSmallForThePoolsIsFatal) {
    const unsigned headers = (sizeof(vm_page_header) * VM_PAGE_HEADERS + 15) / 16;
    const unsigned table = (sizeof(vm_page_table_entry) * VM_PAGE_TABLE_ENTRIES + 15) / 16;
    struct Case {
        unsigned paragraphs;
        const char* msg;
    } cases[] = {
        {headers - 1, "\n*** ERROR - unable to allocate page header space"},
        {headers + table - 1, "\n*** ERROR - unable to allocate page table space"},
        {arena_for_pages(0) - 1, "\n*** ERROR - unable to allocate block pointer space"},
    };
    for (const Case& c : cases) {
        StoreRun run(c.paragraphs, false);
        EXPECT_FATAL(vm_open(run.dir().c_str()), c.msg);
    }
}

TEST(VmClose, GivesBackAllMemory) {
    StoreRun run(arena_for_pages(2), false);
    vm_open(run.dir().c_str());
    for (int i = 0; i < 5; ++i)
        vm_alloc(8000); // pages beyond memory: some are paged out
    EXPECT_EQ(mem_used_paragraphs(), mem_total_paragraphs());
    vm_close();
    EXPECT_EQ(mem_used_paragraphs(), 0u);
}

} // namespace
