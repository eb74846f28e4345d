// Paging: eviction order, swap slots and their reuse, page states, the stale-address rule,
// the swap file's name, place and lifetime, and failed or tampered transfers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

#include "blockstore/vm.h"
#include "blockstore/vm_internal.h"
#include "platform/platform.h"
#include "platform/swapfile.h"
#include "store_support.h"

namespace {

vm_page_view page(vm_page_no n) {
    vm_page_view v{};
    EXPECT_TRUE(vm_page_info(n, &v));
    return v;
}

std::vector<vm_page_no> order() {
    static vm_page_no buf[VM_PAGE_HEADERS];
    int n = vm_page_order(buf, VM_PAGE_HEADERS);
    return std::vector<vm_page_no>(buf, buf + n);
}

// A whole page: one block of 8188 bytes, filled with its tag.
vm_handle page_block(uint8_t tag) {
    vm_handle h = vm_alloc(8188);
    std::memset(vm_address(h), tag, 8188);
    vm_mark_changed(h);
    return h;
}

bool holds(vm_handle h, uint8_t tag) {
    const uint8_t* p = vm_address(h);
    for (int i = 0; i < 8188; ++i)
        if (p[i] != tag) return false;
    return true;
}

using Pages = std::vector<vm_page_no>;

TEST(VmPaging, TheResidentPageNearestTheTailGoesOut) {
    StoreRun run(arena_for_pages(2));
    vm_handle h0 = page_block(0xA0);
    vm_handle h1 = page_block(0xA1);
    EXPECT_EQ(vm_swap_writes(), 0u) << "memory still had room";
    vm_handle h2 = page_block(0xA2); // memory is full: page 0 goes out to slot 0
    EXPECT_EQ(page(0).flags, VM_SWAP_VALID);
    EXPECT_EQ(page(0).swap_slot, 0);
    vm_handle h3 = page_block(0xA3); // then page 1, to slot 1
    EXPECT_EQ(page(1).flags, VM_SWAP_VALID);
    EXPECT_EQ(page(1).swap_slot, 1);
    EXPECT_EQ(order(), (Pages{3, 2, 1, 0}));

    // Paging page 0 in evicts page 2 (resident longest ago) and moves page 0 to the head.
    EXPECT_TRUE(holds(h0, 0xA0));
    EXPECT_EQ(order(), (Pages{0, 3, 2, 1}));
    EXPECT_EQ(page(2).flags, VM_SWAP_VALID);
    EXPECT_EQ(page(0).flags, VM_RESIDENT | VM_SWAP_VALID);
    // Using page 3 does not make it younger: it goes next, although just used.
    EXPECT_TRUE(holds(h3, 0xA3));
    EXPECT_TRUE(holds(h1, 0xA1));
    EXPECT_EQ(page(3).flags, VM_SWAP_VALID);
    EXPECT_EQ(order(), (Pages{1, 0, 3, 2}));
    EXPECT_TRUE(holds(h2, 0xA2)); // page 0 goes out, though it was used since
    EXPECT_EQ(page(0).flags, VM_SWAP_VALID);
    EXPECT_EQ(vm_swap_reads(), 3u);
}

TEST(VmPaging, APageOnlyReadIsNotWrittenAgain) {
    StoreRun run(arena_for_pages(1));
    vm_handle h0 = page_block(0xB0);
    vm_handle h1 = page_block(0xB1); // page 0 out: slot 0
    ASSERT_EQ(vm_swap_writes(), 1u);
    EXPECT_TRUE(holds(h0, 0xB0)); // page 1 out: slot 1
    ASSERT_EQ(vm_swap_writes(), 2u);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(holds(h1, 0xB1));
        EXPECT_TRUE(holds(h0, 0xB0));
    }
    EXPECT_EQ(vm_swap_writes(), 2u) << "pages only read keep their copies";
    EXPECT_EQ(page(0).swap_slot, 0) << "and their slots";
    EXPECT_EQ(page(1).swap_slot, 1);
    EXPECT_EQ(vm_swap_slots(), 2);
}

