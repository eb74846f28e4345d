// Placeholder until the output writer lands.
#include "fdef/fdef.h"

int write_output_file(OutStream*, is_slot*) { return 1; }
