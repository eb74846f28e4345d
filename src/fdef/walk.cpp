// The definition walk: goes through the current definition list, carries out its group
// and control records with the group stack, and calls the reader's or the writer's hooks
// for what differs between them.
//
// Control records that wait for a value (REPEAT, COUNTED, NEW_FIELD, SET_TYPE to
// SET_FLAGS, UNTIL) are pushed on the stack when walked. After every field the top of the
// stack is worked in passes until a pass changes nothing, so that records waiting for
// the same field act in the reverse of their order in the definition. A group end repeats
// its group while the top entry's count allows and goes back to the entry's record.
//
// Records live in the block store: every record is copied out of its block before
// anything else is called, and every change is written through a fresh address and marked.
// The walk keeps the copies it made, and the field records decoded, until a record changes.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fdef/delim.h"
#include "fdef/reader_scan.h"
#include "fdef/walk.h"
#include "fdef/walk_loop.h"
#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/types.h"

uint32_t walk_detail::fdef_changes = 0;

namespace {

using namespace walk_detail;

constexpr const char* UNKNOWN = "UNKNOWN";

// The type a value of the code is held as: the stored code of its type (a binary number
// form is its text type), or 0 when the code is no field type.
int16_t value_type_of(int code) {
    const field_type* t = field_type_of(code);
    return t ? t->stored : 0;
}

void copy_word(char dst[FDEF_WORD + 1], const char* src, size_t n) {
    if (n > FDEF_WORD) n = FDEF_WORD;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void copy_word(char dst[FDEF_WORD + 1], const char* src) {
    copy_word(dst, src, std::strlen(src));
}

void write_record(vm_handle h, const fdef_record& rec) {
    std::memcpy(vm_address(h), &rec, sizeof rec);
    vm_mark_changed(h);
    ++fdef_changes;
}

// The text of a BSTR value (the address of a 16-bit length and its bytes): its bytes, up
// to their length or a NUL, whichever comes first.
const char* counted_text(const is_value& value, size_t* n) {
    const void* counted = val_ptr(value);
    const char* s = reinterpret_cast<const char*>(counted_bytes(counted));
    *n = strnlen(s, counted_len(counted));
    return s;
}

// The text of a string value, cut to FDEF_WORD characters: a STR value is the address of
// a NUL-terminated text, a BSTR value the address of a 16-bit length and its bytes (which
// end early at a NUL). False for a value of any other type, which has no text.
bool value_word(int16_t type, const is_value& value, char out[FDEF_WORD + 1]) {
    const void* p = val_ptr(value);
    if (!p) return false;
    if (type == T_STR) {
        const char* s = static_cast<const char*>(p);
        copy_word(out, s, strnlen(s, FDEF_WORD));
        return true;
    }
    if (type == T_BSTR) {
        size_t n;
        const char* s = counted_text(value, &n);
        copy_word(out, s, n);
        return true;
    }
    return false;
}

// A 16-bit number of an integer value: INT and BINT as they are, LONG and BLONG their low
// 16 bits. False for a value of any other type.
bool value_int16(int16_t type, const is_value& value, int16_t* out) {
    const int16_t held = value_type_of(type);
    if (held != T_INT && held != T_LONG) return false;
    *out = val_i16(value);
    return true;
}

template <typename T> int sign_of_difference(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- the walk ----

// Names an entry: its name and the name's key change together.
void name_entry(walk_entry* e, const char* name) {
    copy_word(e->name, name);
    e->name_key = is_key_of(e->name);
}

bool is_repeating(const walk_entry& e) {
    return e.code == FD_REPEAT || e.code == FD_COUNTED;
}

// UNTIL: a value equal to the entry's word ends the innermost repetition; the walk goes
// on after that group's end record.
void until_step(walk_state* w, const fdef_record& field) {
    walk_entry* e = top_entry(w);
    if (compare_value(field.code, e->arg, &w->value) != 0) {
        pop_entry(w);
        return;
    }
    while (w->top >= 0 && !is_repeating(w->stack[w->top]))
        pop_entry(w);
    if (w->top < 0) return;
    w->following = after_group(w->current, w->stack[w->top].name);
    pop_entry(w);
}

void set_step(walk_state* w, const fdef_record& field) {
    walk_entry* e = top_entry(w);
    if (std::strcmp(e->name, UNKNOWN) == 0) name_entry(e, w->pending);
    modify_field(e->code, e->name, e->arg, &w->value, field.code, w->current);
    if (e->code == FD_SET_NAME) value_word(field.code, w->value, w->pending);
    pop_entry(w);
}

// The count of a COUNTED entry arrives with its count field; from then on the entry
// stands for the group it counts, and its first pass begins. A count from a 32-bit field
// (LONG, BLONG) keeps its full value; any other is read as a 16-bit number. A count of 0
// or below ends the group after one pass. The count field itself belongs to no pass of
// the group.
void counted_step(walk_state* w, const fdef_record& field) {
    walk_entry* e = top_entry(w);
    const bool wide = value_type_of(field.code) == T_LONG;
    const int32_t n = wide ? val_i32(w->value) : val_i16(w->value);
    e->count = n > 0 ? n : 0;
    name_entry(e, e->arg);
    e->arg[0] = '\0';
    e->found = false;
}

void new_field_step(walk_state* w) {
    walk_entry* e = top_entry(w);
    insert_field(e->arg, w->current);
    pop_entry(w);
    copy_word(w->pending, UNKNOWN);
}

// One pass over the top of the stack; true when it changed something.
bool after_field_pass(walk_state* w, const fdef_record& field) {
    bool changed = false;
    walk_entry* e = top_entry(w);
    if (!e || e->code == FD_REPEAT) return false; // nothing on top waits for a value
    if (e && e->code == FD_UNTIL) {
        until_step(w, field);
        changed = true;
    }
    e = top_entry(w);
    if (e && e->code >= FD_SET_TYPE && e->code <= FD_SET_FLAGS) {
        set_step(w, field);
        changed = true;
    }
    e = top_entry(w);
    if (e && e->code == FD_COUNTED && e->count == -1 && std::strcmp(e->name, field.name) == 0) {
        counted_step(w, field);
        changed = true;
    }
    e = top_entry(w);
    if (e && e->code == FD_NEW_FIELD) {
        new_field_step(w);
        changed = true;
    }
    return changed;
}

} // namespace

void walk_detail::begin_walk(walk_state* w) {
    w->current = fdef_head;
    w->going = true;
    w->compare_type = FD_UNTYPED;
    w->have_value = false;
    copy_word(w->pending, UNKNOWN);
    w->top = -1;
}

void walk_detail::push_entry(walk_state* w, const fdef_record& rec) {
    if (w->top + 1 > WALK_STACK - 1) fatal("\n*** ERROR - stack overflow");
    walk_entry& e = w->stack[++w->top];
    e = walk_entry{};
    e.code = static_cast<int16_t>(abs_code(rec.code));
    name_entry(&e, rec.name);
    e.handle = w->current;
    copy_word(e.arg, rec.delim);
    e.count = -1;
    e.pass_fields = w->fields;
    int16_t n;
    if (e.code == FD_REPEAT && scan_int16(e.arg, &n) == 1) e.count = n; // else without limit
    if (e.code == FD_COUNTED) e.handle = 0;
}

void walk_detail::after_field(walk_state* w, const fdef_record& field) {
    while (after_field_pass(w, field)) {
    }
}

// IF_EQUAL and IF_RANGE: whether the last value leaves the group out. Before the first
// field there is no value, and the group is left out.
bool walk_detail::leave_out(const walk_state* w, const fdef_record& rec) {
    if (!w->have_value) return true;
    if (abs_code(rec.code) == FD_IF_EQUAL)
        return compare_value(w->compare_type, rec.delim, &w->value) != 0;
    return compare_value(w->compare_type, rec.delim, &w->value) > 0 ||
           compare_value(w->compare_type, rec.flags, &w->value) < 0;
}

// The record after the end record of group, searched from start: where a left-out group
// goes on.
vm_handle walk_detail::after_group(vm_handle start, const char* group) {
    fdef_record end;
    fdef_read(skip_group(start, group), &end);
    return end.next;
}

void fdef_read(vm_handle h, fdef_record* out) {
    std::memcpy(out, vm_address(h), sizeof *out);
}

const walk_entry* walk_innermost_repeat(const walk_state* w) {
    for (int i = w->top; i >= 0; --i)
        if (is_repeating(w->stack[i])) return &w->stack[i];
    return nullptr;
}

void walk_mark_found(walk_state* w) {
    for (int i = 0; i <= w->top; ++i)
        w->stack[i].found = true;
}

bool walk_decode_every_time = false;

namespace {

// The hooks of a table, those left null doing nothing.
struct table_hooks {
    const walk_hooks* h;
    bool field(walk_state* w, const fdef_record* rec) { return h->field(h->ctx, w, rec); }
    void group_start(walk_state* w, const fdef_record* rec) {
        if (h->group_start) h->group_start(h->ctx, w, rec);
    }
    void group_end(walk_state* w, const fdef_record* rec) {
        if (h->group_end) h->group_end(h->ctx, w, rec);
    }
    bool go_back(walk_state* w, const walk_entry* e) {
        return h->go_back ? h->go_back(h->ctx, w, e) : true;
    }
    void end(walk_state* w) {
        if (h->end) h->end(h->ctx, w);
    }
};

} // namespace

void run_walk(const walk_hooks* hooks) {
    table_hooks t{hooks};
    walk_loop(t);
}

int compare_value(int16_t type, const char* text, const is_value* value) {
    char word[FDEF_WORD + 1];
    copy_word(word, delim_chars(text));

    const int16_t stored = value_type_of(type);
    is_value w = is_zero_value();
    if (type_is_number(stored) && scan_value(stored, word, &w) != 1) return 1;
    switch (stored) {
    case T_FLOAT: return sign_of_difference(val_f32(w), val_f32(*value));
    case T_DOUBLE: return sign_of_difference(val_f64(w), val_f64(*value));
    case T_INT: return sign_of_difference(val_i16(w), val_i16(*value));
    case T_LONG: return sign_of_difference(val_i32(w), val_i32(*value));
    case T_CHAR:
        return sign_of_difference(static_cast<int8_t>(word[0]), static_cast<int8_t>(value->b[0]));
    case T_STR: {
        const char* s = static_cast<const char*>(val_ptr(*value));
        if (!s) return 1;
        return sign_of_difference(std::strcmp(word, s), 0);
    }
    case T_BSTR: {
        // The bytes compare as a text, character by character like STR.
        if (!val_ptr(*value)) return 1;
        size_t n;
        const char* s = counted_text(*value, &n);
        const size_t wl = std::strlen(word);
        int r = std::memcmp(word, s, wl < n ? wl : n);
        if (r == 0) return sign_of_difference(wl, n); // the shorter is the smaller
        return sign_of_difference(r, 0);
    }
    default: return 1; // no value of this type compares equal
    }
}

vm_handle skip_group(vm_handle start, const char* group) {
    fdef_record rec;
    fdef_read(start, &rec);
    for (vm_handle h = rec.next; h; h = rec.next) {
        fdef_read(h, &rec);
        if (rec.code == FD_EGROUP && std::strcmp(rec.name, group) == 0) return h;
    }
    fatal("\n*** ERROR - error skipping group");
}

bool modify_field(int16_t code, const char* field, const char* group, const is_value* value,
                  int16_t type, vm_handle start) {
    bool in_group = std::strcmp(group, UNKNOWN) == 0;
    fdef_record rec;
    for (vm_handle h = start; h; h = rec.next) {
        fdef_read(h, &rec);
        int c = abs_code(rec.code);
        if (c == FD_SGROUP && std::strcmp(rec.name, group) == 0)
            in_group = true;
        else if (c == FD_EGROUP && std::strcmp(rec.name, group) == 0)
            in_group = false;
        else if ((is_field_code(c) || c == FD_UNTYPED) && in_group &&
                 std::strcmp(rec.name, field) == 0) {
            int16_t n;
            switch (code) {
            case FD_SET_TYPE:
                if (type == T_STR) {
                    // A name that the table lacks leaves the type as it was.
                    const char* s = static_cast<const char*>(val_ptr(*value));
                    if (s) ftype_code_of(s, &rec.code);
                } else if (value_type_of(type) == T_INT) {
                    rec.code = val_i16(*value);
                }
                break;
            case FD_SET_NAME: value_word(type, *value, rec.name); break;
            case FD_SET_DELIM: value_word(type, *value, rec.delim); break;
            case FD_SET_WIDTH:
                if (value_int16(type, *value, &n)) rec.width = n;
                break;
            case FD_SET_DECIMALS:
                if (value_int16(type, *value, &n)) rec.decimals = n;
                break;
            case FD_SET_FLAGS: value_word(type, *value, rec.flags); break;
            default: break;
            }
            write_record(h, rec);
            return true;
        }
    }
    return false;
}

bool insert_field(const char* group, vm_handle start) {
    fdef_record end;
    vm_handle end_h = 0;
    for (vm_handle h = start; h; h = end.next) {
        fdef_read(h, &end);
        if (abs_code(end.code) == FD_EGROUP && std::strcmp(end.name, group) == 0) {
            end_h = h;
            break;
        }
    }
    if (!end_h) return false;

    fdef_record rec{};
    rec.prev = end.prev;
    rec.next = end_h;
    rec.code = FD_UNTYPED;
    copy_word(rec.name, UNKNOWN);
    copy_word(rec.delim, "NONE");
    rec.width = 0;
    rec.decimals = 0;
    copy_word(rec.flags, "N");
    vm_handle h = vm_alloc(sizeof(fdef_record));
    write_record(h, rec);

    fdef_read(end_h, &end);
    end.prev = h;
    write_record(end_h, end);
    if (rec.prev) {
        fdef_record before;
        fdef_read(rec.prev, &before);
        before.next = h;
        write_record(rec.prev, before);
    } else {
        fdef_head = h;
    }
    return true;
}