TEST(VmPaging, EveryChangeGivesTheSlotBackAtOnce) {
    // A page with a valid copy loses it on vm_mark_changed, vm_free and an allocation on it.
    enum Change { MARK, FREE, ALLOC };
    for (Change change : {MARK, FREE, ALLOC}) {
        StoreRun run(arena_for_pages(1));
        vm_handle a = vm_alloc(100); // page 0
        vm_handle b = vm_alloc(100);
        vm_handle c = page_block(0xC1); // page 1 sends page 0 to slot 0
        vm_address(a);                  // page 0 back, page 1 to slot 1
        ASSERT_EQ(page(0).flags, VM_RESIDENT | VM_SWAP_VALID);
        ASSERT_EQ(page(0).swap_slot, 0);
        if (change == MARK) vm_mark_changed(a);
        if (change == FREE) vm_free(b);
        if (change == ALLOC) vm_alloc(100);
        EXPECT_EQ(page(0).flags, VM_RESIDENT) << change;
        EXPECT_EQ(page(0).swap_slot, -1) << change;
        // Page 1 comes back in: page 0 must be written, and takes slot 0, the first free.
        uint32_t writes = vm_swap_writes();
        EXPECT_TRUE(holds(c, 0xC1));
        EXPECT_EQ(vm_swap_writes(), writes + 1) << change;
        EXPECT_EQ(page(0).swap_slot, 0) << change;
        EXPECT_EQ(vm_swap_slots(), 2) << "the file did not grow";
    }
}

TEST(VmPaging, AddressToChangeIsAddressThenMarkChanged) {
    // The same steps taken both ways leave the same pages, copies, order and transfers: for
    // a page that is out, one resident with a copy, and one resident without.
    struct State {
        std::vector<vm_page_no> order;
        std::vector<int> flags, slots;
        uint32_t writes, reads;
        bool operator==(const State&) const = default;
    };
    auto run_with = [](bool at_once) {
        StoreRun run(arena_for_pages(2));
        vm_handle a = page_block(0xA1);
        vm_handle b = page_block(0xB1);
        vm_handle c = page_block(0xC1); // page 0 out
        vm_address(a);                  // page 0 back with its copy, page 1 out
        for (vm_handle h : {b, a, c, c}) {
            uint8_t* p;
            if (at_once) {
                p = vm_address_to_change(h);
            } else {
                p = vm_address(h);
                vm_mark_changed(h);
            }
            p[0] = 0x55;
        }
        State st;
        st.order = order();
        for (vm_page_no n = 0; n < vm_page_count(); ++n) {
            st.flags.push_back(page(n).flags);
            st.slots.push_back(page(n).swap_slot);
        }
        vm_address(a); // the change survives the next trip out and back
        vm_address(b);
        vm_address(c);
        EXPECT_EQ(vm_address(a)[0], 0x55);
        st.writes = vm_swap_writes();
        st.reads = vm_swap_reads();
        return st;
    };
    State plain = run_with(false), at_once = run_with(true);
    EXPECT_TRUE(plain == at_once);
    EXPECT_EQ(plain.order, at_once.order);
    EXPECT_EQ(plain.flags, at_once.flags);
    EXPECT_EQ(plain.writes, at_once.writes);
}

TEST(VmPaging, AChangeRecordedLateForAPageThatIsOutKeepsItsCopy) {
    // A writer that calls into the store between writing and vm_mark_changed: the page
    // went out with the change, and its swap copy is the only one left.
    StoreRun run(arena_for_pages(1));
    vm_handle h0 = page_block(0x30);
    vm_address(h0)[0] = 0x31;        // changed in memory...
    vm_handle h1 = page_block(0x40); // ...and written out with the change
    vm_mark_changed(h0);
    EXPECT_EQ(page(0).flags, VM_SWAP_VALID);
    EXPECT_EQ(vm_address(h0)[0], 0x31);
    EXPECT_TRUE(holds(h1, 0x40));
}

