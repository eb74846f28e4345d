// Shared set-up of the fuzz targets: every input runs in a fresh block store over a fresh
// memory arena, with the console captured and fatal errors returned to the target.
#pragma once

#include <cstddef>
#include <cstdint>

// Thrown by the exit handler of fatal(); the target catches it and goes on.
struct FuzzFatal {};

// Opens a fresh run (arena of the given size, cleared slots, open block store).
void fuzz_begin(uint32_t paragraphs = 32768);
// Closes the run again, whatever state a fatal error left it in.
void fuzz_end();

// Appends a small storage of three records to a slot: group REC with NAME (STR),
// AMOUNT (FLOAT), QTY (INT), CODE (CHAR), TOTAL (DOUBLE), BIG (LONG), RAW (BSTR),
// then a group HDR with TITLE (STR); ended with the end item and rewound.
void fuzz_fill_storage(int slot);
