// The block store: pools, pages, chunks and block pointers.
//
// A page is a sequence of chunks. A chunk at offset o has a 4-byte header (size of its
// data, and in a free chunk the distance to the next free chunk or 0xFFFF) followed by its
// data. Free chunks form a list in ascending order of offset; freed chunks are put back
// without merging. Invariants of every resident page, checked in debug builds
// (check_page): the chunks tile the page, the free chunks lie on chunk boundaries in
// ascending order, free_total is the sum of their sizes (0 when there are none) and
// largest_free is their largest size.
//
// Page numbers count up from 0 and are never reused, and page headers come from their
// pool in the same order, so page number n is header n of the pool.
//
// The choices that the design makes by walking lists (the first page from the head with
// room, the first free block pointer) come from indexes (vm_index.h) that give the same
// answers in O(log n); vm_choose_* name them for the tests that compare the two.

#include <cassert>
#include <cstring>

#include "blockstore/vm_internal.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"

vm_store vm;

namespace {

constexpr uint16_t END = 0xFFFF;
constexpr uint32_t SPLIT_MIN = 12;

inline uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t chunk_size(const uint8_t* mem, uint32_t o) {
    return rd16(mem + o);
}
inline uint16_t chunk_next(const uint8_t* mem, uint32_t o) {
    return rd16(mem + o + 2);
}
inline void set_chunk_size(uint8_t* mem, uint32_t o, uint16_t v) {
    wr16(mem + o, v);
}
inline void set_chunk_next(uint8_t* mem, uint32_t o, uint16_t v) {
    wr16(mem + o + 2, v);
}

// The invariants of a resident page (see the top of this file), checked after every change
// of its free list: the chunks, each a header and its bytes, lie end to end from offset 0
// to the end of the page; the free list runs through some of them in ascending order; and
// the header's counts are those of the list.
void check_page([[maybe_unused]] const vm_page_header* p) {
#ifndef NDEBUG
    if (!(p->flags & VM_RESIDENT)) return;
    uint32_t next_free = p->first_free;
    uint32_t free_total = 0;
    uint16_t largest_free = 0;
    uint32_t o = 0;
    while (o < VM_PAGE_SIZE) {
        assert(o + VM_CHUNK_HEADER <= VM_PAGE_SIZE);
        const uint16_t s = chunk_size(p->memory, o);
        if (o == next_free) {
            free_total += s;
            if (s > largest_free) largest_free = s;
            const uint16_t d = chunk_next(p->memory, o);
            next_free = d == END ? END : o + d;
        }
        o += VM_CHUNK_HEADER + s;
    }
    assert(o == VM_PAGE_SIZE); // the chunks tile the page
    assert(next_free == END);  // every free chunk lies on a chunk boundary, in order
    assert(free_total == p->free_total);
    assert(largest_free == p->largest_free);
#endif
}

void recount_free(vm_page_header* p) {
    if (p->first_free == END) {
        p->free_total = 0;
        p->largest_free = 0;
        return;
    }
    uint32_t total = 0;
    uint16_t largest = 0;
    uint32_t o = p->first_free;
    for (;;) {
        uint16_t s = chunk_size(p->memory, o);
        total += s;
        if (s > largest) largest = s;
        uint16_t d = chunk_next(p->memory, o);
        if (d == END) break;
        o += d;
    }
    p->free_total = static_cast<uint16_t>(total);
    p->largest_free = largest;
}

// The free list is empty when first_free holds END (free_total is then 0).
void set_free_list_empty(vm_page_header* p) {
    p->first_free = END;
    p->free_total = 0;
    p->largest_free = 0;
}

vm_page_header* find_page(vm_page_no number) {
    if (number >= 0 && number < vm.page_count) return &vm.pages[number];
    con_printf("\n*** ERROR - page %d not found", static_cast<int>(number));
    vm_list_pages();
    vm_list_block_pointers();
    fatal("%s", "");
}

vm_block_pointer* block_pointer(vm_handle h) {
    if (h == 0 || h > static_cast<vm_handle>(vm.bp_count)) {
        con_printf("\n*** ERROR - page %d not found", -1);
        vm_list_pages();
        vm_list_block_pointers();
        fatal("%s", "");
    }
    return &vm.bps[h - 1];
}

void make_resident(vm_page_header* p) {
    if (!(p->flags & VM_RESIDENT)) vm_page_in(p);
}

// The page's free space has been counted anew: the room index follows.
void recount(vm_page_header* p) {
    recount_free(p);
    vm_room_index_update(&vm.room, p->number, p->largest_free);
}

vm_page_header* new_page() {
    if (vm.page_count >= VM_PAGE_HEADERS) {
        fatal("\n*** ERROR - out of page headers");
    }
    vm_page_header* p = &vm.pages[vm.page_count];
    p->number = static_cast<vm_page_no>(vm.page_count);
    ++vm.page_count;
    p->flags = 0;
    p->memory = nullptr;
    p->swap_entry = -1;
    p->newer = p->older = -1;
    p->largest_free = 0; // no room until it has memory
    vm_list_push_head(p);
    uint8_t* mem = static_cast<uint8_t*>(mem_alloc(VM_PAGE_SIZE));
    if (!mem) mem = vm_evict();
    if (!mem) fatal("\n*** ERROR - unable to allocate new page");
    p->memory = mem;
    p->flags = VM_RESIDENT;
    p->first_free = 0;
    p->free_total = p->largest_free = VM_MAX_BLOCK;
    vm_room_index_update(&vm.room, p->number, p->largest_free);
    set_chunk_size(mem, 0, VM_MAX_BLOCK);
    set_chunk_next(mem, 0, END);
    vm_check_swap_copy(p);
    return p;
}

// Finds room for nbytes: first page from the head with room, first fit within it.
void page_alloc(uint32_t nbytes, uint16_t* offset, vm_page_no* page) {
    const vm_page_no chosen = vm_choose_page(nbytes);
    vm_page_header* p = nullptr;
    if (chosen >= 0) {
        p = &vm.pages[chosen];
        make_resident(p);
    } else {
        p = new_page();
    }

    uint8_t* mem = p->memory;
    int32_t prev = -1;
    uint32_t o = p->first_free;
    while (o != END) {
        if (chunk_size(mem, o) >= nbytes) break;
        uint16_t d = chunk_next(mem, o);
        prev = static_cast<int32_t>(o);
        o = d == END ? END : o + d;
    }
    if (o == END) fatal("\n*** ERROR - invalid page or page header");

    uint16_t size = chunk_size(mem, o);
    uint16_t d = chunk_next(mem, o);
    uint32_t successor = d == END ? END : o + d; // the chunk that follows in the free list
    if (size - nbytes > SPLIT_MIN) {
        // The rest becomes a free chunk that takes the taken chunk's place in the list.
        uint32_t rest = o + VM_CHUNK_HEADER + nbytes;
        set_chunk_size(mem, rest, static_cast<uint16_t>(size - nbytes - VM_CHUNK_HEADER));
        set_chunk_next(mem, rest, successor == END ? END : static_cast<uint16_t>(successor - rest));
        set_chunk_size(mem, o, static_cast<uint16_t>(nbytes));
        successor = rest;
    }
    if (prev < 0) {
        if (successor == END)
            set_free_list_empty(p);
        else
            p->first_free = static_cast<uint16_t>(successor);
    } else {
        set_chunk_next(mem, static_cast<uint32_t>(prev),
                       successor == END
                           ? END
                           : static_cast<uint16_t>(successor - static_cast<uint32_t>(prev)));
    }
    recount(p);
    vm_drop_swap_copy(p);
    check_page(p);
    *offset = static_cast<uint16_t>(o);
    *page = p->number;
}

int32_t take_block_pointer() {
    const int32_t chosen = vm_choose_block_pointer();
    if (chosen < vm.bp_count) {
        vm_free_set_mark(&vm.bp_free, static_cast<uint32_t>(chosen), false);
        return chosen;
    }
    if (vm.bp_count >= VM_BLOCK_POINTERS) fatal("\n*** ERROR - out of block pointers\n");
    int32_t i = vm.bp_count++;
    vm.bps[i].next = -1;
    vm.bps[i].offset = END;
    vm.bps[i].page = -1;
    if (i > 0) vm.bps[i - 1].next = i;
    return i;
}

} // namespace

