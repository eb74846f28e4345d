/*
 * Turns the platform's fatal exit into a C++ exception and captures its console, so a test can
 * check either and carry on.
 */
#include "test_support.h"

#include <filesystem>
#include <stdlib.h>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"
#include "platform/swapfile.h"

namespace {

void throw_fatal() {
    std::string text = con_take_output();
    con_capture(true);
    // Keep the text in the console too, so that output() still shows it.
    throw FatalError(text);
}

} // namespace

PlatformRun::PlatformRun(unsigned paragraphs) {
    char tmpl[] = "/tmp/rt-test-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl must be a writable array.
    dir_ = mkdtemp(tmpl);
    mem_configure(paragraphs == 0 ? 32768 : paragraphs);
    con_capture(true);
    con_take_output();
    con_set_input("");
    set_fatal_exit(throw_fatal);
    swap_inject_faults(-1, -1);
}

PlatformRun::~PlatformRun() {
    swap_inject_faults(-1, -1);
    set_fatal_exit(nullptr);
    con_take_output();
    con_capture(false);
    // With an error_code, remove_all reports filesystem errors there instead of throwing from the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string PlatformRun::output() {
    return con_take_output();
}
void PlatformRun::input(const std::string& text) {
    con_set_input(text);
}
