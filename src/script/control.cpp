// The control-flow commands of translation scripts: while loops, counted for loops and if
// blocks with else and else-if branches.
//
// Open blocks live on a stack of at most 9 frames, each the kind of the block and the
// line that opened it:
//   while  pushed when its condition first holds, popped when it turns false; every
//          "endwhile" in between goes back to the while line;
//   for    pushed by the for line with a loop record, both popped when "next" ends the
//          loop;
//   if     pushed when the if condition holds, popped at the endif;
//   else   pushed when an else (or a true else-if) branch is entered, popped at the endif.
// An if block thus holds exactly one frame while one of its branches runs.
//
// A condition is true only when it yields exactly 1. A condition that fails and mentions
// "nxt_rec" (or "NXT_REC") is false: that is how a loop over the records of a group
// ends. Any other failure stops the script.

#include <cstdint>
#include <cstring>

#include "expr/expr.h"
#include "platform/chars.h"
#include "script/script_internal.h"

namespace {

// The three numbers of a for line, in the order written.
enum for_value { FOR_FIRST, FOR_LAST, FOR_STEP, FOR_VALUES };

const block_frame* top_block(const script_run* run) {
    return run->depth > 0 ? &run->blocks[run->depth - 1] : nullptr;
}

bool top_is(const script_run* run, block_kind kind) {
    const block_frame* top = top_block(run);
    return top && top->kind == kind;
}

bool top_is_branch(const script_run* run) {
    return top_is(run, BLOCK_IF) || top_is(run, BLOCK_ELSE);
}

// Evaluates the condition of command line n, the text from its first "(" to its end.
// Gives 1 (true), 0 (false) or -1 when the script must stop.
int eval_condition(script_run* run, int n, const char* no_bracket) {
    script_line& l = run->lines[n - 1];
    const char* open = l.condition;
    if (!open) {
        script_stop(run, n, no_bracket);
        return -1;
    }
    if (l.test_in_place) { // a condition of numbers alone, run in place
        const int c = polish_test_in_place(l.form, script_env);
        if (c >= 0) return c;
    }
    int16_t type = T_INT;
    expr_value result{};
    const bool compiled = l.form;
    const bool ok = eval_expression_kept(&type, &result, nullptr, open, &l.form, script_env);
    if (!compiled && l.form) l.test_in_place = polish_tests_in_place(l.form);
    if (!ok) {
        if (std::strstr(open, "nxt_rec") || std::strstr(open, "NXT_REC")) return 0;
        script_stop(run, n, "condition could not be evaluated");
        return -1;
    }
    return val_i16(result.v) == 1 ? 1 : 0;
}

// Skips forward from the line after from to the first line of the same level whose
// command word is closer (or "else" too, when stop_at_else). Lines that open a nested
// block of the same sort (opener) and their closers are passed over whole; every other
// line is passed over unread. Gives the line number, or 0 when the skip passes the last
// line.
int skip_forward(const script_run* run, int from, command_keyword opener, command_keyword closer,
                 bool stop_at_else) {
    int level = 0;
    for (int n = from + 1; n <= run->count; ++n) {
        const command_keyword word = run->lines[n - 1].keyword;
        if (word == opener) {
            ++level;
        } else if (word == closer) {
            if (level == 0) return n;
            --level;
        } else if (stop_at_else && level == 0 && word == KW_ELSE) {
            return n;
        }
    }
    return 0;
}

// The text of a line after its command word, which is keyword in some letter case, and
// after the blanks around the word.
const char* after_keyword(const char* line, const char* keyword) {
    const char* s = line;
    while (char_is_blank(*s))
        ++s;
    s += std::strlen(keyword);
    while (char_is_blank(*s))
        ++s;
    return s;
}

// An else line without "(" is a plain else, whatever text follows the word ("else //
// otherwise"), unless that text begins with the word "if": "else if x > 3" is plainly a
// condition whose brackets were forgotten.
bool is_plain_else(const char* line) {
    const char* s = after_keyword(line, "else");
    const bool word_if = (s[0] == 'i' || s[0] == 'I') && (s[1] == 'f' || s[1] == 'F') &&
                         (s[2] == '\0' || char_is_blank(s[2]));
    return !word_if;
}

// The if condition (or the else-if condition of line from) was false: finds the branch
// to run, which is the first else-if of the same level whose condition holds, a plain
// else, or none, at the endif.
bool take_later_branch(script_run* run, int from) {
    for (;;) {
        int n = skip_forward(run, from, KW_IF, KW_ENDIF, true);
        if (n == 0) {
            script_end(run);
            return true;
        }
        run->line = n;
        if (run->lines[n - 1].keyword == KW_ENDIF) return true;
        const char* text = run->lines[n - 1].text;
        if (!std::strchr(text, '(')) {
            if (!is_plain_else(text)) return script_stop(run, n, "else-if line without \"(\"");
            return push_block(run, BLOCK_ELSE, n);
        }
        int c = eval_condition(run, n, "");
        if (c < 0) return false;
        if (c == 1) return push_block(run, BLOCK_ELSE, n);
        from = n;
    }
}

} // namespace