void vm_list_unlink(vm_page_header* p) {
    // Only a page that is out is unlinked (to be paged in), and the eviction search never
    // starts at one: vm_evict has just set it to the page it put out, which was resident.
    assert(vm.evict_from != p->number);
    vm_room_index_remove(&vm.room, p->number);
    if (p->newer >= 0)
        vm.pages[p->newer].older = p->older;
    else
        vm.head = p->older;
    if (p->older >= 0)
        vm.pages[p->older].newer = p->newer;
    else
        vm.tail = p->newer;
    p->newer = p->older = -1;
}

void vm_list_push_head(vm_page_header* p) {
    p->newer = -1;
    p->older = vm.head;
    if (vm.head >= 0) vm.pages[vm.head].newer = p->number;
    vm.head = p->number;
    if (vm.tail < 0) vm.tail = p->number;
    vm_room_index_push_head(&vm.room, p->number, p->largest_free);
}

vm_page_no vm_choose_page(uint32_t nbytes) {
    return static_cast<vm_page_no>(vm_room_index_find(&vm.room, nbytes));
}

int32_t vm_choose_block_pointer() {
    const int64_t i = vm_free_set_first(&vm.bp_free);
    return i < 0 ? vm.bp_count : static_cast<int32_t>(i);
}

void vm_skip_pages(int32_t n) {
    vm.page_count += n;
}

