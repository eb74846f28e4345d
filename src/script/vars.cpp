// The script variable table and the current input storage.

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "script/script.h"
#include "script/script_internal.h"
#include "storage/types.h"

script_var script_vars[SCRIPT_MAX_VARS];
int16_t script_var_count = 0;
int16_t current_input = 0;

// A remembered lookup of an older generation is looked up again. It starts at 1, so that
// a cache of zeros remembers nothing.
uint64_t script_var_generation = 1;

void script_var_added() {
    ++script_var_generation;
}

int find_script_var_cached(const char* name, expr_var_cache* cache) {
    if (cache->generation == script_var_generation) return cache->slot;
    const int k = find_script_var(name, script_var_count);
    cache->slot = k;
    cache->generation = script_var_generation;
    // The slots never move, and a variable's type is fixed once it is made: an expression
    // reads both through these addresses while the generation lasts.
    cache->type = k ? &script_vars[k - 1].type : nullptr;
    cache->value = k ? &script_vars[k - 1].value : nullptr;
    cache->length = k ? &script_vars[k - 1].length : nullptr;
    return k;
}

int find_script_var(const char* name, int count) {
    for (int i = 0; i < count && i < SCRIPT_MAX_VARS; ++i)
        if (strcasecmp(script_vars[i].name, name) == 0) return i + 1;
    return 0;
}

void script_vars_reset() {
    for (int i = 0; i < script_var_count; ++i) {
        if (type_is_string(std::abs(script_vars[i].type)))
            std::free(const_cast<void*>(val_ptr(script_vars[i].value)));
    }
    script_var_count = 0;
    ++script_var_generation;
}

namespace {

bool script_variable(void*, const char* name, expr_value* value) {
    const int k = find_script_var(name, script_var_count);
    if (k == 0) return false;
    value->type = script_vars[k - 1].type;
    value->v = script_vars[k - 1].value;
    return true;
}

bool script_variable_cached(void*, const char* name, expr_var_cache* cache, expr_value* value) {
    const int k = find_script_var_cached(name, cache);
    if (k == 0) return false;
    value->type = script_vars[k - 1].type;
    value->v = script_vars[k - 1].value;
    return true;
}

is_slot* script_input(void*) {
    if (current_input < 0 || current_input > IS_OUTPUT_SLOT) return nullptr;
    return &is_slots[current_input];
}

} // namespace

const expr_env script_env = {script_variable, script_input, nullptr, script_variable_cached,
                             &script_var_generation};

size_t script_var_bytes(int16_t type) {
    // A value of a type of storage keeps the bytes of its binary size, a string the
    // address of the variable's own text; any other value all 8 bytes.
    const field_type* t = field_type_of(type);
    size_t n = 8;
    if (t && t->stored == t->code) n = type_is_string(type) ? sizeof(void*) : t->size;
    return n;
}

void script_var_store(is_value* dest, int16_t type, const is_value& src) {
    const size_t n = script_var_bytes(type);
    *dest = is_zero_value();
    std::memcpy(dest->b, src.b, n);
}
