// Translation scripts: the interpreter, its variable table and the current input storage.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "storage/is.h"

// A script variable has the layout of a storage item: name, type code, 8-byte value. A
// STR or BSTR variable's value holds the address of its own text; a STR variable keeps
// the length of its text beside it, set wherever the value is.
struct script_var {
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value value;
    int64_t length;
};

constexpr int SCRIPT_MAX_VARS = 20;
extern script_var script_vars[SCRIPT_MAX_VARS];
extern int16_t script_var_count;

// The current input storage (0 at program start, set by "swap_input").
extern int16_t current_input;

// Position (from 1) of the first of the first count variables whose name equals name,
// ignoring case; 0 when none does.
int find_script_var(const char* name, int count);

// Empties the variable table (releasing the texts it holds).
void script_vars_reset();

// Asks for a translation file and runs it; appends to the output storage. Gives 1 when the
// script ran to its end or to "exit", 0 otherwise. Enter alone runs no script, silently; a
// named file that cannot be opened, or a script that stops early, is warned about and
// noted as a run that did less than asked (exit status 2).
int16_t translate();
// translate() on a script already opened (and closed here), without the prompt.
int16_t translate_script(InStream* in);

// For fuzzing: when not 0, a script stops (giving 0) after this many steps, so that a
// loop without end is cut short. The program leaves it 0.
extern uint32_t script_step_budget;

// The sort command, given the whole text of its line. It ends the run on a line it
// cannot carry out.
void sort_records(const char* line);

// For tests: off, every sort fetches the fields of both records at each comparison (no
// kept keys); on, the program's setting.
void sort_keep_keys(bool on);
