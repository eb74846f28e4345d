// The definition walk shared by the input reader and the output writer.
//
// The walk goes through the current definition list record by record, carries out the
// group and control records with a stack of pending entries, and calls hooks for what
// differs between reading and writing: the action for a field record, group starts and
// ends, going back for a repeat, and the end of the walk.
#pragma once

#include <cstdint>

#include "fdef/fdef.h"
#include "fdef/field_spec.h"
#include "storage/is.h"

constexpr int WALK_STACK = 21; // positions 0 to 20

// A pending control record on the group stack.
struct walk_entry {
    int16_t code; // absolute value of the record's code
    char name[FDEF_WORD + 1];
    is_name_key name_key; // the key of name, for the writer's lookups; set with name
    vm_handle handle;     // where to go back to when the group repeats; 0 when not known
    int32_t count;        // -1: without limit (for COUNTED also: not known yet)
    char arg[FDEF_WORD + 1];
    uint32_t pass_fields; // the walk's field count when the current pass began
    // Whether a field was found in the current pass of the repetition (set by the writer
    // through walk_mark_found, cleared whenever a pass begins).
    bool found;
};

struct walk_state {
    vm_handle current;   // the record being walked
    vm_handle following; // the record walked next
    bool going;          // the walk ends when it becomes false

    // The last value: set by the field hook. For the after-field steps a STR value is the
    // address of a NUL-terminated text and a BSTR value the address of a 16-bit length
    // followed by the bytes.
    is_value value;
    int16_t compare_type; // type under which IF_EQUAL and IF_RANGE compare the last value
    bool have_value;      // false before the first field of the walk

    char pending[FDEF_WORD + 1]; // set by SET_NAME and NEW_FIELD
    walk_entry stack[WALK_STACK];
    int16_t top; // -1 when empty

    uint32_t fields; // field records processed so far

    // The field record being walked, decoded (while its field hook runs).
    const field_spec* fspec;
    // The key of the name of the group start or end record being walked (while its hook
    // runs).
    const is_name_key* group_key;
};

struct walk_hooks {
    void* ctx;
    // Processes one field record (a copy of it). Sets w->going (false ends the walk), and
    // w->value, w->compare_type and w->have_value for a value produced. Gives true when
    // the after-field steps are to be taken for this field (with rec->code as the type).
    bool (*field)(void* ctx, walk_state* w, const fdef_record* rec);
    // Group start and group end (before the repeat test). May be null.
    void (*group_start)(void* ctx, walk_state* w, const fdef_record* rec);
    void (*group_end)(void* ctx, walk_state* w, const fdef_record* rec);
    // Going back for a repeat of entry e; gives whether the walk goes on. May be null (it
    // goes on).
    bool (*go_back)(void* ctx, walk_state* w, const walk_entry* e);
    // End of the walk. May be null.
    void (*end)(void* ctx, walk_state* w);
};

// Walks the current definition list (fdef_head) with the given hooks. Each field record
// is decoded once (field_spec) and decoded again after a definition record has changed
// (SET_TYPE to SET_FLAGS, NEW_FIELD).
void run_walk(const walk_hooks* hooks);

// For tests: when set, every field record is decoded afresh each time it is walked.
extern bool walk_decode_every_time;

// The innermost REPEAT or COUNTED entry of the stack, or null.
const walk_entry* walk_innermost_repeat(const walk_state* w);

// A field has been found: the current pass of every repetition in progress has found one.
// A pass begins with none found: the first pass of a REPEAT when it is pushed, of a
// COUNTED when its count arrives, and every later pass when the walk goes back for it.
void walk_mark_found(walk_state* w);

// Sign of the text's value minus the value, read under the type code: -1, 0 or 1. A type
// outside the table compares as not equal (1).
int compare_value(int16_t type, const char* text, const is_value* value);

// The first record after start (following next) named group with the code 2001. Fatal
// when there is none.
vm_handle skip_group(vm_handle start, const char* group);

// Changes one field record (SET_TYPE to SET_FLAGS); true when a target was found.
bool modify_field(int16_t code, const char* field, const char* group, const is_value* value,
                  int16_t type, vm_handle start);

// Adds an UNTYPED field record before the end record of group; true when that was found.
bool insert_field(const char* group, vm_handle start);

// Reads a definition record into *out (copies all its fields).
void fdef_read(vm_handle h, fdef_record* out);
