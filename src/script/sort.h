// Switches of the sort command for tests (the command itself is sort_records, script.h).
#pragma once

// Off, the rebuild asks for the memory of no record ahead of the one it copies; on, the
// program's setting. Either way the store makes the same choices.
void sort_look_ahead(bool on);
