// Switches of the sort command for tests (the command itself is sort_records, script.h).
#pragma once

// Off, the rebuild asks for the memory of no record ahead of the one it copies; on, the
// program's setting. Either way the store makes the same choices.
void sort_look_ahead(bool on);

// Off, ranked records sort through the heap that serves every kind of key; on, the
// program's setting, through the heap of ranks alone. Both take the same steps.
void sort_ranked_heap(bool on);

// Off, the sort reads the storage as its lookups do, one walk for each; on, the program's
// setting: where every page of the store is resident, the walk that counts the records
// notes their positions, and one walk of each record reads all its sort fields. Either way
// the store makes the same choices.
void sort_reads_at_once(bool on);
