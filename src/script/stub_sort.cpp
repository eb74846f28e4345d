// Placeholder until the sort command lands.
#include "script/script.h"

int sort_records(const char*) { return 1; }
