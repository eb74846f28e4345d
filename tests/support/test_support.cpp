/*
 * Gives a unit test its own block store, console and fatal exit. The constructor sets the swap
 * directory, arena, console and fatal handler before it opens the store; the destructor closes the
 * store first and then undoes them. Console, handler and environment belong to the whole process,
 * so runs may follow one another but not overlap.
 */
#include "test_support.h"
#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "blockstore/vm.h"
#include "blockstore/vm_internal.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"
#include "platform/swapfile.h"
#include "storage/is.h"

namespace {

void throw_fatal() {
    std::string text = con_take_output();
    con_capture(true);
    // Keep the text in the console too, so that output() still shows it.
    throw FatalError(text);
}

unsigned paragraphs_of(size_t bytes) {
    return static_cast<unsigned>((bytes + MEM_PARAGRAPH - 1) / MEM_PARAGRAPH);
}

} // namespace

unsigned arena_for_pages(int pages) {
    return paragraphs_of(sizeof(vm_page_header) * VM_PAGE_HEADERS) +
           paragraphs_of(sizeof(vm_page_table_entry) * VM_PAGE_TABLE_ENTRIES) +
           paragraphs_of(sizeof(vm_block_pointer) * VM_BLOCK_POINTERS) +
           static_cast<unsigned>(pages) * (VM_PAGE_SIZE / MEM_PARAGRAPH);
}

TestRun::TestRun(unsigned paragraphs, bool open_store) : open_(open_store) {
    char tmpl[] = "/tmp/rt-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("VMSWAP", dir_.c_str(), 1);
    if (paragraphs == 0) {
        const unsigned pools = arena_for_pages(0);
        // Pools of 10000 paragraphs leave the arena at 32768; pools of 40000 raise it to 72768.
        paragraphs = pools < 32768 ? 32768 : pools + 32768;
    }
    mem_configure(paragraphs);
    con_capture(true);
    con_take_output();
    con_set_input("");
    set_fatal_exit(throw_fatal);
    swap_inject_faults(-1, -1);
    is_reset();
    if (open_) vm_open(platform_swap_dir());
}

TestRun::~TestRun() {
    // An exception leaving a destructor would end the process, so a fatal error while closing is
    // caught and the cleanup goes on.
    try {
        if (open_) vm_close();
    } catch (const FatalError&) {
    }
    swap_inject_faults(-1, -1);
    set_fatal_exit(nullptr);
    con_take_output();
    con_capture(false);
    unsetenv("VMSWAP");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TestRun::output() {
    return con_take_output();
}
void TestRun::input(const std::string& text) {
    con_set_input(text);
}
void TestRun::close_store() {
    // Cleared first, so that the destructor does not close again even if vm_close throws.
    open_ = false;
    vm_close();
}
