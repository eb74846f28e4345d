// The interpreter of translation scripts: loading a script, the command table and its
// dispatcher, and the statements (record stepping, script variables, typed assignments,
// marker lines) with "swap_input" and "exit".

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "expr/expr.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "storage/is.h"
#include "storage/types.h"

namespace {

constexpr int SCRIPT_FILE_NAME_LEN = 14; // characters of the translation file name as typed
// Digits of a number are read on while its value lies below this, far beyond 16 bits.
constexpr int32_t SCAN_INT_CAP = 1000000;

bool cmd_swap_input(script_run* run);
bool cmd_sort(script_run* run);
bool cmd_exit(script_run* run);

struct command_entry {
    command_keyword keyword;
    const char* text;
    command_handler handler;
};

// The command keywords and their handlers, a row for each keyword at its own number. A
// command line runs the handler of its keyword, then the handler that one hands over to,
// if any (a taken branch's "else" hands over to "endif", so that the endif step runs on
// the same pass); a skip hands over to none.
constexpr command_entry command_table[] = {
    {KW_WHILE, "while", cmd_while},                // while (condition)
    {KW_ENDWHILE, "endwhile", cmd_endwhile},       // back to the innermost while line
    {KW_FOR, "for", cmd_for},                      // for name = first,last,step
    {KW_NEXT, "next", cmd_next},                   // end of the innermost for loop
    {KW_IF, "if", cmd_if},                         // if (condition)
    {KW_ELSE, "else", cmd_else},                   // else, or else (condition)
    {KW_ENDIF, "endif", cmd_endif},                // end of the if block
    {KW_SWAP_INPUT, "swap_input", cmd_swap_input}, // swap_input(n): storage n becomes current
    {KW_SORT, "sort", cmd_sort},                   // sort(storage,direction,group,field,...)
    {KW_EXIT, "exit", cmd_exit},                   // end the script
};

constexpr bool rows_at_their_keywords() {
    int k = 0;
    for (const command_entry& e : command_table)
        if (e.keyword != k++) return false;
    return k == KW_NONE;
}
static_assert(rows_at_their_keywords(), "every keyword has its row, at its own number");

struct keyword_code {
    const char* keyword;
    int16_t code;
};

// Marker keywords of marker lines (name,KEYWORD).
const keyword_code marker_table[] = {
    {"SGROUP", T_SGROUP},
    {"EGROUP", T_EGROUP},
    {"IS_END", T_IS_END},
};

template <size_t N>
const keyword_code* find_keyword(const keyword_code (&table)[N], const char* w) {
    for (const keyword_code& k : table)
        if (strcasecmp(k.keyword, w) == 0) return &k;
    return nullptr;
}

const char* skip_blanks(const char* s) {
    while (char_is_blank(*s))
        ++s;
    return s;
}

is_slot* output_storage() {
    return &is_slots[IS_OUTPUT_SLOT];
}

// ---- what a line is ----

// The reason a name for an item or a script variable stops the script; null when it is fine.
const char* name_problem(size_t n) {
    static_assert(IS_NAME_LEN == 11, "the warning names the limit");
    if (n == 0) return "empty name";
    if (n > static_cast<size_t>(IS_NAME_LEN)) return "name longer than 11 characters";
    return nullptr;
}

void set_name(script_line* l, const char* s, size_t n) {
    l->problem = name_problem(n);
    if (l->problem) return;
    std::memcpy(l->name, s, n);
    l->name[n] = '\0';
}

// nxt_rec(group): the group is copied behind the line's text, into room kept for it.
void classify_nxt_rec(script_line* l, const char* s, size_t text_len) {
    l->kind = LINE_NXT_REC;
    const char* open = std::strchr(s, '(');
    const char* close = open ? std::strchr(open + 1, ')') : nullptr;
    if (!close) {
        l->problem = "nxt_rec without its group in brackets";
        return;
    }
    char* group = l->text + text_len + 1;
    size_t n = static_cast<size_t>(close - (open + 1));
    std::memcpy(group, open + 1, n);
    group[n] = '\0';
    l->rest = group;
}

// Left side: the first blank-delimited word before the first "="; the expression is all
// of the line after it. A left side with a comma is a name and a type keyword.
void classify_assignment(script_line* l, const char* s, const char* eq) {
    const char* end = s;
    while (end < eq && !char_is_blank(*end))
        ++end;
    l->kind = LINE_VARIABLE;
    l->rest = eq + 1;
    if (end == s) {
        l->problem = "no name before \"=\"";
        return;
    }
    const char* comma = static_cast<const char*>(std::memchr(s, ',', static_cast<size_t>(end - s)));
    if (!comma) {
        set_name(l, s, static_cast<size_t>(end - s));
        return;
    }
    l->kind = LINE_TYPED;
    set_name(l, s, static_cast<size_t>(comma - s));
    if (l->problem) return;
    // The type keyword names a type of storage: the binary forms are no value of a script.
    const std::string keyword(comma + 1, end);
    const field_type* t = field_type_named(keyword.c_str());
    if (!t || t->stored != t->code) {
        l->problem = "unknown type keyword";
        return;
    }
    l->code = t->code;
}

// name,KEYWORD, both exactly as written.
void classify_marker(script_line* l, const char* s) {
    l->kind = LINE_MARKER;
    const char* comma = std::strchr(s, ',');
    if (!comma) {
        l->problem = "not a command, assignment or marker line";
        return;
    }
    set_name(l, s, static_cast<size_t>(comma - s));
    if (l->problem) return;
    const keyword_code* k = find_keyword(marker_table, comma + 1);
    if (!k) {
        l->problem = "unknown marker keyword";
        return;
    }
    l->code = k->code;
}

// Decides what a line is, in the order in which a run used to find it out: a comment, a
// command, then the statements ("nxt_rec" anywhere, else an "=", else a marker).
void classify_line(script_line* l, size_t text_len) {
    l->keyword = KW_NONE;
    l->problem = nullptr;
    l->code = 0;
    l->name[0] = '\0';
    l->rest = nullptr;
    l->condition = nullptr;
    l->stored_type = 0;
    l->stored_mask = 0;
    l->stored_text = false;
    l->form = nullptr;
    l->variable = expr_var_cache{};
    l->in_place_generation = 0;
    l->in_place_value = nullptr;
    l->test_in_place = false;
    char word[SCRIPT_WORD_LEN + 1];
    command_word(l->text, word);
    if (std::strncmp(word, "//", 2) == 0) {
        l->kind = LINE_COMMENT;
        return;
    }
    l->keyword = keyword_of(word);
    if (l->keyword != KW_NONE) {
        l->kind = LINE_COMMAND;
        l->condition = std::strchr(l->text, '(');
        return;
    }
    const char* s = skip_blanks(l->text);
    if (std::strstr(s, "nxt_rec"))
        classify_nxt_rec(l, s, text_len);
    else if (const char* eq = std::strchr(s, '='))
        classify_assignment(l, s, eq);
    else
        classify_marker(l, s);
}

// Keeps one line read from the script unless it is empty or holds blanks and tabs only.
// Its block has room behind the text for a copy of a part of it (the group of nxt_rec).
void keep_line(script_run* run, const std::string& text) {
    const char* s = text.c_str();
    if (*skip_blanks(s) == '\0') return;
    if (run->count == SCRIPT_MAX_LINES)
        fatal("\n*** ERROR - translate: maximum # of command lines exceeded");
    size_t n = std::strlen(s);
    char* line = static_cast<char*>(std::malloc(2 * (n + 1)));
    if (!line) fatal_wait_key("Can't allocate memory for commands");
    std::memcpy(line, s, n + 1);
    script_line* l = &run->lines[run->count++];
    l->text = line;
    classify_line(l, n);
}

void release_lines(script_run* run) {
    for (int i = 0; i < run->count; ++i) {
        std::free(run->lines[i].text);
        eval_kept_release(&run->lines[i].form);
    }
    run->count = 0;
}

// ---- commands of this file ----

bool cmd_swap_input(script_run* run) {
    const char* open = std::strchr(run->lines[run->line - 1].text, '(');
    if (!open) return script_stop(run, run->line, "swap_input without \"(\"");
    const char* p = open + 1;
    int32_t n;
    if (!scan_script_int(&p, &n))
        return script_stop(run, run->line, "swap_input number cannot be read");
    if (n < 0 || n >= IS_OUTPUT_SLOT || is_slots[n].first == 0)
        return script_stop(run, run->line, "swap_input names no input storage that was read");
    current_input = static_cast<int16_t>(n);
    return true;
}

bool cmd_sort(script_run* run) {
    sort_records(run->lines[run->line - 1].text);
    return true;
}

// Open loops and blocks are abandoned with the rest of the script.
bool cmd_exit(script_run* run) {
    script_end(run);
    return true;
}

// Runs the handler of keyword and every handler handed over to after it. Gives false when
// one of them stopped the script.
bool command_steps(script_run* run, command_keyword keyword) {
    while (keyword != KW_NONE) {
        run->hand_over = KW_NONE;
        if (!command_table[keyword].handler(run)) return false;
        keyword = run->hand_over;
    }
    return true;
}

// ---- statements ----

// nxt_rec(group): moves the current input storage to the next record of the group. The
// line does nothing else, whatever else it holds.
void nxt_rec_statement(const script_line& l) {
    char field[IS_NAME_LEN + 1] = "";
    int16_t type = 0;
    is_value value = is_zero_value();
    get_item(lookup_mode::next_record, &is_slots[current_input], l.rest, field, &type, &value);
}

// name,TYPE = expression: appends one item to the output storage on every pass.
bool typed_assignment(script_run* run, script_line& l) {
    int16_t type = l.code;
    expr_value result{};
    bool owned; // the item takes a copy of a text at once, so the text may be borrowed
    if (!eval_expression_kept(&type, &result, &owned, l.rest, &l.form, script_env))
        return script_stop(run, run->line, "expression could not be evaluated");
    is_add_item(l.name, l.code, result.v, output_storage());
    if (owned && type_is_string(l.code)) std::free(const_cast<void*>(val_ptr(result.v)));
    return true;
}

// name = expression: a script variable takes the type of its first assignment and keeps
// it; later values are converted to that type.
bool variable_assignment(script_run* run, script_line& l) {
    const int at = expr_plain_evaluation ? find_script_var(l.name, script_var_count)
                                         : find_script_var_cached(l.name, &l.variable);
    script_var* var = at ? &script_vars[at - 1] : nullptr;
    static_assert(SCRIPT_MAX_VARS == 20, "the warning names the limit");
    if (!var && script_var_count == SCRIPT_MAX_VARS)
        return script_stop(run, run->line, "more than 20 script variables");
    int16_t type = var ? var->type : ANY_TYPE;
    expr_value result;
    if (!eval_expression_kept(&type, &result, nullptr, l.rest, &l.form, script_env))
        return script_stop(run, run->line, "expression could not be evaluated");
    // What a store of the type keeps (its bytes, and whether it is a text the variable
    // owns) depends on the type alone: worked out for the line's last type.
    if (l.stored_type != type || l.stored_mask == 0) {
        l.stored_type = type;
        uint8_t keep[8] = {};
        std::memset(keep, 0xFF, script_var_bytes(type));
        std::memcpy(&l.stored_mask, keep, 8);
        l.stored_text = type_is_string(type);
    }
    if (var) {
        if (l.stored_text) std::free(const_cast<void*>(val_ptr(var->value)));
    } else {
        var = &script_vars[script_var_count++];
        std::memcpy(var->name, l.name, sizeof var->name);
        var->type = type;
        script_var_added();
    }
    uint64_t bits;
    std::memcpy(&bits, result.v.b, 8);
    bits &= l.stored_mask;
    std::memcpy(var->value.b, &bits, 8);
    if (type == T_STR) { // the length of the text, which a line that runs in place never changes
        const char* text = static_cast<const char*>(val_ptr(var->value));
        var->length = text ? static_cast<int64_t>(std::strlen(text)) : 0;
    }
    // Until a variable is added or the table emptied, the name stands for this variable,
    // whose type is the line's: the line may run in place from now on.
    if (l.form && !expr_plain_evaluation && !l.stored_text) {
        l.in_place_generation = script_var_generation;
        l.in_place_value = &var->value;
    }
    return true;
}

// An assignment line run in place (script_line::in_place_generation): 1 when it has
// stored its value, 0 when the script stops, -1 when it is to run as usual.
int assignment_in_place(script_run* run, const script_line& l) {
    const int done =
        polish_assign_in_place(l.form, l.stored_type, l.stored_mask, l.in_place_value, script_env);
    if (done == 0) script_stop(run, run->line, "expression could not be evaluated");
    return done;
}

// Runs a statement as its kind says; a line whose text stops the script does so here,
// when it is reached. A marker line appends a group marker or an end item.
bool statement_steps(script_run* run) {
    script_line& l = run->lines[run->line - 1];
    if (l.in_place_generation == script_var_generation) { // only assignments set it
        const int done = assignment_in_place(run, l);
        if (done >= 0) return done > 0;
    }
    if (l.problem) return script_stop(run, run->line, l.problem);
    switch (l.kind) {
    case LINE_NXT_REC: nxt_rec_statement(l); return true;
    case LINE_VARIABLE: return variable_assignment(run, l);
    case LINE_TYPED: return typed_assignment(run, l);
    default: is_add_item(l.name, l.code, is_zero_value(), output_storage()); return true;
    }
}

} // namespace

