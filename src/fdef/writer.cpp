// The output file writer: the output storage written through the current definition.
//
// The definition walk drives the writing. For every field record the field is looked up
// in the current instance of the innermost repeated group (or anywhere onwards when there
// is none), its stored type is checked against the record, and the value is written with
// the field formatter. Going back for a repeat moves the storage cursor to the next
// instance of the group, so that a repetition without limit ends with the last instance.
// No group markers reach the output. A field that writes nothing (an empty text without
// width or delimiter, a counted string missing from its record) is written as nothing and
// the walk goes on; only the end of the storage or a failed write ends it.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fdef/delim.h"
#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/walk.h"
#include "platform/fatal.h"
#include "storage/counted.h"
#include "storage/types.h"

namespace {

// Stands for "no type given": get_item leaves the type alone when it reports a field as
// missing from its group instance. No item is stored under this code.
constexpr int16_t NO_TYPE = INT16_MIN;

// A storage cursor position.
struct position {
    vm_handle block;
    int16_t index;
};

struct writer {
    OutStream* out;
    is_slot* slot;
    // A 16-bit length of 0 and an empty text: the value of a missing text field.
    uint8_t empty[4];
    // For each repeating entry of the group stack (by its position): where the cursor
    // stood when the current pass of its group began.
    position pass[WALK_STACK];
};

// A stored type fits a record when it is the record's code or the code the record's type
// is stored under (binary numbers are stored under their text types); a BSTR record also
// takes a stored STR. A negative code fits only itself.
bool type_fits(int16_t code, int16_t stored) {
    if (stored == code) return true;
    const field_type* t = field_type_of(code);
    if (!t) return false;
    return stored == t->stored || (t->form == type_form::counted && stored == T_STR);
}

// Whether the record's values are written as text (numbers, characters, strings).
bool is_text_form(int16_t code) {
    const field_type* t = field_type_of(std::abs(static_cast<int>(code)));
    return t && (t->form == type_form::number || t->form == type_form::text);
}

// A field missing from its group instance is written as an empty field of its record, so
// that the columns of the layout stay in place: a text form as an empty text (blanks of
// the width, then the delimiter), a binary number as zero bytes, a BSTR as nothing.
int write_empty_field(writer* wr, const fdef_record* rec, is_value* value) {
    const int code = std::abs(static_cast<int>(rec->code));
    *value = is_zero_value();
    if (type_is_string(code)) set_ptr(*value, wr->empty);
    if (!is_text_form(rec->code))
        return format_field(wr->out, rec->code, rec->delim, rec->width, rec->decimals, rec->flags,
                            value);
    is_value text = is_zero_value();
    set_ptr(text, wr->empty);
    // Only the STR form knows keep-delimiter; every other text form adds its delimiter.
    return format_field(wr->out, T_STR, rec->delim, rec->width, 0, code == T_STR ? rec->flags : "N",
                        &text);
}

bool write_field(void* ctx, walk_state* w, const fdef_record* rec) {
    writer* wr = static_cast<writer*>(ctx);
    const walk_entry* e = walk_innermost_repeat(w);
    const char* group = e ? e->name : "";

    char field[sizeof rec->name];
    std::memcpy(field, rec->name, sizeof field);
    int16_t stored = NO_TYPE;
    is_value value = is_zero_value();
    // The empty cell of a CSV field ("C") is an item left out on purpose: missing without a
    // warning, and written as an empty cell.
    const bool quiet =
        is_text_form(rec->code) && field_letters_of(rec->flags).csv && delim_is_set(rec->delim);
    int found = get_item(lookup_mode::find_field, wr->slot, group, field, &stored, &value, !quiet);
    if (found != 1) {
        w->status = 0; // the end of the storage: the output ends here
        return false;
    }

    int written; // 1, 0 for a write of nothing, -1 for a failed write
    int16_t compare_type;
    if (stored == NO_TYPE) {
        written = write_empty_field(wr, rec, &value);
        compare_type = rec->code;
    } else {
        if (!type_fits(rec->code, stored))
            fatal("\n*** ERROR - file def type doesn't match IS type %d %d\nField %s", rec->code,
                  stored, rec->name);
        written = format_field(wr->out, rec->code, rec->delim, rec->width, rec->decimals,
                               rec->flags, &value);
        compare_type = stored;
    }

    // The after-field steps see a STR value as its text itself, not its length. A BSTR
    // record's value stays a 16-bit length and the bytes (a stored STR comes that way too,
    // its NUL after them), which the steps read as a counted string and compare as text.
    if (rec->code == T_STR) set_ptr(value, counted_bytes(val_ptr(value)));
    if (rec->code == T_BSTR) compare_type = T_BSTR;

    w->value = value;
    w->compare_type = compare_type;
    w->have_value = true;
    // A write of nothing is done; a failed write ends the walk (the run reports it when
    // the output is closed).
    w->status = written < 0 ? 0 : 1;
    return true;
}

void note_pass_start(void* ctx, walk_state* w, const walk_entry* e) {
    writer* wr = static_cast<writer*>(ctx);
    wr->pass[e - w->stack] = position{wr->slot->current, wr->slot->index};
}

// Going back for a repeat moves the cursor onto the next instance of the group. A lookup
// that finds no field in its instance leaves the cursor where it was, before the
// instance (where a lookup before the group, such as a header field or the count field of
// a COUNTED group, left it) or on the instance's own group start (where the last going
// back left it). The next record of the group counted from there would be the same
// instance again, written twice or, under a repetition without limit, for ever. So when
// the cursor stands where it stood when the pass began, the instance's own group start is
// passed first.
int16_t next_instance(void* ctx, walk_state* w, const walk_entry* e) {
    writer* wr = static_cast<writer*>(ctx);
    char none[1] = {'\0'};
    int16_t type = 0;
    is_value value = is_zero_value();
    const position& began = wr->pass[e - w->stack];
    if (wr->slot->current == began.block && wr->slot->index == began.index) {
        if (get_item(lookup_mode::next_record, wr->slot, e->name, none, &type, &value) != 1)
            return 0;
        ++wr->slot->index; // from the group start (1 to 370) onwards, the link item included
    }
    return static_cast<int16_t>(
        get_item(lookup_mode::next_record, wr->slot, e->name, none, &type, &value));
}

} // namespace

void write_output_file(OutStream* out, is_slot* slot) {
    progress_phase shown(PROGRESS_WRITING);
    format_new_output();
    writer wr{};
    wr.out = out;
    wr.slot = slot;
    walk_hooks hooks{};
    hooks.ctx = &wr;
    hooks.field = write_field;
    hooks.go_back = next_instance;
    hooks.pass_start = note_pass_start;
    run_walk(&hooks);
}