TEST(VmPaging, AWrittenPageTakesTheFirstFreeSlot) {
    StoreRun run(arena_for_pages(1));
    vm_handle h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = page_block(static_cast<uint8_t>(0xD0 + i));
    // Pages 0, 1, 2 hold slots 0, 1, 2; page 3 is resident.
    ASSERT_EQ(vm_swap_slots(), 3);
    EXPECT_TRUE(holds(h[2], 0xD2)); // page 3 out to slot 3
    vm_mark_changed(h[2]);          // slot 2 free again
    EXPECT_TRUE(holds(h[1], 0xD1)); // page 2 written: slot 2, the first free one
    EXPECT_EQ(page(2).swap_slot, 2);
    vm_mark_changed(h[1]);          // slot 1 free
    EXPECT_TRUE(holds(h[0], 0xD0)); // page 1 written to slot 1
    EXPECT_EQ(page(1).swap_slot, 1);
    EXPECT_EQ(vm_swap_slots(), 4);
    struct stat st;
    ASSERT_EQ(fstat(vm_swap_fd(), &st), 0);
    EXPECT_EQ(st.st_size, 4 * 8192) << "whole pages, no holes";
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(holds(h[i], static_cast<uint8_t>(0xD0 + i)));
}

TEST(VmPaging, AnAddressTakenBeforeAPageInMayShowAnotherPage) {
    StoreRun run(arena_for_pages(2));
    vm_handle h0 = page_block(0xE0);
    vm_handle h1 = page_block(0xE1);
    page_block(0xE2); // page 0 out; pages 1 and 2 resident, page 1 the older
    const uint8_t* a1 = vm_address(h1);
    ASSERT_EQ(a1[0], 0xE1);
    const uint8_t* a0 = vm_address(h0); // page 1 goes out and lends its memory to page 0
    EXPECT_EQ(a0, a1);
    EXPECT_EQ(a1[0], 0xE0) << "the old address now shows page 0's bytes";
    EXPECT_TRUE(holds(h1, 0xE1)) << "taken again, the address is right";
}

TEST(VmPaging, ANewPageInLentMemoryIsCleared) {
    StoreRun run(arena_for_pages(1));
    vm_handle h0 = page_block(0x77);
    vm_handle h1 = vm_alloc(8188); // takes page 0's memory
    EXPECT_TRUE(holds(h1, 0x00)) << "a new page's bytes are zero";
    EXPECT_TRUE(holds(h0, 0x77)) << "and page 0 comes back whole";
}

TEST(VmPaging, NoMemoryForAnyPageIsFatal) {
    StoreRun run(arena_for_pages(0));
    EXPECT_FATAL(vm_alloc(10), "\n*** ERROR - no page found to page out");
}

TEST(VmPaging, ManyBlocksKeepTheirBytesThroughPaging) {
    // Blocks of many sizes spread over far more pages than memory holds, freed and
    // reallocated on the way; every block must read back what was written into it.
    StoreRun run(arena_for_pages(3));
    std::map<vm_handle, std::pair<uint32_t, uint8_t>> live;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    auto fill = [](vm_handle h, uint32_t n, uint8_t tag) {
        uint8_t* p = vm_address(h);
        for (uint32_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(tag + i);
        vm_mark_changed(h);
    };
    auto good = [](vm_handle h, uint32_t n, uint8_t tag) {
        const uint8_t* p = vm_address(h);
        for (uint32_t i = 0; i < n; ++i)
            if (p[i] != static_cast<uint8_t>(tag + i)) return false;
        return true;
    };
    // Each call into the store evicts at most one page, and only the resident page nearest
    // the tail of the page list.
    auto resident = [] {
        std::vector<vm_page_no> r;
        for (vm_page_no n : order())
            if (page(n).flags & VM_RESIDENT) r.push_back(n);
        return r;
    };
    auto watched = [&](auto call) {
        std::vector<vm_page_no> before = resident();
        call();
        std::vector<vm_page_no> after = resident();
        int lost = 0;
        for (vm_page_no n : before)
            if (std::find(after.begin(), after.end(), n) == after.end()) {
                ++lost;
                EXPECT_EQ(n, before.back()) << "evicted a page that was not the oldest resident";
            }
        EXPECT_LE(lost, 1);
    };
    for (int step = 0; step < 3000; ++step) {
        uint32_t r = next();
        if (r % 4 == 0 && !live.empty()) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(next() % live.size()));
            watched(
                [&] { ASSERT_TRUE(good(it->first, it->second.first, it->second.second)) << step; });
            watched([&] { vm_free(it->first); });
            live.erase(it);
        } else if (r % 4 == 1 && !live.empty()) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(next() % live.size()));
            watched(
                [&] { ASSERT_TRUE(good(it->first, it->second.first, it->second.second)) << step; });
        } else {
            uint32_t n = r % 7 == 0 ? 8188 : 1 + next() % 1500;
            vm_handle h = 0;
            watched([&] { h = vm_alloc(n); });
            ASSERT_EQ(live.count(h), 0u);
            uint8_t tag = static_cast<uint8_t>(next());
            watched([&] { fill(h, n, tag); });
            live[h] = {n, tag};
        }
    }
    EXPECT_GT(vm_page_count(), 20);
    EXPECT_GT(vm_swap_reads(), 100u);
    for (auto& [h, v] : live)
        EXPECT_TRUE(good(h, v.first, v.second)) << h;
    for (vm_page_no n = 0; n < vm_page_count(); ++n) {
        vm_page_view v = page(n);
        EXPECT_LE(v.largest_free, v.free_total);
    }
}