void command_word(const char* line, char* word) {
    const char* s = skip_blanks(line);
    int n = 0;
    while (s[n] && s[n] != ' ' && s[n] != '(' && n < SCRIPT_WORD_LEN) {
        word[n] = s[n];
        ++n;
    }
    word[n] = '\0';
}

command_keyword keyword_of(const char* word) {
    for (const command_entry& e : command_table)
        if (strcasecmp(word, e.text) == 0) return e.keyword;
    return KW_NONE;
}

bool script_stop(const script_run* run, int line, const char* reason) {
    con_printf("\n*** WARNING - translate: %s; script stopped at line %d: %s", reason, line,
               run->lines[line - 1].text);
    note_incomplete();
    return false;
}

bool scan_script_int(const char** p, int32_t* value) {
    const char* s = *p;
    while (char_is_space(*s))
        ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (!char_is_digit(*s)) return false;
    int32_t v = 0;
    for (; char_is_digit(*s); ++s)
        if (v < SCAN_INT_CAP) v = v * 10 + (*s - '0');
    *value = negative ? -v : v;
    *p = s;
    return true;
}

uint32_t script_step_budget = 0;

// The line of the file that each command line is, counted from 1 with the empty lines,
// for the messages of the line.
static int32_t file_line_of[SCRIPT_MAX_LINES];