void vm_open(const char* swap_dir) {
    vm_room_index_close(&vm.room);
    vm_free_set_close(&vm.bp_free);
    vm_free_set_close(&vm.pt_free);
    vm = vm_store{};
    vm_swap_create(swap_dir);
    vm.pages = static_cast<vm_page_header*>(mem_alloc(sizeof(vm_page_header) * VM_PAGE_HEADERS));
    if (!vm.pages) fatal("\n*** ERROR - unable to allocate page header space");
    vm.pts = static_cast<vm_page_table_entry*>(
        mem_alloc(sizeof(vm_page_table_entry) * VM_PAGE_TABLE_ENTRIES));
    if (!vm.pts) fatal("\n*** ERROR - unable to allocate page table space");
    vm.bps =
        static_cast<vm_block_pointer*>(mem_alloc(sizeof(vm_block_pointer) * VM_BLOCK_POINTERS));
    if (!vm.bps) fatal("\n*** ERROR - unable to allocate block pointer space");
    vm_free_set_open(&vm.bp_free, VM_BLOCK_POINTERS);
    vm_free_set_open(&vm.pt_free, VM_PAGE_TABLE_ENTRIES);
}

void vm_close() {
    for (vm_page_no i = vm.tail; i >= 0; i = vm.pages[i].newer)
        if (vm.pages[i].flags & VM_RESIDENT) mem_free(vm.pages[i].memory);
    vm_swap_remove();
    mem_free(vm.pages);
    mem_free(vm.pts);
    mem_free(vm.bps);
    vm_room_index_close(&vm.room);
    vm_free_set_close(&vm.bp_free);
    vm_free_set_close(&vm.pt_free);
    vm = vm_store{};
}

vm_handle vm_alloc(uint32_t nbytes) {
    if (nbytes == 0 || nbytes > VM_MAX_BLOCK) {
        con_print("\n*** ERROR - invalid # of bytes requested. vm_alloc");
        return 0;
    }
    uint16_t offset;
    vm_page_no page;
    page_alloc(nbytes, &offset, &page);
    int32_t i = take_block_pointer();
    vm.bps[i].offset = offset;
    vm.bps[i].page = page;
    return static_cast<vm_handle>(i + 1);
}

namespace {

// The ways of vm_address and vm_mark_changed that are not the common one: a bad handle or
// page (fatal), and a page that must come in first or that has a swap copy to drop.
[[gnu::noinline, gnu::cold]] uint8_t* address_slow(vm_handle h) {
    vm_block_pointer* b = block_pointer(h);
    vm_page_header* p = find_page(b->page);
    make_resident(p);
    return p->memory + b->offset + VM_CHUNK_HEADER;
}

[[gnu::noinline]] void mark_changed_slow(vm_handle h) {
    vm_block_pointer* b = block_pointer(h);
    vm_page_header* p = find_page(b->page);
    // A page that is out has its only copy in the swap file (a change made through an
    // address taken before it went out was written with it): that copy must stay.
    if (p->flags & VM_RESIDENT) vm_drop_swap_copy(p);
}

[[gnu::noinline]] uint8_t* address_to_change_slow(vm_handle h) {
    uint8_t* a = address_slow(h);
    mark_changed_slow(h);
    return a;
}

} // namespace

namespace {

// The page header of a block in a page that exists, or null when the handle names no
// block in use (a freed entry has page -1, which the unsigned comparison refuses): the
// common way of the three calls below, which leave everything else to their slow ways.
inline vm_page_header* page_of_block(vm_handle h, uint16_t* offset) {
    if (h - 1 >= static_cast<uint32_t>(vm.bp_count)) return nullptr;
    const vm_block_pointer& b = vm.bps[h - 1];
    if (static_cast<uint32_t>(b.page) >= static_cast<uint32_t>(vm.page_count)) return nullptr;
    *offset = b.offset;
    return &vm.pages[b.page];
}

} // namespace

uint8_t* vm_address(vm_handle h) {
    // Most blocks asked for lie in a resident page: no paging, nothing to check further.
    uint16_t offset;
    const vm_page_header* p = page_of_block(h, &offset);
    if (p && (p->flags & VM_RESIDENT)) return p->memory + offset + VM_CHUNK_HEADER;
    return address_slow(h);
}