// ---- pages written ahead ----

// What the store chose after a step: each page's state and slot, the page list, the counts
// of page transfers and slots; and the bytes of each page's swap copy.
struct Choices {
    std::vector<vm_page_no> order;
    std::vector<int> flags, slots;
    uint32_t writes = 0, reads = 0;
    int swap_slots = 0;
    bool operator==(const Choices&) const = default;
};

Choices choices() {
    Choices c;
    c.order = order();
    for (vm_page_no n = 0; n < vm_page_count(); ++n) {
        c.flags.push_back(page(n).flags);
        c.slots.push_back(page(n).swap_slot);
    }
    c.writes = vm_swap_writes();
    c.reads = vm_swap_reads();
    c.swap_slots = vm_swap_slots();
    return c;
}

std::vector<std::vector<uint8_t>> swap_copies() {
    std::vector<std::vector<uint8_t>> copies;
    for (vm_page_no n = 0; n < vm_page_count(); ++n) {
        std::vector<uint8_t> b;
        const int slot = page(n).swap_slot;
        if (slot >= 0) {
            b.resize(VM_PAGE_SIZE);
            EXPECT_EQ(pread(vm_swap_fd(), b.data(), VM_PAGE_SIZE, off_t{slot} * VM_PAGE_SIZE),
                      static_cast<ssize_t>(VM_PAGE_SIZE));
        }
        copies.push_back(b);
    }
    return copies;
}

// Sets vm_write_ahead for the scope.
struct WriteAhead {
    explicit WriteAhead(bool on) { vm_write_ahead = on; }
    ~WriteAhead() { vm_write_ahead = true; }
};

// A random run over the store: blocks made, filled, read, changed and freed, in long
// stretches of new pages and of reads in order (the pattern the writes ahead serve) and
// stretches of jumps; the choices after every step, the bytes read, and at the end the swap
// copies. Gives the pages whose eviction found their image written ahead.
struct Trace {
    std::vector<Choices> steps;
    std::vector<uint32_t> sums;
    std::vector<std::vector<uint8_t>> copies;
};

uint32_t random_run(bool ahead, int pages, uint32_t seed, Trace* t) {
    WriteAhead wa(ahead);
    StoreRun run(arena_for_pages(pages));
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    std::vector<std::pair<vm_handle, uint32_t>> live; // handle, bytes
    size_t cursor = 0;
    for (int step = 0; step < 1500; ++step) {
        const uint32_t stretch = (step / 100) % 3; // new pages, reads in order, jumps
        const uint32_t r = next() % 16;
        if (live.empty() || (stretch == 0 && r < 12) || r == 0) {
            const uint32_t n = r % 3 == 0 ? 8188 : 1 + next() % 3000;
            vm_handle h = vm_alloc(n);
            uint8_t* p = vm_address_to_change(h);
            for (uint32_t i = 0; i < n; i += 97)
                p[i] = static_cast<uint8_t>(next());
            live.emplace_back(h, n);
        } else {
            const size_t k = stretch == 1 ? cursor++ % live.size() : next() % live.size();
            const auto [h, n] = live[k];
            if (r < 9 || stretch == 1) {
                const uint8_t* p = vm_address(h);
                uint32_t sum = 0;
                for (uint32_t i = 0; i < n; i += 61)
                    sum = sum * 31 + p[i];
                t->sums.push_back(sum);
            } else if (r < 11) {
                vm_address(h)[next() % n] ^= 0x5A;
                vm_mark_changed(h);
            } else if (r < 13) {
                vm_address_to_change(h)[0] ^= 0x11;
            } else {
                vm_free(h);
                live.erase(live.begin() + static_cast<long>(k));
            }
        }
        t->steps.push_back(choices());
    }
    t->copies = swap_copies();
    return vm.ahead_used;
}