void load_script(InStream* in, script_run* run) {
    run->count = 0;
    std::string text;
    int32_t file_line = 1;
    for (;;) {
        int c = in_getc(in);
        if (c == -1 || c == '\r' || c == '\n') {
            msg_set_line(file_line);
            const int kept = run->count;
            keep_line(run, text);
            if (run->count > kept) file_line_of[kept] = file_line;
            ++file_line;
            text.clear();
            if (c == -1) return;
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
}

int16_t run_script(script_run* run) {
    progress_phase shown(PROGRESS_TRANSLATING);
    run->depth = 0;
    run->nloops = 0;
    int16_t result = 1;
    uint32_t steps = 0;
    for (run->line = 1; run->line <= run->count; ++run->line) {
        if (script_step_budget != 0 && ++steps > script_step_budget) {
            result = 0;
            break;
        }
        const script_line& l = run->lines[run->line - 1];
        if (l.kind == LINE_COMMENT) continue;
        msg_set_line(file_line_of[run->line - 1]);
        // A loop's while and endwhile hand over to no other step: their handlers are called
        // at once.
        bool ok;
        if (l.kind != LINE_COMMAND)
            ok = statement_steps(run);
        else if (l.keyword == KW_WHILE)
            ok = cmd_while(run);
        else if (l.keyword == KW_ENDWHILE)
            ok = cmd_endwhile(run);
        else
            ok = command_steps(run, l.keyword);
        if (!ok) {
            result = 0;
            break;
        }
    }
    release_lines(run);
    return result;
}

int16_t translate_stream(InStream* in) {
    script_vars_reset();
    // Kept between calls so that the lines of a run that a fatal error broke off (in a
    // test) are released by the next one.
    static script_run run;
    release_lines(&run);
    load_script(in, &run);
    in_close(in);
    return run_script(&run);
}

int16_t translate() {
    con_discard_typeahead();
    con_print("\nEnter translation filename:\n");
    char name[SCRIPT_FILE_NAME_LEN + 1];
    if (con_read_line(name, SCRIPT_FILE_NAME_LEN) == 0) return 0;
    InStream* in = in_open(name, true);
    if (!in) {
        // A mistyped name would otherwise pass for a run without a script.
        con_printf("\n*** WARNING - translate: cannot open %s; no script runs", name);
        note_incomplete();
        return 0;
    }
    msg_set_file(name);
    return translate_script(in);
}

int16_t translate_script(InStream* in) {
    const int16_t result = translate_stream(in);
    script_vars_reset(); // the variables end with the script
    return result;
}
