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

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "blockstore/vm_internal.h"
#include "platform/fatal.h"
#include "platform/swapfile.h"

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

uint32_t checksum_by_tables(const uint8_t* image) {
    uint32_t c = 0xFFFFFFFFu;
    const auto& t = crc.t;
    for (uint32_t i = 0; i < VM_PAGE_SIZE; i += 8) {
        const uint8_t* b = image + i;
        uint32_t lo = c ^ (b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    return ~c;
}

#if defined(__x86_64__)
[[gnu::target("sse4.2")]] uint32_t checksum_by_instruction(const uint8_t* image) {
    uint64_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < VM_PAGE_SIZE; i += 8) {
        uint64_t v;
        std::memcpy(&v, image + i, 8);
        c = __builtin_ia32_crc32di(c, v);
    }
    return ~static_cast<uint32_t>(c);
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

void write_page(vm_page_header* p) {
    const vm_pt_index e = take_page_table_entry(); // ends the run when there is none
    p->swap_entry = e;
    vm.pts[e].owner = p->number;
    vm.pts[e].check = vm_page_checksum(p->memory);
    uint64_t at = static_cast<uint64_t>(vm.pts[e].slot) * VM_PAGE_SIZE;
    if (swap_write_at(vm.swap_fd, at, p->memory, VM_PAGE_SIZE) !=
        static_cast<int32_t>(VM_PAGE_SIZE))
        fatal("\n*** ERROR - unable to write page file");
    ++vm.swap_writes;
}

} // namespace

uint32_t vm_page_checksum(const uint8_t* image) {
#if defined(__x86_64__)
    if (crc_instruction) return checksum_by_instruction(image);
#endif
    return checksum_by_tables(image);
}

uint32_t vm_page_checksum_by_tables(const uint8_t* image) {
    return checksum_by_tables(image);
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
