// The environment of an evaluation: all that an expression reads from outside itself.
//
// The caller of an evaluation hands in the variables that names stand for and the storage
// that field references read, as two hooks and one context pointer of its own; the
// evaluator reaches nothing else of the program around it. The script interpreter
// supplies its variable table and its current input storage; a test or a fuzz target
// supplies a small table.
#pragma once

#include "expr/compile.h"
#include "storage/is.h"

struct expr_value;

struct expr_env {
    // The variable that a name without a comma stands for, its name compared ignoring
    // letter case. On success gives true and writes its type and value into *value; a
    // STR or BSTR value's text stays the caller's, unchanged until the evaluation ends.
    // Gives false when there is no such variable (the operand is then INT 0).
    bool (*variable)(void* context, const char* name, expr_value* value);
    // The storage that field references read through get_item and that "nxt_rec" moves
    // on, or null when there is none (every reference then fails, without a message).
    is_slot* (*input)(void* context);
    // Passed to the hooks as it is.
    void* context;
    // The same answer as variable, for a reference that remembers its last lookup in
    // *cache, which the hook may use while it is still right and renews otherwise; null
    // when the caller keeps nothing (variable is then used).
    bool (*variable_cached)(void* context, const char* name, expr_var_cache* cache,
                            expr_value* value) = nullptr;
    // With variable_cached: the caller's generation of its table, which changes whenever a
    // name may come to stand for another variable or for none, and whenever a variable's
    // type or value may move. A remembered lookup of this generation is read through its
    // addresses at once; null when every reference asks variable_cached.
    const uint64_t* generation = nullptr;
};
