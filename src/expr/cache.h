// The compiled forms of the expression texts evaluated lately.
//
// Compiling depends on the text alone and prints nothing when it succeeds, so the polish
// form of a text that compiled serves every later evaluation of the same text. Only that
// form is kept (with the evaluator's reading of its tokens, which depends on the text
// alone as well): the values of field references and script variables are taken at each
// evaluation, and a text that does not compile is compiled again, and prints its message
// again, every time.
//
// The table is fixed: EXPR_CACHE_SETS sets of EXPR_CACHE_WAYS entries. A text belongs to
// one set by a hash of its characters; when its set is full, the entry used least lately
// gives way. An entry holds the text and a copy of the form, which holds no addresses.
#pragma once

#include <cstddef>

#include "expr/compile.h"

constexpr int EXPR_CACHE_SETS = 32;
constexpr int EXPR_CACHE_WAYS = 4;

// The form kept for the n characters of text (exactly those, letter case included), or
// null. A form found counts as used now.
const polish_form* expr_cache_find(const char* text, size_t n);

// Keeps a copy of form, compiled and prepared from the n characters of text (at most
// EXPR_TEXT_MAX).
void expr_cache_store(const char* text, size_t n, const polish_form* form);

// Whether a form is kept for the n characters of text; unlike expr_cache_find it does
// not count as a use.
bool expr_cache_holds(const char* text, size_t n);

// The set the n characters of text belong to.
int expr_cache_set_of(const char* text, size_t n);

// Forgets every form.
void expr_cache_clear();