static_assert(SCRIPT_MAX_BLOCKS == 9, "the warnings name the limit");

bool push_block(script_run* run, block_kind kind, int line) {
    if (run->depth == SCRIPT_MAX_BLOCKS)
        return script_stop(run, run->line, "more than 9 open blocks");
    run->blocks[run->depth++] = block_frame{kind, line};
    return true;
}

void pop_block(script_run* run) {
    if (run->depth > 0) --run->depth;
}

bool cmd_while(script_run* run) {
    int c = eval_condition(run, run->line, "while line without \"(\"");
    if (c < 0) return false;
    const block_frame* top = top_block(run);
    bool running = top && top->kind == BLOCK_WHILE && top->line == run->line;
    if (c == 1) return running || push_block(run, BLOCK_WHILE, run->line);
    if (running) pop_block(run);
    int end = skip_forward(run, run->line, KW_WHILE, KW_ENDWHILE, false);
    if (end == 0)
        script_end(run);
    else
        run->line = end;
    return true;
}

bool cmd_endwhile(script_run* run) {
    if (!top_is(run, BLOCK_WHILE)) return script_stop(run, run->line, "endwhile without its while");
    run->line = top_block(run)->line - 1;
    return true;
}

// for name = first,last,step. The body runs at least once; the name only labels the loop.
bool cmd_for(script_run* run) {
    if (!push_block(run, BLOCK_FOR, run->line)) return false;
    const char* s = after_keyword(run->lines[run->line - 1].text, "for");
    const char* eq = std::strchr(s, '=');
    if (!eq) return script_stop(run, run->line, "for line without \"=\"");
    const char* end = s;
    while (end < eq && !char_is_blank(*end))
        ++end;
    static_assert(SCRIPT_LOOP_NAME == 39, "the warning names the limit");
    if (end - s > SCRIPT_LOOP_NAME)
        return script_stop(run, run->line, "loop name longer than 39 characters");

    // "%d,%d,%d": each comma follows its number directly.
    int32_t v[FOR_VALUES];
    const char* p = eq + 1;
    for (int i = 0; i < FOR_VALUES; ++i) {
        bool ok = scan_script_int(&p, &v[i]) && v[i] >= INT16_MIN && v[i] <= INT16_MAX &&
                  (i == FOR_STEP || *p++ == ',');
        if (!ok) return script_stop(run, run->line, "for line whose three numbers cannot be read");
    }
    // The body runs once whatever the values; the loop ends at the first "next" whose sum
    // passes the last value. With a step of 0 or below, a first sum that does not pass it
    // is never followed by one that does (the counter would only wrap round the 16-bit
    // range), so only such a loop is refused. "for n = 3,1,0" and "for n = 5,1,-1" run once.
    if (v[FOR_STEP] <= 0 && v[FOR_FIRST] + v[FOR_STEP] <= v[FOR_LAST])
        return script_stop(run, run->line, "for loop that never ends");
    if (run->nloops == SCRIPT_MAX_LOOPS)
        return script_stop(run, run->line, "more than 9 open blocks");

    loop_record* r = &run->loops[run->nloops++];
    std::memcpy(r->name, s, end - s);
    r->name[end - s] = '\0';
    r->current = static_cast<int16_t>(v[FOR_FIRST]);
    r->last = static_cast<int16_t>(v[FOR_LAST]);
    r->step = static_cast<int16_t>(v[FOR_STEP]);
    return true;
}

// The loop ends when the next value would pass the last one. The sum is taken in full
// (not cut to 16 bits), so a loop whose last value lies near the top of the range ends
// instead of wrapping around.
bool cmd_next(script_run* run) {
    if (!top_is(run, BLOCK_FOR) || run->nloops == 0)
        return script_stop(run, run->line, "next without its for");
    loop_record* r = &run->loops[run->nloops - 1];
    int32_t next = int32_t{r->current} + r->step;
    if (next > r->last) {
        pop_block(run);
        --run->nloops;
        return true;
    }
    r->current = static_cast<int16_t>(next);
    run->line = top_block(run)->line; // the body again, not the for line
    return true;
}

bool cmd_if(script_run* run) {
    int c = eval_condition(run, run->line, "if line without \"(\"");
    if (c < 0) return false;
    if (c == 1) return push_block(run, BLOCK_IF, run->line);
    return take_later_branch(run, run->line);
}

// Reached by running: the branch before it was taken, so the rest of the block is passed
// over and the else hands over to the endif step, which runs on the same pass.
bool cmd_else(script_run* run) {
    if (!top_is_branch(run)) return script_stop(run, run->line, "else without its if");
    const char* text = run->lines[run->line - 1].text;
    if (!std::strchr(text, '(') && !is_plain_else(text))
        return script_stop(run, run->line, "else-if line without \"(\"");
    int end = skip_forward(run, run->line, KW_IF, KW_ENDIF, false);
    if (end == 0) {
        script_end(run);
        return true;
    }
    run->line = end;
    run->hand_over = KW_ENDIF;
    return true;
}

bool cmd_endif(script_run* run) {
    if (!top_is_branch(run)) return script_stop(run, run->line, "endif without its if");
    pop_block(run);
    return true;
}
