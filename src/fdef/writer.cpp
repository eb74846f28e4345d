// The output file writer: the output storage written through the current definition.
//
// The definition walk drives the writing. For every field record the field is looked up
// in the current instance of the innermost repeated group (or anywhere onwards when there
// is none), its stored type is checked against the record, and the value is written with
// the field formatter. Going back for a repeat moves the storage cursor to the next
// instance of the group, so that a repetition without limit ends with the last instance.
// No group markers reach the output.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/walk.h"
#include "platform/fatal.h"

namespace {

// Stands for "no type given": get_item leaves the type alone when it reports a field as
// missing from its group instance. No item is stored under this code.
constexpr int16_t NO_TYPE = INT16_MIN;

struct writer {
    OutStream* out;
    is_slot* slot;
    // The text the after-field steps see for a counted string: its bytes, NUL-terminated.
    char bstr_text[IS_STRING_MAX + 1];
    // A 16-bit length of 0 and an empty text: the value of a missing text field.
    uint8_t empty[4];
    // Where the current instance of a repeated group began: the cursor after the last
    // going back (or at the start), and the group it went back for ("" at the start).
    vm_handle start_block;
    int16_t start_index;
    char start_group[FDEF_WORD + 1];
};

// A stored type fits a record when it is the record's code or, for the binary forms and
// BSTR, the code less 100 (binary numbers are stored under their text types, a BSTR
// record takes a stored STR). A negative code fits only itself.
bool type_fits(int16_t code, int16_t stored) {
    if (stored == code) return true;
    return code > 0 && stored == code - 100;
}

bool is_text_form(int16_t code) {
    switch (std::abs(static_cast<int>(code))) {
    case T_FLOAT:
    case T_DOUBLE:
    case T_INT:
    case T_LONG:
    case T_CHAR:
    case T_STR:
        return true;
    default:
        return false;
    }
}

// A field missing from its group instance is written as an empty field of its record, so
// that the columns of the layout stay in place: a text form as an empty text (blanks of
// the width, then the delimiter), a binary number as zero bytes, a BSTR as nothing.
int write_empty_field(writer* wr, const fdef_record* rec, is_value* value) {
    const int code = std::abs(static_cast<int>(rec->code));
    *value = is_zero_value();
    if (code == T_STR || code == T_BSTR) set_ptr(*value, wr->empty);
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
    int found = get_item(0, wr->slot, group, field, &stored, &value);
    if (found != 1) {
        w->status = 0; // the end of the storage: the output ends here
        return false;
    }

    int written;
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

    // The after-field steps see a text itself, not its length.
    if (rec->code == T_STR) {
        set_ptr(value, static_cast<const uint8_t*>(val_ptr(value)) + 2);
    } else if (rec->code == T_BSTR) {
        const uint8_t* p = static_cast<const uint8_t*>(val_ptr(value));
        uint16_t len;
        std::memcpy(&len, p, 2);
        if (len > IS_STRING_MAX) len = IS_STRING_MAX;
        std::memcpy(wr->bstr_text, p + 2, len);
        wr->bstr_text[len] = '\0';
        set_ptr(value, wr->bstr_text);
    }

    w->value = value;
    w->compare_type = compare_type;
    w->have_value = true;
    w->status = static_cast<int16_t>(written);
    return true;
}

// Going back for a repeat moves the cursor onto the next instance of the group. A lookup
// that finds no field in its instance leaves the cursor where it was, and the next record
// of the group, counted from there, would be the same instance again: a repetition
// without limit would write it for ever. So when no lookup of the instance moved the
// cursor, the instance's own group start is passed first.
int16_t next_instance(void* ctx, walk_state*, const walk_entry* e) {
    writer* wr = static_cast<writer*>(ctx);
    char none[1] = {'\0'};
    int16_t type = 0;
    is_value value = is_zero_value();
    const bool unmoved = wr->slot->current == wr->start_block &&
                         wr->slot->index == wr->start_index &&
                         (wr->start_group[0] == '\0' || std::strcmp(wr->start_group, e->name) == 0);
    if (unmoved) {
        if (get_item(1, wr->slot, e->name, none, &type, &value) != 1) return 0;
        ++wr->slot->index; // from the group start (1 to 370) onwards, the link item included
    }
    int16_t status = static_cast<int16_t>(get_item(1, wr->slot, e->name, none, &type, &value));
    wr->start_block = wr->slot->current;
    wr->start_index = wr->slot->index;
    std::memcpy(wr->start_group, e->name, sizeof wr->start_group);
    return status;
}

} // namespace

int write_output_file(OutStream* out, is_slot* slot) {
    progress_phase shown(PROGRESS_WRITING);
    writer wr{};
    wr.out = out;
    wr.slot = slot;
    wr.start_block = slot->current;
    wr.start_index = slot->index;
    walk_hooks hooks{};
    hooks.ctx = &wr;
    hooks.field = write_field;
    hooks.go_back = next_instance;
    run_walk(&hooks);
    return 1;
}
