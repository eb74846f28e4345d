// Placeholder until the input reader lands.
#include "fdef/fdef.h"

int read_input_file(InStream*, is_slot* slot) {
    is_add_item("END IS", T_IS_END, is_zero_value(), slot);
    return 1;
}
