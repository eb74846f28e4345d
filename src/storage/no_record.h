// What next_record lookups of a storage slot found nothing after.
//
// A next_record lookup that finds no further record of its group walks to the end item and
// leaves the cursor where it was; a script that tests for an optional record on every pass
// of a loop would walk the rest of the storage each time. So each of the ten slots
// remembers, for a few group names, the earliest position from which such a lookup found
// nothing, and the end item where it stopped: no start of that group lies between them, so
// a lookup from any position between the two finds nothing as well, and gives the same
// answer (type 91, the end item's value bytes, the cursor unchanged) at once. Positions are
// ordered by the place of their block in the chain, taken from the links of the blocks that
// the lookup which found nothing has just read (from its cursor's block to the end); a later
// such lookup from an earlier block takes the places again from there. Blocks before the
// cursor are not read for it.
//
// Whatever changes a chain or its descriptor makes its slot forget: appending an item or
// writing an end item through a descriptor of that chain, giving back its blocks (a sort
// rebuilds the chain and gives back the old one), clearing the slots. The memory lives in
// ordinary memory: 8 bytes per item block of a slot that remembers (about 0.02 bytes an
// item), and a few dozen bytes per group name.
#pragma once

#include <cstdint>

#include "storage/is.h"

// The slot whose descriptor cursor is (0 to 9), or -1 when it is none of them.
int is_no_record_slot(const is_slot* cursor);

// Whether a next_record lookup of group from cursor, in the chain of slot, is known to find
// nothing; if so, type and value are set as that lookup would set them.
bool is_no_record_after(int slot, const char* group, const is_slot& cursor, int16_t* type,
                        is_value* value);

// A next_record lookup of group from the slot's cursor found nothing, stopping at the end
// item at end (whose value bytes are end_value), or, with a null end block, at the end of a
// chain without an end item.
void is_note_no_record(int slot, const char* group, const is_slot& from, is_place end,
                       const is_value& end_value);

// The chain of the descriptor (one of the slots, or a copy naming the same first block)
// changes: what its slot remembers is forgotten.
void is_forget_no_record(const is_slot* slot);

// Forgets everything (the slots are cleared).
void is_forget_all_no_record();

// For tests: off, every next_record lookup walks; on (the program's setting), lookups use
// and note what the slots remember. Switching forgets everything.
void is_no_record_memory(bool on);
