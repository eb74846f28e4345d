/*
 * Resets the runtime's global state before each fuzz input and supplies a small storage to work
 * on. The first fuzz_begin makes one temporary directory for the process and turns fatal errors
 * into a thrown FuzzFatal; each call then configures the arena before opening the store in it.
 * g_open tells fuzz_end whether there is a store to close.
 */
#include "fuzz_common.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "blockstore/vm.h"
#include "fdef/fdef.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"
#include "platform/swapfile.h"
#include "script/script.h"
#include "storage/is.h"

namespace {

// Empty until init_once has run, which is how later calls know to return at once.
std::string g_dir;
bool g_open = false;

void throw_fatal() {
    throw FuzzFatal{};
}

void init_once() {
    if (!g_dir.empty()) return;
    // Must be a writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/rt-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    g_dir = d;
    std::atexit([] { rmdir(g_dir.c_str()); }); // empty: every run closes its store
    setenv("VMSWAP", d, 1);
    set_fatal_exit(throw_fatal);
}

void add_str(const char* name, const char* text, is_slot* s) {
    is_value v{};
    set_ptr(v, text);
    is_add_item(name, T_STR, v, s);
}

} // namespace

void fuzz_begin(uint32_t paragraphs) {
    init_once();
    con_capture(true);
    con_take_output();
    con_set_input("");
    swap_inject_faults(-1, -1);
    mem_configure(paragraphs);
    is_reset();
    fdef_head = 0;
    script_vars_reset();
    current_input = 0;
    vm_open(platform_swap_dir()); // the arena must hold the store's pools (about 6400 paragraphs)
    g_open = true;
}

void fuzz_end() {
    if (g_open) {
        // Cleared before the close, so that a vm_close that throws is not tried again by a later
        // fuzz_end.
        g_open = false;
        try {
            vm_close();
        } catch (const FuzzFatal&) {
        }
    }
    // Has its own try, so the variables are reset even when vm_close threw.
    try {
        script_vars_reset();
    } catch (const FuzzFatal&) {
    }
    con_take_output();
}

void fuzz_fill_storage(int slot_no) {
    is_slot* s = &is_slots[slot_no];
    static const char* names[3] = {"ab", "Zeta", ""};
    for (int r = 0; r < 3; ++r) {
        is_value v{};
        is_add_item("REC", T_SGROUP, v, s);
        add_str("NAME", names[r], s);
        set_f32(v, 2.5f * (r + 1));
        is_add_item("AMOUNT", T_FLOAT, v, s);
        v = {};
        // Gives 3, -37 and -77, so that both signs occur.
        set_i16(v, static_cast<int16_t>(3 - r * 40));
        is_add_item("QTY", T_INT, v, s);
        v = {};
        set_char(v, static_cast<char>('x' + r));
        is_add_item("CODE", T_CHAR, v, s);
        v = {};
        set_f64(v, -1.25 * r);
        is_add_item("TOTAL", T_DOUBLE, v, s);
        v = {};
        set_i32(v, 70000 * (r + 1));
        is_add_item("BIG", T_LONG, v, s);
        uint8_t raw[6] = {4, 0, 'a', 0, 'c', 'd'};
        v = {};
        set_ptr(v, raw);
        is_add_item("RAW", T_BSTR, v, s);
        v = {};
        is_add_item("REC", T_EGROUP, v, s);
    }
    is_value v{};
    is_add_item("HDR", T_SGROUP, v, s);
    add_str("TITLE", "report", s);
    is_add_item("HDR", T_EGROUP, v, s);
    is_end_storage(s);
    is_rewind(s);
}
