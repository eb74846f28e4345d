// File definitions: the loaded definition list, the type-name table, and the readers and
// writers of data files that walk it.
#pragma once

#include <cstdint>

#include "blockstore/vm.h"
#include "platform/stream.h"
#include "storage/is.h"

constexpr int FDEF_WORD = 10; // characters of a word token

// Record codes of a file definition (field records use the type codes of storage).
enum : int16_t {
    FD_SGROUP = 2000,
    FD_EGROUP = 2001,
    FD_REPEAT = 2020,
    FD_COUNTED = 2030,
    FD_IF_EQUAL = 2040,
    FD_IF_RANGE = 2041,
    FD_NEW_FIELD = 2060,
    FD_SET_TYPE = 2070,
    FD_SET_NAME = 2071,
    FD_SET_DELIM = 2072,
    FD_SET_WIDTH = 2073,
    FD_SET_DECIMALS = 2074,
    FD_SET_FLAGS = 2075,
    FD_UNTIL = 2080,
    FD_SKIP_TO_END = 2081,
    FD_FTYPE = 2090,
    FD_FTYPE_END = 2091,
    FD_UNTYPED = 9999,
};

// One record of a loaded definition, held in its own block of the block store.
struct fdef_record {
    vm_handle prev;
    vm_handle next;
    int16_t code; // with its sign as written
    char name[FDEF_WORD + 1];
    char delim[FDEF_WORD + 1]; // delimiter word, or the argument of a control record
    int16_t width;
    int16_t decimals;
    char flags[FDEF_WORD + 1]; // flag word, or the high bound of IF_RANGE
};

// First record of the most recently loaded definition; 0 when it holds none.
extern vm_handle fdef_head;

// What a record holds after its code and name.
enum fdef_tokens : uint8_t {
    FT_FIELD,     // delimiter word, width, decimals, flag word
    FT_NONE,      // nothing (group start and end)
    FT_WORD,      // one word into delim
    FT_TWO_WORDS, // a word into delim and a word into flags (IF_RANGE)
    FT_FTYPE,     // the type-name block; adds no record
    FT_UNKNOWN,   // no record has the code
};

// What a record of the code (by its absolute value) reads after its name: FT_FIELD for a
// field type of the type table, the row of the record table for a control record.
fdef_tokens fdef_tokens_of(int code);

// The type-name table that an FTYPE block fills, one for the whole run.
constexpr int FTYPE_ENTRIES = 20;
struct ftype_entry {
    int16_t code;
    char name[FDEF_WORD + 1];
};
extern ftype_entry ftype_table[FTYPE_ENTRIES];
extern int ftype_count; // entries in use

// Reads a definition from an open text stream up to its end and makes it current.
void load_file_def(InStream* in);

// Reads the entries of an FTYPE block (after "2090 FTYPE"); true when it ended with its
// end entry, false after 20 entries without one.
bool load_ftype_table(InStream* in);

// Finds the code of a type name in the table; true with *code set, or false with *code
// unchanged.
bool ftype_code_of(const char* name, int16_t* code);

// Reads a data stream through the current definition into a storage slot, ending it
// with an end item.
void read_input_file(InStream* data, is_slot* slot);

// Writes a storage slot to an output stream through the current definition.
void write_output_file(OutStream* out, is_slot* slot);
