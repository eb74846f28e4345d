// The file definition loader: turns the tokens of a definition text into the linked list
// of definition records in the block store, and fills the type-name table.
//
// A definition is a stream of tokens separated by white space. Numbers are read as "%d"
// reads them (white space passed over, an optional sign, digits); words as "%10s" reads
// them (at most 10 characters that are not white space; the rest of a longer run is the
// next token). Every record starts with a code and a name; the record table below says
// what follows the name.

#include <cstddef>
#include <cstring>

#include "fdef/fdef.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"
#include "storage/types.h"

vm_handle fdef_head = 0;
ftype_entry ftype_table[FTYPE_ENTRIES];
int ftype_count = 0;

namespace {

// One row of the record table: a control record's code and what follows its name.
struct fdef_kind {
    int16_t code;
    const char* name;
    fdef_tokens after;
};

// The control records and what each reads after its name. Field records, one per type of
// the type table, read a delimiter word, a width, decimals and a flag word.
const fdef_kind record_kinds[] = {
    {FD_SGROUP, "SGROUP", FT_NONE},
    {FD_EGROUP, "EGROUP", FT_NONE},
    {FD_REPEAT, "REPEAT", FT_WORD},          // count
    {FD_COUNTED, "COUNTED", FT_WORD},        // group name
    {FD_IF_EQUAL, "IF_EQUAL", FT_WORD},      // value
    {FD_IF_RANGE, "IF_RANGE", FT_TWO_WORDS}, // low bound, high bound
    {FD_NEW_FIELD, "NEW_FIELD", FT_WORD},    // group name
    {FD_SET_TYPE, "SET_TYPE", FT_WORD},      // group name (all SET_ records)
    {FD_SET_NAME, "SET_NAME", FT_WORD},
    {FD_SET_DELIM, "SET_DELIM", FT_WORD},
    {FD_SET_WIDTH, "SET_WIDTH", FT_WORD},
    {FD_SET_DECIMALS, "SET_DECIMALS", FT_WORD},
    {FD_SET_FLAGS, "SET_FLAGS", FT_WORD},
    {FD_UNTIL, "UNTIL", FT_WORD},             // value
    {FD_SKIP_TO_END, "SKIP_TO_END", FT_WORD}, // group name
    {FD_FTYPE, "FTYPE", FT_FTYPE},
};

// Classes of a byte the stream gives, or of -1 at its end (which is in none).
bool is_space(int c) {
    return c >= 0 && char_is_space(static_cast<char>(c));
}
bool is_digit(int c) {
    return c >= 0 && char_is_digit(static_cast<char>(c));
}

void skip_space(InStream* in) {
    while (is_space(in_peek(in)))
        if (in_getc(in) == '\n') msg_count_line();
}

// A number token. On failure the scan stops where it found no digit (a sign before it is
// consumed); an integer beyond 32 bits keeps its low 32 bits.
bool read_number(InStream* in, int32_t* out) {
    skip_space(in);
    int c = in_peek(in);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        in_getc(in);
        c = in_peek(in);
    }
    if (!is_digit(c)) return false;
    uint32_t v = 0;
    while (is_digit(c)) {
        v = v * 10u + static_cast<uint32_t>(c - '0');
        in_getc(in);
        c = in_peek(in);
    }
    if (negative) v = 0u - v;
    *out = static_cast<int32_t>(v);
    return true;
}

// A word token of at most FDEF_WORD characters; fails only at the end of the stream.
bool read_word(InStream* in, char out[FDEF_WORD + 1]) {
    skip_space(in);
    int n = 0;
    for (int c = in_peek(in); n < FDEF_WORD && c >= 0 && !is_space(c); c = in_peek(in)) {
        out[n++] = static_cast<char>(c);
        in_getc(in);
    }
    if (n == 0) return false;
    out[n] = '\0';
    return true;
}

// Reads the tokens that follow a record's name into rec, as its row says.
void read_record_tokens(InStream* in, fdef_tokens after, fdef_record* rec) {
    int32_t n;
    switch (after) {
    case FT_FIELD:
        read_word(in, rec->delim);
        if (read_number(in, &n)) rec->width = low16(n);
        if (read_number(in, &n)) rec->decimals = low16(n);
        read_word(in, rec->flags);
        break;
    case FT_WORD: read_word(in, rec->delim); break;
    case FT_TWO_WORDS:
        read_word(in, rec->delim);
        read_word(in, rec->flags);
        break;
    case FT_NONE:
    case FT_FTYPE:
    case FT_UNKNOWN: break;
    }
}

// Adds a filled record at the end of the list whose last record is *last.
void append_record(const fdef_record& filled, vm_handle* last) {
    vm_handle h = vm_alloc(sizeof(fdef_record));
    fdef_record rec = filled;
    rec.prev = *last;
    rec.next = 0;
    std::memcpy(vm_address(h), &rec, sizeof rec);
    vm_mark_changed(h);
    if (*last) {
        uint8_t* p = vm_address(*last);
        std::memcpy(p + offsetof(fdef_record, next), &h, sizeof h);
        vm_mark_changed(*last);
    } else {
        fdef_head = h;
    }
    *last = h;
}

} // namespace

fdef_tokens fdef_tokens_of(int code) {
    const int64_t a = code < 0 ? -static_cast<int64_t>(code) : code;
    if (a <= INT16_MAX && field_type_of(static_cast<int>(a))) return FT_FIELD;
    for (const fdef_kind& k : record_kinds)
        if (k.code == a) return k.after;
    return FT_UNKNOWN;
}

void load_file_def(InStream* in) {
    fdef_head = 0;
    vm_handle last = 0;
    msg_set_line(1);
    while (!in_eof(in)) {
        int32_t code = 0;
        fdef_record rec{};
        bool have_code = read_number(in, &code);
        bool have_name = read_word(in, rec.name);
        if (!have_code || !have_name) continue;

        const fdef_tokens after = fdef_tokens_of(code);
        if (after == FT_UNKNOWN) {
            // The record is dropped, so the run does less than its definition asks.
            con_print("\n*** ERROR - unknown file def. record");
            note_incomplete();
            continue;
        }
        if (after == FT_FTYPE) {
            if (std::strcmp(rec.name, "FTYPE") == 0) load_ftype_table(in);
            continue;
        }
        rec.code = low16(code);
        read_record_tokens(in, after, &rec);
        append_record(rec, &last);
    }
}

bool load_ftype_table(InStream* in) {
    for (int i = 0; i < FTYPE_ENTRIES; ++i) {
        ftype_entry& e = ftype_table[i];
        int32_t code = 0;
        e = ftype_entry{};
        if (read_number(in, &code)) e.code = low16(code);
        read_word(in, e.name);
        if (e.code == FD_FTYPE_END) {
            ftype_count = i;
            return true;
        }
    }
    ftype_count = FTYPE_ENTRIES;
    return false;
}

bool ftype_code_of(const char* name, int16_t* code) {
    for (int i = 0; i < ftype_count; ++i) {
        if (std::strcmp(ftype_table[i].name, name) == 0) {
            *code = ftype_table[i].code;
            return true;
        }
    }
    return false;
}
