#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "blockstore/vm.h"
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

} // namespace

TestRun::TestRun(unsigned paragraphs, bool open_store) : open_(open_store) {
    char tmpl[] = "/tmp/rt-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("VMSWAP", dir_.c_str(), 1);
    mem_configure(paragraphs);
    con_capture(true);
    con_take_output();
    con_set_input("");
    set_fatal_exit(throw_fatal);
    swap_inject_faults(-1, -1);
    is_reset();
    if (open_) vm_open();
}

TestRun::~TestRun() {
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

std::string TestRun::output() { return con_take_output(); }
void TestRun::input(const std::string& text) { con_set_input(text); }
void TestRun::close_store() {
    open_ = false;
    vm_close();
}
