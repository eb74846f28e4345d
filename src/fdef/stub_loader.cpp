// Placeholder until the definition loader lands.
#include "fdef/fdef.h"

vm_handle fdef_head = 0;

int load_file_def(InStream*) {
    fdef_head = 0;
    return 1;
}
int load_ftype_table(InStream*) { return 1; }
int ftype_code_of(const char*, int16_t*) { return 0; }
