// Paging: pages move to the swap file when memory runs out and come back on demand.
//
// Page states (flags of the page header) and their transitions:
//
// clang-format off
//   from                   event                        to                     swap file                 made by
//   (none)                 new page                     resident               nothing                   new_page
//   resident               evicted                      swap_valid             written to a free slot    vm_evict, write_page
//   swap_valid             paged in                     resident + swap_valid  read from its slot        vm_page_in
//   resident + swap_valid  evicted                      swap_valid             nothing written           vm_evict
//   resident + swap_valid  changed (alloc, mark, free)  resident               its slot becomes free     vm_drop_swap_copy
//   resident               changed                      resident               nothing                   (none)
//   swap_valid             marked changed               swap_valid             its copy is kept          (none: vm_mark_changed)
// clang-format on
//
// A page that is out (swap_valid without resident) has its only copy in the swap file, so a
// change recorded for it keeps that copy; the page comes in before its blocks are written.
//
// swap_valid is set exactly while the page owns a page table entry (swap_entry), which also
// keeps the checksum (CRC-32C) of the image written to its slot: an image read back that does not
// match is a page read that failed, as a short one is. The swap file has no name while the
// store uses it (see swapfile.h), so no other process can change it by name. The page
// to evict is the resident page nearest the tail of the page list: the one that became
// resident longest ago. Paging in never asks for new memory; it takes an evicted page's.
// The image of a page going out may already lie in its slot, written with that of an
// earlier victim ("Pages written ahead" below); that changes when the bytes reach the
// file, never which page goes out nor which slot it takes.

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "blockstore/vm_internal.h"
#include "platform/fatal.h"
#include "platform/swapfile.h"

bool vm_write_ahead = true;

