// The main driver: the console dialogue and the order of the whole run.

#include "driver/driver.h"

#include "blockstore/vm.h"
#include "fdef/fdef.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "script/script.h"
#include "storage/is.h"

namespace {

// Longest name accepted at a prompt; the buffers hold one character more, for the terminating NUL.
constexpr int NAME_LEN = 30;
constexpr int MAX_INPUTS = 9;

// Every regular file the run reads (definitions, data files, the script): the output file
// may be none of them.
file_set files_read;

// Asks again until a file opens, so the caller never gets null and has to close the stream with
// in_close.
InStream* ask_input(const char* prompt, bool text_mode) {
    char name[NAME_LEN + 1];
    for (;;) {
        con_print(prompt);
        con_read_word(name, NAME_LEN);
        if (InStream* s = in_open(name, text_mode)) return s;
        con_print("\nCould not open file");
    }
}

// Passes files_read to out_open, so every input must have been opened before this is called.
OutStream* ask_output(const char* prompt) {
    char name[NAME_LEN + 1];
    for (;;) {
        con_print(prompt);
        con_read_word(name, NAME_LEN);
        if (OutStream* s = out_open(name, &files_read)) return s;
        con_print("\nCould not open file");
    }
}

// Reads keys until a lower-case y or n; gives true for y.
bool ask_yes_no() {
    for (;;) {
        int c = con_read_key();
        if (c == 'y') return true;
        if (c == 'n') return false;
    }
}

} // namespace

int run_driver() {
    is_reset();
    files_read = file_set{};
    // The set is emptied first, so a run starts without the files of an earlier one.
    in_note_opened(&files_read);
    int inputs = 0;
    vm_open(platform_swap_dir());

    for (;;) {
        InStream* def = ask_input("\nEnter input file definition name: ", true);
        InStream* data = ask_input("\nEnter input file name: ", false);
        is_slot* slot = &is_slots[inputs];
        // read_input_file is handed no definition, so this file's own must be loaded before it.
        load_file_def(def);
        read_input_file(data, slot);
        is_rewind(slot);
        in_close(def);
        in_close(data);

        con_print("\n\nInput file read");
        con_print("\nDump Internal Storage? ");
        if (ask_yes_no()) {
            is_dump(slot);
            is_rewind(slot);
        }
        ++inputs;
        // inputs is already counted up here: after the ninth file it is 9, slots 0 to 8 are
        // filled, and the loop ends without asking.
        if (inputs >= MAX_INPUTS) {
            con_print("\nMaximum number of input files read");
            break;
        }
        con_print("\nRead another file? ");
        // Unlike ask_yes_no, a single key decides: anything but a lower-case y, even Y, ends the
        // input.
        if (con_read_key() != 'y') break;
    }

    con_discard_typeahead();
    translate();

    is_slot* out_slot = &is_slots[IS_OUTPUT_SLOT];
    // Added after translate and before the rewind, so that the dump and write_output_file both
    // meet the end item.
    is_add_item("END IS", T_IS_END, is_zero_value(), out_slot);
    is_rewind(out_slot);

    con_print("\nDump Internal Storage?");
    if (ask_yes_no()) {
        is_dump(out_slot);
        is_rewind(out_slot);
    }

    // Asked before the output name, while opened files are still noted, so the output cannot
    // overwrite its own definition.
    InStream* odef = ask_input("\nEnter output file definition name: ", true);
    OutStream* out = ask_output("\nEnter output file name: ");
    in_note_opened(nullptr);
    load_file_def(odef);
    write_output_file(out, out_slot);
    in_close(odef);
    // A failed close ends the run in fatal, so the exit status below is not reached.
    if (!out_close(out)) fatal("\n*** ERROR - unable to write output file");

    vm_close();
    con_flush();
    return run_exit_status();
}
