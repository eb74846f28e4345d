// The script variable table and the current input storage.

#include <cstdlib>
#include <strings.h>

#include "script/script.h"

script_var script_vars[SCRIPT_MAX_VARS];
int16_t script_var_count = 0;
int16_t current_input = 0;

int find_script_var(const char* name, int count) {
    for (int i = 0; i < count && i < SCRIPT_MAX_VARS; ++i)
        if (strcasecmp(script_vars[i].name, name) == 0) return i + 1;
    return 0;
}

void script_vars_reset() {
    for (int i = 0; i < script_var_count; ++i) {
        int a = std::abs(script_vars[i].type);
        if (a == T_STR || a == T_BSTR) std::free(const_cast<void*>(val_ptr(script_vars[i].value)));
    }
    script_var_count = 0;
}