namespace {

constexpr size_t MAX_PATH = 127;

// CRC-32C (the Castagnoli polynomial 0x82F63B78, reflected), which the processor computes
// eight bytes an instruction where it can (SSE 4.2), and otherwise eight bytes a step with
// tables: table[k][b] is the checksum of byte b followed by k zero bytes.
constexpr uint32_t CRC32C_POLY = 0x82F63B78u;

struct crc_tables {
    uint32_t t[8][256];
    constexpr crc_tables() : t{} {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            for (int i = 0; i < 8; ++i)
                c = (c >> 1) ^ (CRC32C_POLY & (0u - (c & 1)));
            t[0][b] = c;
        }
        for (uint32_t b = 0; b < 256; ++b)
            for (int k = 1; k < 8; ++k)
                t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
};

constexpr crc_tables crc;

// The running state of the checksum (before its final inversion) carried over n bytes.
uint32_t crc_state_by_tables(uint32_t c, const uint8_t* b, size_t n) {
    const auto& t = crc.t;
    for (; n >= 8; n -= 8, b += 8) {
        uint32_t lo = c ^ (b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; n > 0; --n, ++b)
        c = (c >> 8) ^ t[0][(c ^ *b) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// The instruction is one step of three cycles that can start every cycle, so one chain of
// steps over the image waits on itself: the image is taken in three lanes of LANE bytes,
// each its own chain, and the lanes' states are joined after each round. The state of a
// lane carried over n zero bytes is a linear function of it (multiplication by x^(8n)
// modulo the polynomial), kept as four tables of a byte each; the first lane is carried
// over two lanes' bytes, the second over one, and the three are added (exclusive or).
constexpr size_t LANE = 680; // 85 steps a lane: 3 lanes 2040 bytes, an 8 KiB image 4 rounds

// a * b modulo the polynomial, in the reflected order (x^0 is the top bit).
constexpr uint32_t mul_mod_poly(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (uint32_t m = 0x80000000u; m; m >>= 1) {
        if (a & m) p ^= b;
        b = (b >> 1) ^ (CRC32C_POLY & (0u - (b & 1)));
    }
    return p;
}

constexpr uint32_t x_to_bytes(size_t n) { // x^(8n) modulo the polynomial
    uint32_t p = 0x80000000u;
    for (size_t i = 0; i < 8 * n; ++i)
        p = (p >> 1) ^ (CRC32C_POLY & (0u - (p & 1)));
    return p;
}

struct lane_shift {
    uint32_t t[4][256];
    constexpr explicit lane_shift(size_t bytes) : t{} {
        const uint32_t x = x_to_bytes(bytes);
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t b = 0; b < 256; ++b)
                t[k][b] = mul_mod_poly(b << (8 * k), x);
    }
    uint32_t operator()(uint32_t c) const {
        return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
    }
};

constexpr lane_shift over_one_lane(LANE), over_two_lanes(2 * LANE);

[[gnu::target("sse4.2")]] uint32_t crc_state_by_instruction(uint32_t state, const uint8_t* b,
                                                            size_t n) {
    uint64_t c = state;
    for (; n >= 3 * LANE; n -= 3 * LANE, b += 3 * LANE) {
        uint64_t c1 = 0, c2 = 0;
        for (size_t i = 0; i < LANE; i += 8) {
            uint64_t v0, v1, v2;
            std::memcpy(&v0, b + i, 8);
            std::memcpy(&v1, b + LANE + i, 8);
            std::memcpy(&v2, b + 2 * LANE + i, 8);
            c = __builtin_ia32_crc32di(c, v0);
            c1 = __builtin_ia32_crc32di(c1, v1);
            c2 = __builtin_ia32_crc32di(c2, v2);
        }
        c = over_two_lanes(static_cast<uint32_t>(c)) ^ over_one_lane(static_cast<uint32_t>(c1)) ^
            c2;
    }
    for (; n >= 8; n -= 8, b += 8) {
        uint64_t v;
        std::memcpy(&v, b, 8);
        c = __builtin_ia32_crc32di(c, v);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; n > 0; --n, ++b)
        c32 = __builtin_ia32_crc32qi(c32, *b);
    return c32;
}

const bool crc_instruction = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

vm_pt_index take_page_table_entry() {
    const int32_t chosen = vm_choose_page_table_entry();
    if (chosen < vm.pt_count) {
        vm_free_set_mark(&vm.pt_free, static_cast<uint32_t>(chosen), false);
        return static_cast<vm_pt_index>(chosen);
    }
    if (vm.pt_count >= VM_PAGE_TABLE_ENTRIES) fatal("\n*** ERROR - out of page table entries");
    int32_t i = vm.pt_count++;
    vm.pts[i].next = -1;
    vm.pts[i].owner = -1;
    vm.pts[i].slot = static_cast<vm_slot_no>(vm.next_slot++);
    if (i > 0) vm.pts[i - 1].next = static_cast<vm_pt_index>(i);
    return static_cast<vm_pt_index>(i);
}

// Pages written ahead. A store that outgrows its memory puts its pages out one after the
// other, each into a new slot at the end of the swap file, and a write of one page image
// costs the system several times what a page costs in a write of many. So when a page
// goes to a new slot and no slot is free, the write also takes the images of the pages
// that the next evictions will put out, into the slots they will take if nothing else
// happens first: the resident pages without a swap copy that follow the victim towards the
// head of the page list, in that order, into the slots that follow. Each of them is
// marked VM_WRITTEN_AHEAD with its checksum kept. Its eviction then writes nothing when
// it comes in its turn to the slot foreseen with the mark still on; anything else (a
// change of the page, which takes the mark away, a free slot taken first) is a write of
// its own as before, and the rest of the images written ahead are forgotten. Which page
// goes out and which slot it takes do not change; only when the bytes reach the file.
// A write ahead that fails or comes out short is not an error: the pages it did not
// write whole are written in their turn, and a failure is reported there, as before.
// The number of pages a write takes doubles after each write whose images were all used
// (from 1 to VM_AHEAD_MAX) and falls back to 1 after one that was not.

bool ahead_hit(vm_page_header* p, uint32_t slot) {
    if (!(p->flags & VM_WRITTEN_AHEAD)) return false;
    const int k = vm.ahead_next;
    if (k >= vm.ahead_count || vm.ahead_pages[k] != p->number || vm.ahead_slot + k != slot)
        return false;
    // A change recorded as the store asks would have taken the mark away.
    assert(vm_page_checksum(p->memory) == vm.ahead_checks[k]);
    p->flags = static_cast<uint8_t>(p->flags & ~VM_WRITTEN_AHEAD);
    ++vm.ahead_next;
    ++vm.ahead_used;
    return true;
}

// Forgets the images written ahead that no eviction has used; gives whether there were any.
bool ahead_forget() {
    const bool any = vm.ahead_next < vm.ahead_count;
    for (int k = vm.ahead_next; k < vm.ahead_count; ++k) {
        vm_page_header& q = vm.pages[vm.ahead_pages[k]];
        q.flags = static_cast<uint8_t>(q.flags & ~VM_WRITTEN_AHEAD);
    }
    vm.ahead_next = vm.ahead_count = 0;
    return any;
}

// The images of the victim p and of the pages expected to follow it out, up to max in all:
// resident pages without a swap copy, from p towards the head. Their numbers go to
// vm.ahead_pages from entry 1.
int pages_to_write(vm_page_header* p, int max, const uint8_t** images) {
    images[0] = p->memory;
    int n = 1;
    int steps = 0;
    for (vm_page_no i = p->newer; i >= 0 && n < max && steps < 4 * VM_AHEAD_MAX;
         i = vm.pages[i].newer, ++steps) {
        const vm_page_header& q = vm.pages[i];
        if ((q.flags & (VM_RESIDENT | VM_SWAP_VALID)) != VM_RESIDENT) continue;
        vm.ahead_pages[n] = i;
        images[n++] = q.memory;
    }
    return n;
}

void write_page(vm_page_header* p) {
    const vm_pt_index e = take_page_table_entry(); // ends the run when there is none
    p->swap_entry = e;
    vm.pts[e].owner = p->number;
    const uint32_t slot = vm.pts[e].slot;
    if (ahead_hit(p, slot)) {
        vm.pts[e].check = vm.ahead_checks[vm.ahead_next - 1];
        ++vm.swap_writes;
        return;
    }
    const bool unused = ahead_forget();
    p->flags = static_cast<uint8_t>(p->flags & ~VM_WRITTEN_AHEAD);
    vm.ahead_span = unused ? 1 : std::min(2 * vm.ahead_span, VM_AHEAD_MAX);
    const uint64_t at = static_cast<uint64_t>(slot) * VM_PAGE_SIZE;
    // The slots that follow are the next ones taken when this one is the last made and no
    // other is free.
    const bool at_the_end =
        e == vm.pt_count - 1 && slot + 1 == vm.next_slot && vm_free_set_first(&vm.pt_free) < 0;
    if (vm_write_ahead && vm.ahead_span > 1 && at_the_end) {
        const uint8_t* images[VM_AHEAD_MAX];
        const int n = pages_to_write(p, vm.ahead_span, images);
        if (n > 1) {
            for (int k = 0; k < n; ++k)
                vm.ahead_checks[k] = vm_page_checksum(images[k]);
            const int64_t done = swap_write_pages_at(vm.swap_fd, at, images, n, VM_PAGE_SIZE);
            if (done >= static_cast<int64_t>(VM_PAGE_SIZE)) {
                const int whole = static_cast<int>(done / VM_PAGE_SIZE);
                for (int k = 1; k < whole; ++k) {
                    vm_page_header& q = vm.pages[vm.ahead_pages[k]];
                    q.flags = static_cast<uint8_t>(q.flags | VM_WRITTEN_AHEAD);
                }
                vm.ahead_slot = slot;
                vm.ahead_next = 1;
                vm.ahead_count = whole;
                vm.pts[e].check = vm.ahead_checks[0];
                ++vm.swap_writes;
                return;
            }
        }
    }
    vm.pts[e].check = vm_page_checksum(p->memory);
    if (swap_write_at(vm.swap_fd, at, p->memory, VM_PAGE_SIZE) !=
        static_cast<int32_t>(VM_PAGE_SIZE))
        fatal("\n*** ERROR - unable to write page file");
    ++vm.swap_writes;
}

} // namespace

uint32_t vm_crc32c(const uint8_t* data, size_t n) {
#if defined(__x86_64__)
    if (crc_instruction) return ~crc_state_by_instruction(0xFFFFFFFFu, data, n);
#endif
    return ~crc_state_by_tables(0xFFFFFFFFu, data, n);
}

uint32_t vm_crc32c_by_tables(const uint8_t* data, size_t n) {
    return ~crc_state_by_tables(0xFFFFFFFFu, data, n);
}

uint32_t vm_page_checksum(const uint8_t* image) {
    return vm_crc32c(image, VM_PAGE_SIZE);
}

uint32_t vm_page_checksum_by_tables(const uint8_t* image) {
    return vm_crc32c_by_tables(image, VM_PAGE_SIZE);
}

void vm_swap_create(const char* dir) {
    char path[sizeof vm.swap_path];
    size_t n = 0;
    if (dir && *dir) {
        size_t len = std::strlen(dir);
        if (len > MAX_PATH) fatal("\nMaximum path length exceeded");
        std::memcpy(path, dir, len);
        n = len;
        if (path[n - 1] != '/') path[n++] = '/';
    }
    const char* name = "vmXXXXXX";
    if (n + std::strlen(name) > MAX_PATH) fatal("\nMaximum path length exceeded");
    std::memcpy(path + n, name, std::strlen(name) + 1);
    int fd = swap_create(path);
    if (fd < 0) fatal("\nERROR - cannot open swap file");
    vm.swap_fd = fd;
    std::memcpy(vm.swap_path, path, sizeof path);
}

void vm_swap_remove() {
    swap_close(vm.swap_fd);
    vm.swap_fd = -1;
}

void vm_drop_swap_copy(vm_page_header* p) {
    // An image written ahead is no longer the page's image.
    p->flags = static_cast<uint8_t>(p->flags & ~VM_WRITTEN_AHEAD);
    if (!(p->flags & VM_SWAP_VALID)) return;
    vm_pt_index e = p->swap_entry;
    vm.pts[e].owner = -1;
    vm_free_set_mark(&vm.pt_free, static_cast<uint32_t>(e), true);
    p->swap_entry = -1;
    p->flags = static_cast<uint8_t>(p->flags & ~VM_SWAP_VALID);
    vm_check_swap_copy(p);
}

vm_page_no vm_choose_victim() {
    for (vm_page_no i = vm.evict_from >= 0 ? vm.evict_from : vm.tail; i >= 0; i = vm.pages[i].newer)
        if (vm.pages[i].flags & VM_RESIDENT) return i;
    return -1;
}

int32_t vm_choose_page_table_entry() {
    const int64_t i = vm_free_set_first(&vm.pt_free);
    return i < 0 ? vm.pt_count : static_cast<int32_t>(i);
}

uint8_t* vm_evict(bool clear) {
    const vm_page_no victim = vm_choose_victim();
    if (victim < 0) fatal("\n*** ERROR - no page found to page out");
    vm_page_header* p = &vm.pages[victim];
    if (!(p->flags & VM_SWAP_VALID)) write_page(p);
    if (clear) std::memset(p->memory, 0, VM_PAGE_SIZE);
    p->flags = VM_SWAP_VALID;
    vm_check_swap_copy(p);
    vm.evict_from = p->number; // it and every page nearer the tail are out now
    return p->memory;
}

void vm_page_in(vm_page_header* p) {
    assert(!(p->flags & VM_RESIDENT) && (p->flags & VM_SWAP_VALID));
    uint8_t* mem = vm_evict(false); // the read below fills all of it
    if (!mem) fatal("\n*** ERROR - could not allocate page");
    p->memory = mem;
    const vm_page_table_entry& e = vm.pts[p->swap_entry];
    uint64_t at = static_cast<uint64_t>(e.slot) * VM_PAGE_SIZE;
    if (swap_read_at(vm.swap_fd, at, mem, VM_PAGE_SIZE) != static_cast<int32_t>(VM_PAGE_SIZE) ||
        vm_page_checksum(mem) != e.check)
        fatal("\n*** ERROR - unable to read page file");
    ++vm.swap_reads;
    p->flags = VM_RESIDENT | VM_SWAP_VALID;
    vm_check_swap_copy(p);
    if (vm.head != p->number) {
        vm_list_unlink(p);
        vm_list_push_head(p);
    }
}
