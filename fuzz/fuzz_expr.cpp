// One expression through compile and evaluate, over a fixed storage and a table of three
// variables. The first byte chooses the requested type.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "expr/expr.h"
#include "fuzz_common.h"
#include "storage/is.h"

namespace {

struct fuzz_var {
    const char* name;
    expr_value value;
};

// Every entry must be set before find_var runs, because strcasecmp needs names that are not null.
fuzz_var vars[3];

// Ignores case, so "N" finds "n"; when no name matches, *value stays untouched.
bool find_var(void*, const char* name, expr_value* value) {
    for (const fuzz_var& v : vars) {
        if (strcasecmp(v.name, name) == 0) {
            *value = v.value;
            return true;
        }
    }
    return false;
}

is_slot* input_of(void*) {
    return &is_slots[0];
}

const expr_env env = {find_var, input_of, nullptr};

void set_var(int i, const char* name, int16_t type, is_value v) {
    vars[i].name = name;
    vars[i].value.type = type;
    vars[i].value.v = v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int16_t requests[8] = {ANY_TYPE, T_FLOAT, T_DOUBLE, T_INT,
                                        T_LONG,   T_CHAR,  T_STR,    T_BSTR};
    // Static because vars still points at it after the call has returned.
    static char hello[] = "hello";
    if (size == 0) return 0;
    // The low three bits index the table: a first byte of 11 gives 11 & 7 = 3, which requests
    // T_INT.
    int16_t type = requests[data[0] & 7];
    std::string text;
    // Zero bytes are dropped, since the text is passed on as a C string and would end at the first
    // one.
    for (size_t i = 1; i < size; ++i)
        if (data[i] != 0) text.push_back(static_cast<char>(data[i]));

    fuzz_begin();
    try {
        fuzz_fill_storage(0);
        is_value v{};
        set_f64(v, 5.0);
        set_var(0, "n", T_DOUBLE, v);
        v = {};
        set_i16(v, 7);
        set_var(1, "i", T_INT, v);
        v = {};
        set_ptr(v, hello);
        set_var(2, "s", T_STR, v);
        // A successful STR or BSTR result belongs to this caller, which must free it.
        expr_value result{};
        if (eval_expression(&type, &result, text.c_str(), env) &&
            (result.type == T_STR || result.type == T_BSTR))
            std::free(const_cast<void*>(val_ptr(result.v)));
    } catch (const FuzzFatal&) {
    }
    fuzz_end();
    return 0;
}
