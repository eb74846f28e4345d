// The interpreter of translation scripts: loading a script, the command table and its
// dispatcher, and the statements (record stepping, script variables, typed assignments,
// marker lines) with "swap_input" and "exit".

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "expr/expr.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "storage/is.h"

namespace {

int cmd_swap_input(script_run* run);
int cmd_sort(script_run* run);
int cmd_exit(script_run* run);

struct command_entry {
    const char* keyword;
    int (*handler)(script_run*);
};

// The command keywords in the order in which the dispatcher compares them. Every keyword
// equal to the command word runs its handler, and each comparison sees the command word
// as the handlers before it left it: a skip clears it, a taken branch's "else" turns it
// into "endif" so that the endif step runs on the same pass.
const command_entry command_table[] = {
    {"while", cmd_while},           // while (condition)
    {"endwhile", cmd_endwhile},     // back to the innermost while line
    {"for", cmd_for},               // for name = first,last,step
    {"next", cmd_next},             // end of the innermost for loop
    {"if", cmd_if},                 // if (condition)
    {"else", cmd_else},             // else, or else (condition)
    {"endif", cmd_endif},           // end of the if block
    {"swap_input", cmd_swap_input}, // swap_input(n): input storage n becomes current
    {"sort", cmd_sort},             // sort(storage,direction,group,field,...)
    {"exit", cmd_exit},             // end the script
};

struct keyword_code {
    const char* keyword;
    int16_t code;
};

// Type keywords of typed assignments (name,TYPE = expression).
const keyword_code type_table[] = {
    {"INT", T_INT},   {"FLOAT", T_FLOAT}, {"DOUBLE", T_DOUBLE}, {"LONG", T_LONG},
    {"CHAR", T_CHAR}, {"STR", T_STR},     {"BSTR", T_BSTR},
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

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* s) {
    while (is_blank(*s))
        ++s;
    return s;
}

bool is_string_type(int16_t type) {
    return type == T_STR || type == T_BSTR;
}

is_slot* output_storage() {
    return &is_slots[IS_OUTPUT_SLOT];
}

// Keeps one line read from the script unless it is empty or holds blanks and tabs only.
void keep_line(script_run* run, const std::string& text) {
    const char* s = text.c_str();
    if (*skip_blanks(s) == '\0') return;
    if (run->count == SCRIPT_MAX_LINES)
        fatal("\n*** ERROR - translate: maximum # of command lines exceeded");
    size_t n = std::strlen(s);
    char* line = static_cast<char*>(std::malloc(n + 1));
    if (!line) fatal_wait_key("Can't allocate memory for commands");
    std::memcpy(line, s, n + 1);
    run->lines[run->count++] = line;
}

void release_lines(script_run* run) {
    for (int i = 0; i < run->count; ++i)
        std::free(run->lines[i]);
    run->count = 0;
}

// ---- commands of this file ----

int cmd_swap_input(script_run* run) {
    const char* open = std::strchr(run->lines[run->line - 1], '(');
    if (!open) return script_stop(run, run->line, "swap_input without \"(\"");
    const char* p = open + 1;
    int32_t n;
    if (!scan_int(&p, &n)) return script_stop(run, run->line, "swap_input number cannot be read");
    if (n < 0 || n >= IS_OUTPUT_SLOT || is_slots[n].first == 0)
        return script_stop(run, run->line, "swap_input names no input storage that was read");
    current_input = static_cast<int16_t>(n);
    return 1;
}

int cmd_sort(script_run* run) {
    sort_records(run->lines[run->line - 1]);
    return 1;
}

// Open loops and blocks are abandoned with the rest of the script.
int cmd_exit(script_run* run) {
    script_end(run);
    return 1;
}

int command_steps(script_run* run) {
    for (const command_entry& c : command_table)
        if (strcasecmp(run->word, c.keyword) == 0 && !c.handler(run)) return 0;
    return 1;
}

// ---- statements ----

// nxt_rec(group): moves the current input storage to the next record of the group. The
// line does nothing else, whatever else it holds.
int nxt_rec_statement(script_run* run, const char* s) {
    const char* open = std::strchr(s, '(');
    const char* close = open ? std::strchr(open + 1, ')') : nullptr;
    if (!close) return script_stop(run, run->line, "nxt_rec without its group in brackets");
    std::string group(open + 1, close);
    char field[IS_NAME_LEN + 1] = "";
    int16_t type = 0;
    is_value value = is_zero_value();
    get_item(1, &is_slots[current_input], group.c_str(), field, &type, &value);
    return 1;
}

// Checks a name for an item or a script variable; gives 0 after the warning.
int check_name(script_run* run, const std::string& name) {
    if (name.empty()) return script_stop(run, run->line, "empty name");
    if (name.size() > static_cast<size_t>(IS_NAME_LEN))
        return script_stop(run, run->line, "name longer than 11 characters");
    return 1;
}

// name,TYPE = expression: appends one item to the output storage on every pass.
int typed_assignment(script_run* run, const std::string& name, const std::string& keyword,
                     const char* expression) {
    if (!check_name(run, name)) return 0;
    const keyword_code* k = find_keyword(type_table, keyword.c_str());
    if (!k) return script_stop(run, run->line, "unknown type keyword");
    int16_t type = k->code;
    expr_value result{};
    if (!eval_expression(&type, &result, expression))
        return script_stop(run, run->line, "expression could not be evaluated");
    is_add_item(name.c_str(), k->code, result.v, output_storage());
    if (is_string_type(k->code)) std::free(const_cast<void*>(val_ptr(result.v)));
    return 1;
}

// name = expression: a script variable takes the type of its first assignment and keeps
// it; later values are converted to that type.
int variable_assignment(script_run* run, const std::string& name, const char* expression) {
    if (!check_name(run, name)) return 0;
    int at = find_script_var(name.c_str(), script_var_count);
    if (at == 0 && script_var_count == SCRIPT_MAX_VARS)
        return script_stop(run, run->line, "more than 20 script variables");
    int16_t type = at ? script_vars[at - 1].type : ANY_TYPE;
    expr_value result{};
    if (!eval_expression(&type, &result, expression))
        return script_stop(run, run->line, "expression could not be evaluated");
    script_var* var;
    if (at) {
        var = &script_vars[at - 1];
        if (is_string_type(var->type)) std::free(const_cast<void*>(val_ptr(var->value)));
    } else {
        var = &script_vars[script_var_count++];
        std::memcpy(var->name, name.c_str(), name.size() + 1);
        var->type = type;
    }
    script_var_store(&var->value, var->type, result.v);
    return 1;
}

// Left side: the first blank-delimited word before the first "="; the expression is all
// of the line after it.
int assignment(script_run* run, const char* s, const char* eq) {
    const char* end = s;
    while (end < eq && !is_blank(*end))
        ++end;
    std::string left(s, end);
    if (left.empty()) return script_stop(run, run->line, "no name before \"=\"");
    size_t comma = left.find(',');
    if (comma == std::string::npos) return variable_assignment(run, left, eq + 1);
    return typed_assignment(run, left.substr(0, comma), left.substr(comma + 1), eq + 1);
}

// name,KEYWORD, both exactly as written: appends a group marker or an end item.
int marker_line(script_run* run, const char* s) {
    const char* comma = std::strchr(s, ',');
    if (!comma) return script_stop(run, run->line, "not a command, assignment or marker line");
    std::string name(s, comma);
    if (!check_name(run, name)) return 0;
    const keyword_code* k = find_keyword(marker_table, comma + 1);
    if (!k) return script_stop(run, run->line, "unknown marker keyword");
    is_add_item(name.c_str(), k->code, is_zero_value(), output_storage());
    return 1;
}

int statement_steps(script_run* run) {
    const char* s = skip_blanks(run->lines[run->line - 1]);
    if (std::strstr(s, "nxt_rec")) return nxt_rec_statement(run, s);
    if (const char* eq = std::strchr(s, '=')) return assignment(run, s, eq);
    return marker_line(run, s);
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

int is_command_keyword(const char* word) {
    for (const command_entry& c : command_table)
        if (strcasecmp(word, c.keyword) == 0) return 1;
    return 0;
}

int script_stop(const script_run* run, int line, const char* reason) {
    con_printf("\n*** WARNING - translate: %s; script stopped at line %d: %s", reason, line,
               run->lines[line - 1]);
    return 0;
}

int scan_int(const char** p, int32_t* value) {
    const char* s = *p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
        ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (*s < '0' || *s > '9') return 0;
    int32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < 1000000) v = v * 10 + (*s - '0'); // far beyond 16 bits is enough
    *value = negative ? -v : v;
    *p = s;
    return 1;
}

uint32_t script_step_budget = 0;

void load_script(InStream* in, script_run* run) {
    run->count = 0;
    std::string text;
    for (;;) {
        int c = in_getc(in);
        if (c == -1 || c == '\r' || c == '\n') {
            keep_line(run, text);
            text.clear();
            if (c == -1) return;
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
}

int16_t run_script(script_run* run) {
    run->depth = 0;
    run->nloops = 0;
    int16_t result = 1;
    uint32_t steps = 0;
    for (run->line = 1; run->line <= run->count; ++run->line) {
        if (script_step_budget != 0 && ++steps > script_step_budget) {
            result = 0;
            break;
        }
        command_word(run->lines[run->line - 1], run->word);
        if (std::strncmp(run->word, "//", 2) == 0) continue;
        int ok = is_command_keyword(run->word) ? command_steps(run) : statement_steps(run);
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
    char name[15];
    if (con_read_line(name, 14) == 0) return 0;
    InStream* in = in_open(name, true);
    if (!in) return 0;
    return translate_stream(in);
}