TEST(VmWriteAhead, WritingAheadChangesNoChoiceAndNoByte) {
    // Every run twice, with the images of the next victims written ahead and with each page
    // written alone: the same pages out and in, the same slots, the same bytes read back and
    // the same swap copies, at every step.
    uint32_t used = 0;
    for (int pages : {2, 5, 12, 40})
        for (uint32_t seed : {1u, 77u, 4242u}) {
            SCOPED_TRACE(testing::Message() << pages << " pages, seed " << seed);
            Trace with, without;
            used += random_run(true, pages, seed, &with);
            EXPECT_EQ(random_run(false, pages, seed, &without), 0u);
            ASSERT_EQ(with.steps.size(), without.steps.size());
            for (size_t i = 0; i < with.steps.size(); ++i)
                ASSERT_TRUE(with.steps[i] == without.steps[i]) << "step " << i;
            EXPECT_EQ(with.sums, without.sums);
            EXPECT_EQ(with.copies, without.copies);
        }
    EXPECT_GT(used, 500u) << "the runs use images written ahead";
}

TEST(VmWriteAhead, AChangeAfterTheImageWasWrittenIsWrittenInItsTurn) {
    // Pages written in order into a memory of eight pages: the next ones to go out have
    // their images written ahead. Each way of changing such a page takes its mark away, and
    // its eviction writes the changed image.
    enum Change { MARK, AT_ONCE, ALLOC, FREE };
    for (Change change : {MARK, AT_ONCE, ALLOC, FREE}) {
        SCOPED_TRACE(change);
        StoreRun run(arena_for_pages(8));
        std::vector<vm_handle> h;
        for (int i = 0; i < 30; ++i) {
            h.push_back(vm_alloc(4000)); // two blocks a page
            std::memset(vm_address_to_change(h.back()), i, 4000);
        }
        vm_page_no marked = -1;
        for (vm_page_no n = 0; n < vm_page_count() && marked < 0; ++n)
            if (vm.pages[n].flags & VM_WRITTEN_AHEAD) marked = n;
        ASSERT_GE(marked, 0) << "some page has its image written ahead";
        const vm_handle a = h[2 * static_cast<size_t>(marked)];
        const vm_handle b = h[2 * static_cast<size_t>(marked) + 1];
        vm_page_no pa;
        uint16_t off;
        vm_block_info(a, &pa, &off);
        ASSERT_EQ(pa, marked);
        const uint32_t writes = vm_swap_writes();
        if (change == MARK) {
            vm_address(a)[0] = 0xEE;
            vm_mark_changed(a);
        }
        if (change == AT_ONCE) vm_address_to_change(a)[0] = 0xEE;
        if (change == FREE) vm_free(b);
        if (change == ALLOC) {
            vm_free(b);
            vm_handle c = vm_alloc(4000); // the room b left
            vm_block_info(c, &pa, &off);
            ASSERT_EQ(pa, marked);
            std::memset(vm_address_to_change(c), 0xEF, 4000);
            h[2 * static_cast<size_t>(marked) + 1] = c;
        }
        EXPECT_FALSE(vm.pages[marked].flags & VM_WRITTEN_AHEAD);
        EXPECT_EQ(vm_swap_writes(), writes) << "nothing went out";
        for (int i = 0; i < 12; ++i)
            vm_alloc(8188); // the marked page goes out
        ASSERT_EQ(page(marked).flags, VM_SWAP_VALID);
        const uint8_t* p = vm_address(a);
        EXPECT_EQ(p[0], change == MARK || change == AT_ONCE ? 0xEE : marked * 2);
        EXPECT_EQ(p[1], marked * 2);
        if (change == ALLOC) {
            EXPECT_EQ(vm_address(h[2 * static_cast<size_t>(marked) + 1])[7], 0xEF);
        }
    }
}

