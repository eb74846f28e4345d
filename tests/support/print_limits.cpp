// Prints the capacities of this build, one "name value" a line, for the end-to-end tests,
// which test each build at its own limits.

#include <cstdio>

#include "blockstore/vm_internal.h"
#include "platform/capacities.h"
#include "platform/memory.h"

namespace {

unsigned long long paragraphs_of(unsigned long long bytes) {
    return (bytes + MEM_PARAGRAPH - 1) / MEM_PARAGRAPH;
}

// Pages that an arena of the given paragraphs holds besides the pools.
unsigned long long pages_in(unsigned long long arena) {
    const unsigned long long pools =
        paragraphs_of(sizeof(vm_page_header) * static_cast<unsigned long long>(VM_PAGE_HEADERS)) +
        paragraphs_of(sizeof(vm_page_table_entry) *
                      static_cast<unsigned long long>(VM_PAGE_TABLE_ENTRIES)) +
        paragraphs_of(sizeof(vm_block_pointer) *
                      static_cast<unsigned long long>(VM_BLOCK_POINTERS));
    return arena > pools ? (arena - pools) / (VM_PAGE_SIZE / MEM_PARAGRAPH) : 0;
}

} // namespace

int main() {
    std::printf("classic %d\n", RECTRANS_CLASSIC);
    std::printf("pages %d\n", static_cast<int>(VM_PAGE_HEADERS));
    std::printf("page_table_entries %d\n", static_cast<int>(VM_PAGE_TABLE_ENTRIES));
    std::printf("block_pointers %d\n", static_cast<int>(VM_BLOCK_POINTERS));
    std::printf("sort_records %llu\n", static_cast<unsigned long long>(RECTRANS_SORT_RECORDS));
    std::printf("arena_paragraphs %llu\n", static_cast<unsigned long long>(MEM_DEFAULT_PARAGRAPHS));
    std::printf("arena_pages %llu\n", pages_in(MEM_DEFAULT_PARAGRAPHS));
    std::printf("bigmem_pages %llu\n", pages_in(RECTRANS_BIGMEM_PARAGRAPHS));
    return 0;
}
