/*
 * Builds the arena size from the block store's own pool sizes, starts the platform on it and only
 * then opens the store. Teardown runs in reverse: the store closes before the base destructor
 * removes the directory.
 */
#include "store_support.h"

#include "blockstore/vm.h"
#include "blockstore/vm_internal.h"
#include "platform/memory.h"

namespace {

unsigned paragraphs_of(size_t bytes) {
    return static_cast<unsigned>((bytes + MEM_PARAGRAPH - 1) / MEM_PARAGRAPH);
}

// The arena of a store run: as asked, or the default where the pools fit it.
unsigned store_arena(unsigned paragraphs) {
    if (paragraphs != 0) return paragraphs;
    const unsigned pools = arena_for_pages(0);
    return pools < 32768 ? 32768 : pools + 32768;
}

} // namespace

unsigned arena_for_pages(int pages) {
    return paragraphs_of(sizeof(vm_page_header) * VM_PAGE_HEADERS) +
           paragraphs_of(sizeof(vm_page_table_entry) * VM_PAGE_TABLE_ENTRIES) +
           paragraphs_of(sizeof(vm_block_pointer) * VM_BLOCK_POINTERS) +
           static_cast<unsigned>(pages) * (VM_PAGE_SIZE / MEM_PARAGRAPH);
}

StoreRun::StoreRun(unsigned paragraphs, bool open_store)
    : PlatformRun(store_arena(paragraphs)), open_(open_store) {
    if (open_) vm_open(dir().c_str());
}

StoreRun::~StoreRun() {
    // A fatal error in vm_close arrives as an exception, and one leaving a destructor would
    // terminate the test program.
    try {
        if (open_) vm_close();
    } catch (const FatalError&) {
    }
}

void StoreRun::close_store() {
    // Cleared first, so the destructor won't close again even if vm_close throws.
    open_ = false;
    vm_close();
}