// ---- swap file ----

std::string swap_dir_part() {
    std::string p = vm_swap_path();
    return p.substr(0, p.size() - 8);
}

std::string swap_name_part() {
    std::string p = vm_swap_path();
    return p.substr(p.size() - 8);
}

// Where the open file lies and what it is called, by its descriptor: "PATH (deleted)"
// once its name is gone.
std::string swap_file_link() {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", vm_swap_fd());
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

TEST(VmSwapFile, NameAndPlaceAndNoNameLeft) {
    StoreRun run(0, false);
    const std::string dir = run.dir();
    const std::string with_slash = dir + "/";
    struct Case {
        const char* swap_dir; // nullptr: none given (the current directory)
        std::string dir_part;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {dir.c_str(), with_slash},
        {with_slash.c_str(), with_slash},
    };
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const Case& c : cases) {
        vm_open(c.swap_dir);
        std::string path = vm_swap_path();
        EXPECT_EQ(swap_dir_part(), c.dir_part) << path;
        EXPECT_EQ(swap_name_part().substr(0, 2), "vm") << path;
        EXPECT_NE(swap_name_part(), "vmXXXXXX") << path;
        // The file was made there, and its name is gone while the store still uses it.
        EXPECT_EQ(swap_file_link(), with_slash + swap_name_part() + " (deleted)") << path;
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "no name left: " << path;
        ASSERT_EQ(fstat(vm_swap_fd(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable and writable by its owner only";
        EXPECT_EQ(st.st_size, 0);
        vm_close();
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing left in the directory";
    }
    EXPECT_EQ(chdir(old_cwd), 0);
}

TEST(VmSwapFile, TwoStoresNeverShareAFile) {
    StoreRun run;
    std::string first = vm_swap_path();
    // A second creation in the same directory must pick another name.
    char path[160];
    std::snprintf(path, sizeof path, "%s/vmXXXXXX", run.dir().c_str());
    int fd = swap_create(path);
    ASSERT_GE(fd, 0);
    EXPECT_NE(first, path);
    swap_close(fd);
}

TEST(VmSwapFile, PathLengthLimit) {
    // A directory whose path, with "/" and the 8-character name, makes exactly n characters.
    StoreRun run(0, false);
    auto dir_for = [&](size_t total) {
        std::string d = run.dir();
        size_t want = total - 9; // the separator and "vmXXXXXX"
        while (d.size() + 1 < want) {
            size_t part = std::min<size_t>(want - d.size() - 1, 40);
            d.append("/").append(part, 'd');
            std::filesystem::create_directory(d);
        }
        EXPECT_EQ(d.size(), want);
        return d;
    };
    std::string ok = dir_for(127);
    vm_open(ok.c_str());
    EXPECT_EQ(std::strlen(vm_swap_path()), 127u);
    vm_close();
    std::string too_long = ok + "e"; // need not exist: the length is checked first
    EXPECT_FATAL(vm_open(too_long.c_str()), "\nMaximum path length exceeded");
    std::string huge(300, 'x');
    EXPECT_FATAL(vm_open(huge.c_str()), "\nMaximum path length exceeded");
}

TEST(VmSwapFile, UnusableDirectoryIsFatal) {
    StoreRun run(0, false);
    const std::string file = run.dir() + "/plain";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (std::string d : {run.dir() + "/missing", file, std::string("/proc/self")}) {
        try {
            vm_open(d.c_str());
            ADD_FAILURE() << d << ": no fatal error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "\nERROR - cannot open swap file") << d;
        }
    }
}

TEST(VmSwapFile, FailedWriteIsFatal) {
    StoreRun run(arena_for_pages(1));
    page_block(1);
    swap_inject_faults(0, -1);
    EXPECT_FATAL(page_block(2), "\n*** ERROR - unable to write page file");
}

// Bytes of the swap file, read and written behind the store's back.
std::vector<uint8_t> swap_bytes(uint32_t at, uint32_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(pread(vm_swap_fd(), b.data(), n, at), static_cast<ssize_t>(n));
    return b;
}

void put_swap_bytes(uint32_t at, const std::vector<uint8_t>& b) {
    ASSERT_EQ(pwrite(vm_swap_fd(), b.data(), b.size(), at), static_cast<ssize_t>(b.size()));
}

TEST(VmSwapFile, AnImageChangedOrCutShortIsAFailedRead) {
    // Page 0 lies in slot 0 and page 1 in slot 1 when the file is tampered with; reading
    // page 0 back must end the run, never hand over bytes it did not write there.
    struct Case {
        const char* how;
        void (*tamper)();
    } cases[] = {
        {"injected short read", [] { swap_inject_faults(-1, 0); }},
        {"file cut short", [] { ASSERT_EQ(ftruncate(vm_swap_fd(), 4096), 0); }},
        {"file emptied", [] { ASSERT_EQ(ftruncate(vm_swap_fd(), 0), 0); }},
        {"one byte changed",
         [] {
             std::vector<uint8_t> b = swap_bytes(5000, 1);
             b[0] ^= 0x01;
             put_swap_bytes(5000, b);
         }},
        {"chunk header changed",
         [] {
             put_swap_bytes(0, {0xFF, 0x7F});
         }},
        {"slot zeroed", [] { put_swap_bytes(0, std::vector<uint8_t>(8192, 0)); }},
        {"another page's image", [] { put_swap_bytes(0, swap_bytes(8192, 8192)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        StoreRun run(arena_for_pages(1));
        vm_handle h0 = page_block(1);
        vm_handle h1 = page_block(2); // page 0 to slot 0
        EXPECT_TRUE(holds(h0, 1));    // page 1 to slot 1
        EXPECT_TRUE(holds(h1, 2));    // page 0 dropped unwritten: its copy is valid
        // The next page-in evicts page 1 without a write, so nothing refills the file.
        c.tamper();
        EXPECT_FATAL(vm_address(h0), "\n*** ERROR - unable to read page file");
    }
}

TEST(VmSwapFile, PageChecksumIsCrc32c) {
    // Worked out bit by bit; the check value of CRC-32C is that of "123456789".
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
        }
        return ~c;
    };
    ASSERT_EQ(bitwise(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xE3069283u);
    static uint8_t image[VM_PAGE_SIZE];
    struct Case {
        const char* what;
        void (*fill)(uint8_t*);
    } cases[] = {
        {"zeros", [](uint8_t* p) { std::memset(p, 0, VM_PAGE_SIZE); }},
        {"the check text and zeros",
         [](uint8_t* p) {
             std::memset(p, 0, VM_PAGE_SIZE);
             std::memcpy(p, "123456789", 9);
         }},
        {"every byte value",
         [](uint8_t* p) {
             for (size_t i = 0; i < VM_PAGE_SIZE; ++i)
                 p[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
         }},
        {"ones", [](uint8_t* p) { std::memset(p, 0xFF, VM_PAGE_SIZE); }},
    };
    for (const Case& c : cases) {
        c.fill(image);
        const uint32_t want = bitwise(image, VM_PAGE_SIZE);
        EXPECT_EQ(vm_page_checksum(image), want) << c.what;
        EXPECT_EQ(vm_page_checksum_by_tables(image), want) << c.what;
    }
}

TEST(VmSwapFile, ChecksumInLanesIsTheTableChecksum) {
    // The processor's checksum runs three lanes side by side and joins them; over random
    // bytes of every length up to three pages, from every alignment, it must give the
    // table-driven checksum, itself checked bit by bit on the shorter lengths.
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
        }
        return ~c;
    };
    std::vector<uint8_t> bytes(3 * VM_PAGE_SIZE +
                               32); // the longest length, from the last alignment
    uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 64; ++n)
        lengths.push_back(n);
    // Around the joins: multiples of the three lanes (3 x 680 bytes) and of a page.
    for (size_t m : {2040u, 4080u, 6120u, 8160u, 8192u, 16384u, 24576u})
        for (size_t d = 0; d < 9; ++d) {
            lengths.push_back(m - d);
            lengths.push_back(m + d);
        }
    for (int i = 0; i < 200; ++i)
        lengths.push_back(next() % (3 * VM_PAGE_SIZE + 1));
    for (int round = 0; round < 3; ++round) {
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(round == 0 ? next() : round == 1 ? 0 : 0xFF);
        for (size_t n : lengths) {
            const size_t at = next() % 16;
            const uint8_t* p = bytes.data() + at;
            const uint32_t want = vm_crc32c_by_tables(p, n);
            EXPECT_EQ(vm_crc32c(p, n), want) << "length " << n << " at " << at;
            if (n < 4 * VM_PAGE_SIZE / 3 || n == VM_PAGE_SIZE) {
                EXPECT_EQ(bitwise(p, n), want) << "length " << n;
            }
        }
        EXPECT_EQ(vm_page_checksum(bytes.data()), vm_page_checksum_by_tables(bytes.data()));
    }
}

TEST(VmSwapFile, PageNumbersAndSwapOffsetsBeyondTheDefaultLayout) {
    // A build whose pools pass 32,767 pages and 524,288 swap slots keeps page numbers of
    // 32 bits and writes beyond 4 GiB into the swap file (a sparse one here: the pages and
    // slots below are used up without being made).
    constexpr int32_t first_page = 40000;
    constexpr uint32_t first_slot = 600000;
    if (VM_PAGE_HEADERS < first_page + 10 || VM_PAGE_TABLE_ENTRIES < int32_t(first_slot) + 10)
        GTEST_SKIP() << "this build's pools end before";
    StoreRun run(arena_for_pages(2));
    vm_skip_pages(first_page);
    vm.next_slot = first_slot;
    vm_handle h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = page_block(static_cast<uint8_t>(0xE0 + i)); // pages 40000 to 40003
    for (int i = 0; i < 4; ++i) {
        vm_page_no p;
        uint16_t o;
        vm_block_info(h[i], &p, &o);
        EXPECT_EQ(p, first_page + i);
    }
    for (int i = 3; i >= 0; --i)
        EXPECT_TRUE(holds(h[i], static_cast<uint8_t>(0xE0 + i))) << i;
    EXPECT_EQ(page(first_page).swap_slot, int32_t(first_slot));
    struct stat st;
    ASSERT_EQ(fstat(vm_swap_fd(), &st), 0);
    EXPECT_GT(static_cast<uint64_t>(st.st_size), uint64_t{1} << 32);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size) % 8192, 0u);
}

TEST(VmSwapFile, AWriteBeyondTheFileSizeLimitIsFatal) {
    // Under a file-size limit of one and a half pages the second page write comes out
    // short. The limit applies to the process, so the store runs in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int status = 3;
        {
            platform_init();
            StoreRun run(arena_for_pages(1));
            struct rlimit rl = {8192 + 4096, 8192 + 4096};
            setrlimit(RLIMIT_FSIZE, &rl);
            try {
                page_block(1);
                page_block(2); // page 0 written: fits
                page_block(3); // page 1 written: cut at the limit
                status = 4;
            } catch (const FatalError& e) {
                status = std::string(e.what()) == "\n*** ERROR - unable to write page file" ? 0 : 5;
            }
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3 nothing ran, 4 no fatal error, 5 another message";
}

TEST(VmSwapFile, AWriteAheadCutByTheFileSizeLimitFailsWhereOneWriteWould) {
    // Pages written in order under a file-size limit of six and a half pages: the writes
    // that take several images stop at the limit, and the page write that fails, the one
    // into the seventh slot, ends the run at the same step as when each page is written
    // alone.
    auto pages_made = [](bool ahead) {
        pid_t pid = fork();
        if (pid == 0) {
            int made = 0;
            {
                platform_init();
                vm_write_ahead = ahead;
                StoreRun run(arena_for_pages(4));
                struct rlimit rl = {6 * 8192 + 4096, 6 * 8192 + 4096};
                setrlimit(RLIMIT_FSIZE, &rl);
                try {
                    for (; made < 40; ++made)
                        page_block(static_cast<uint8_t>(made));
                } catch (const FatalError& e) {
                    if (std::string(e.what()) != "\n*** ERROR - unable to write page file")
                        made = 100;
                }
                if (ahead && vm.ahead_used == 0) made = 101; // nothing was written ahead
            }
            _exit(made);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        return WEXITSTATUS(status);
    };
    const int alone = pages_made(false);
    EXPECT_EQ(alone, 4 + 6) << "four pages in memory and six in the file";
    EXPECT_EQ(pages_made(true), alone);
}

} // namespace
