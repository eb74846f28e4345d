// Inside the interpreter: the state of one running script, shared by the dispatcher
// (translate.cpp) and the control-flow commands (control.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/expr.h"
#include "platform/stream.h"
#include "storage/is.h"

constexpr int SCRIPT_MAX_LINES = 600;
constexpr int SCRIPT_LINE_LEN = 80;  // characters of a command line as scripts are written
constexpr int SCRIPT_WORD_LEN = 100; // characters kept of a command word
constexpr int SCRIPT_MAX_BLOCKS = 9; // open while, for, if and else blocks
constexpr int SCRIPT_MAX_LOOPS = 10; // loop records of open for loops
constexpr int SCRIPT_LOOP_NAME = 39; // characters of a for loop's name

enum block_kind : int16_t { BLOCK_WHILE, BLOCK_FOR, BLOCK_IF, BLOCK_ELSE };

// One open block: its kind and the number of the command line that opened it.
struct block_frame {
    block_kind kind;
    int line;
};

// One open for loop. The counter only labels the loop; expressions cannot read it.
struct loop_record {
    char name[SCRIPT_LOOP_NAME + 1];
    int16_t current;
    int16_t last;
    int16_t step;
};

// The command keywords; each is the number of its row of the command table.
enum command_keyword : int8_t {
    KW_WHILE,
    KW_ENDWHILE,
    KW_FOR,
    KW_NEXT,
    KW_IF,
    KW_ELSE,
    KW_ENDIF,
    KW_SWAP_INPUT,
    KW_SORT,
    KW_EXIT,
    KW_NONE, // a command word that is no keyword
};

// What a command line is. It depends on the text alone, so it is decided once, when the
// script is loaded; running the line then does what the kind says.
enum line_kind : uint8_t {
    LINE_COMMENT,  // command word beginning "//"
    LINE_COMMAND,  // command word one of the keywords
    LINE_NXT_REC,  // a statement holding "nxt_rec": moves a group on
    LINE_VARIABLE, // name = expression
    LINE_TYPED,    // name,TYPE = expression
    LINE_MARKER,   // name,KEYWORD (and every other statement)
};

// One command line and what its text says. A statement whose text already shows that it
// must stop the script (an empty or long name, an unknown keyword, ...) keeps the reason
// in problem, and stops with it when it runs.
struct script_line {
    char* text;
    line_kind kind;
    command_keyword keyword;
    const char* problem;        // statements: null when the text is fine
    int16_t code;               // LINE_TYPED: the type; LINE_MARKER: the marker code
    char name[IS_NAME_LEN + 1]; // assignments and markers: the name
    const char* rest;           // assignments: the expression; LINE_NXT_REC: the group
    const char* condition;      // LINE_COMMAND: the text from its first "(", or null
    int16_t stored_type;        // LINE_VARIABLE: the type of the last variable it stored,
    uint64_t stored_mask;       // the bytes of its value that a store keeps (0: not known)
    bool stored_text;           // and whether the variable owns a text
    polish_form* form;          // the compiled expression or condition, once it has compiled
    expr_var_cache variable;    // LINE_VARIABLE: the last lookup of the variable it assigns
    // LINE_VARIABLE: while the table's generation is in_place_generation (0: never), the
    // line assigns the value of its kept form, of the type stored_type that owns no text,
    // to the variable whose value lies at in_place_value (polish_assign_in_place).
    uint64_t in_place_generation;
    is_value* in_place_value;
    bool test_in_place; // LINE_COMMAND: its kept condition is tested in place
};

// A script while it runs. Command lines are numbered from 1: line n is lines[n - 1].
// After each line the dispatcher adds 1 to line, so a handler that jumps to line n
// leaves line at n - 1; the run ends once line is above count.
struct script_run {
    script_line lines[SCRIPT_MAX_LINES];
    int count;
    int line;
    // The keyword whose handler runs next on the same pass, as the handler that just ran
    // left it: KW_NONE (where the dispatcher sets it before each handler) ends the pass.
    command_keyword hand_over;
    block_frame blocks[SCRIPT_MAX_BLOCKS];
    int depth;
    loop_record loops[SCRIPT_MAX_LOOPS];
    int nloops;
};

// Loads every command line of an open text stream into run (which it clears first).
// Empty lines and lines of blanks and tabs only are not kept. A 601st command line, or
// no memory for one, is fatal.
void load_script(InStream* in, script_run* run);

// Runs a loaded script from its first line and releases its lines. Gives 1 when it ran
// to its end (or to "exit"), 0 when a line stopped it (after a warning).
int16_t run_script(script_run* run);

// Loads and runs a script from an open stream, which it closes: translate() without its
// prompt. Empties the variable table first.
int16_t translate_stream(InStream* in);

// The command word of a line: after the spaces and tabs at its start, the characters up
// to the first space or "(" or the end of the line (a tab does not end it).
void command_word(const char* line, char* word);

// The command keyword that word is, ignoring case; KW_NONE when it is none of the ten.
command_keyword keyword_of(const char* word);

// Prints the warning that stops the script at command line number line, naming the line
// and the reason, and gives false (for "return script_stop(...)").
bool script_stop(const script_run* run, int line, const char* reason);

// Reads a whole number as "%d" does: white space, an optional sign, digits; *p is moved
// past them. Gives false when there are no digits. Values beyond the 16-bit range come out
// beyond it (but are not exact).
bool scan_script_int(const char** p, int32_t* value);

// Ends the run after the current pass.
inline void script_end(script_run* run) {
    run->line = run->count;
}

// The command handlers. Each gives true to go on and false when the script must stop (it
// has printed its warning then). They may move run->line, and set run->hand_over to the
// keyword whose handler runs next on the same pass ("else" hands over to "endif").
using command_handler = bool (*)(script_run* run);

// The control-flow commands.
bool cmd_while(script_run* run);
bool cmd_endwhile(script_run* run);
bool cmd_for(script_run* run);
bool cmd_next(script_run* run);
bool cmd_if(script_run* run);
bool cmd_else(script_run* run);
bool cmd_endif(script_run* run);

// Opens a block; false when the block stack is full (the script stops).
bool push_block(script_run* run, block_kind kind, int line);
void pop_block(script_run* run);

// The environment of the script's expressions: names are the script variables, field
// references read the current input storage.
extern const expr_env script_env;

// The slot (from 1) of the variable name stands for, as find_script_var finds it among
// the variables there are, or 0; taken from *cache while no variable has been added and
// the table has not been emptied since it was last looked up, and remembered there.
int find_script_var_cached(const char* name, expr_var_cache* cache);
// Tells the lookups that remember their slots that a variable has been added to the table.
void script_var_added();
// Counts the changes of which name stands for which slot of the table (a variable added,
// the table emptied); never 0.
extern uint64_t script_var_generation;

// Stores the significant bytes of a value of the given type into a variable's value.
void script_var_store(is_value* dest, int16_t type, const is_value& src);
// The bytes of a value of the given type that script_var_store keeps.
size_t script_var_bytes(int16_t type);
