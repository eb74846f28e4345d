// The main driver: the order of the whole run, and the console dialogue.

#include "driver/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include "blockstore/vm.h"
#include "fdef/fdef.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "script/script.h"
#include "storage/is.h"

namespace {

// Longest name accepted at a prompt; the buffers hold one character more, for the terminating NUL.
constexpr int NAME_LEN = 30;
constexpr int MAX_INPUTS = 9;

// Every regular file the run reads (definitions, data files, the script, standard input)
// or holds (the swap file): the output file may be none of them.
file_set files_read;

// Dumps a storage and leaves it rewound.
void dump(is_slot* slot) {
    msg_listing(true);
    is_dump(slot);
    msg_listing(false);
    is_rewind(slot);
}

// Reads keys until a lower-case y or n; gives true for y.
bool ask_yes_no() {
    for (;;) {
        int c = con_read_key();
        if (c == 'y') return true;
        if (c == 'n') return false;
    }
}

// The console dialogue: each name is asked for at its step, and asked again until it
// opens.
class dialogue_answers : public run_answers {
  public:
    const char* swap_dir() override { return platform_swap_dir(); }

    named_input input_def(int) override {
        return {ask_input("\nEnter input file definition name: ", true, def_name_), def_name_};
    }
    named_input input_data(int) override {
        return {ask_input("\nEnter input file name: ", false, data_name_), data_name_};
    }
    bool dump_input(int) override {
        con_print("\n\nInput file read");
        con_print("\nDump Internal Storage? ");
        return ask_yes_no();
    }
    bool another_input(int) override {
        con_print("\nRead another file? ");
        return con_read_key() == 'y';
    }
    void maximum_read() override { con_print("\nMaximum number of input files read"); }
    void run_script() override {
        con_discard_typeahead();
        translate();
    }
    bool dump_output() override {
        con_print("\nDump Internal Storage?");
        return ask_yes_no();
    }
    named_input output_def() override {
        return {ask_input("\nEnter output file definition name: ", true, def_name_), def_name_};
    }
    OutStream* output(const file_set* keep) override {
        for (;;) {
            con_print("\nEnter output file name: ");
            con_read_word(out_name_, NAME_LEN);
            if (OutStream* s = out_open(out_name_, keep)) return s;
            con_print("\nCould not open file");
        }
    }
    const char* output_name() override { return out_name_; }

  private:
    static InStream* ask_input(const char* prompt, bool text_mode, char* name) {
        for (;;) {
            con_print(prompt);
            con_read_word(name, NAME_LEN);
            if (InStream* s = in_open(name, text_mode)) return s;
            con_print("\nCould not open file");
        }
    }

    // One buffer for the definition names (input and output), one for the data file
    // name, one for the output file name.
    char def_name_[NAME_LEN + 1] = "";
    char data_name_[NAME_LEN + 1] = "";
    char out_name_[NAME_LEN + 1] = "";
};

} // namespace

int run_job(run_answers& a) {
    is_reset();
    files_read = file_set{};
    in_note_opened(&files_read);
    in_note_fd(0); // an answers file, or an input, given as standard input
    int inputs = 0;
    vm_open(a.swap_dir());

    for (;;) {
        named_input def = a.input_def(inputs);
        named_input data = a.input_data(inputs);
        is_slot* slot = &is_slots[inputs];
        msg_set_file(def.name);
        load_file_def(def.stream);
        msg_set_stream(data.name, data.stream);
        read_input_file(data.stream, slot);
        msg_set_file(nullptr);
        is_rewind(slot);
        in_close(def.stream);
        in_close(data.stream);

        if (a.dump_input(inputs)) dump(slot);
        ++inputs;
        if (inputs >= MAX_INPUTS) {
            a.maximum_read();
            break;
        }
        if (!a.another_input(inputs)) break;
    }

    a.run_script();
    msg_set_file(nullptr);

    is_slot* out_slot = &is_slots[IS_OUTPUT_SLOT];
    is_end_storage(out_slot);
    is_rewind(out_slot);

    if (a.dump_output()) dump(out_slot);

    named_input odef = a.output_def();
    OutStream* out = a.output(&files_read);
    in_note_opened(nullptr);
    msg_set_file(odef.name);
    load_file_def(odef.stream);
    write_output_file(out, out_slot);
    in_close(odef.stream);
    msg_set_file(a.output_name());
    if (!out_close(out)) fatal("\n*** ERROR - unable to write output file");
    msg_set_file(nullptr);

    vm_close();
    con_flush();
    return run_exit_status();
}

void open_standard_descriptors(bool closed[3]) {
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = fcntl(fd, F_GETFD) == -1;
        if (!closed[fd]) continue;
        const int got = ::open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) ::close(got); // cannot happen: the lowest number is free
    }
}

int run_driver() {
    dialogue_answers dialogue;
    return run_job(dialogue);
}