uint8_t* vm_address_to_change(vm_handle h) {
    uint16_t offset;
    const vm_page_header* p = page_of_block(h, &offset);
    if (p && (p->flags & (VM_RESIDENT | VM_SWAP_VALID | VM_WRITTEN_AHEAD)) == VM_RESIDENT)
        return p->memory + offset + VM_CHUNK_HEADER;
    return address_to_change_slow(h);
}

void vm_mark_changed(vm_handle h) {
    // Nothing to do for a block whose page has no swap copy, nor an image written ahead
    // (the common case).
    uint16_t offset;
    const vm_page_header* p = page_of_block(h, &offset);
    if (p && !(p->flags & (VM_SWAP_VALID | VM_WRITTEN_AHEAD))) return;
    mark_changed_slow(h);
}

void vm_free(vm_handle h) {
    vm_block_pointer* b = block_pointer(h);
    uint16_t o = b->offset;
    vm_page_no page = b->page;
    b->offset = END;
    b->page = -1;
    vm_page_header* p = find_page(page);
    vm_free_set_mark(&vm.bp_free, h - 1, true);
    make_resident(p);
    vm_drop_swap_copy(p);

    uint8_t* mem = p->memory;
    if (p->first_free == END) {
        p->first_free = o;
        set_chunk_next(mem, o, END);
    } else {
        int32_t prev = -1;
        uint32_t c = p->first_free;
        while (c != END && c < o) {
            uint16_t d = chunk_next(mem, c);
            prev = static_cast<int32_t>(c);
            c = d == END ? END : c + d;
        }
        if (c == o) {
            // already free
        } else if (c != END) {
            if (prev < 0)
                p->first_free = o;
            else
                set_chunk_next(mem, static_cast<uint32_t>(prev), static_cast<uint16_t>(o - prev));
            set_chunk_next(mem, o, static_cast<uint16_t>(c - o));
        } else {
            set_chunk_next(mem, static_cast<uint32_t>(prev), static_cast<uint16_t>(o - prev));
            set_chunk_next(mem, o, END);
        }
    }
    recount(p);
    check_page(p);
}

void vm_list_pages() {
    int disk = 0, memory = 0, total = 0;
    for (vm_page_no i = vm.head; i >= 0; i = vm.pages[i].older) {
        const vm_page_header& p = vm.pages[i];
        con_printf("\npage_num %d", static_cast<int>(p.number));
        if (p.flags & VM_SWAP_VALID) {
            con_print("  DISK");
            ++disk;
        }
        if (p.flags & VM_RESIDENT) {
            con_print("  MEMORY");
            ++memory;
        }
        ++total;
    }
    con_printf("\n\n%d DISK   %d MEMORY   %d total\n", disk, memory, total);
}

void vm_list_block_pointers() {
    // page x 65536 + offset; a free entry (page -1, offset 0xFFFF) shows ffffffff.
    for (int32_t i = 0; i < vm.bp_count; ++i) {
        const vm_block_pointer& b = vm.bps[i];
        const unsigned long long v =
            b.page < 0 ? 0xFFFFFFFFull
                       : static_cast<unsigned long long>(b.page) * 65536u + b.offset;
        con_printf("\nblock pointer index: %llx", v);
    }
}

bool vm_all_resident() {
    return vm.evict_from < 0;
}

int vm_page_count() {
    return vm.page_count;
}

bool vm_page_info(vm_page_no number, vm_page_view* out) {
    if (number < 0 || number >= vm.page_count) return false;
    const vm_page_header& p = vm.pages[number];
    out->number = p.number;
    out->flags = p.flags & (VM_RESIDENT | VM_SWAP_VALID);
    out->first_free = p.first_free;
    out->free_total = p.free_total;
    out->largest_free = p.largest_free;
    out->swap_slot = (p.flags & VM_SWAP_VALID) ? vm.pts[p.swap_entry].slot : -1;
    return true;
}

int vm_page_order(vm_page_no* numbers, int max) {
    int n = 0;
    for (vm_page_no i = vm.head; i >= 0 && n < max; i = vm.pages[i].older)
        numbers[n++] = i;
    return n;
}

void vm_block_info(vm_handle h, vm_page_no* page, uint16_t* offset) {
    vm_block_pointer* b = block_pointer(h);
    *page = b->page;
    *offset = b->offset;
}

uint32_t vm_swap_writes() {
    return vm.swap_writes;
}
uint32_t vm_swap_reads() {
    return vm.swap_reads;
}
int vm_swap_slots() {
    return vm.next_slot;
}
const char* vm_swap_path() {
    return vm.swap_path;
}
int vm_swap_fd() {
    return vm.swap_fd;
}
