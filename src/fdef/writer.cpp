// The output file writer: the output storage written through the current definition.
//
// The definition walk drives the writing. For every field record the field is looked up
// in the current instance of the innermost repeated group (or anywhere onwards when there
// is none), its stored type is checked against the record, and the value is written with
// the field formatter. Going back for a repeat moves the storage cursor to the next
// instance of the group, so that a repetition without limit ends with the last instance;
// an instance in which no field of the pass was found is written once, as empty fields.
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
#include "fdef/walk_loop.h"
#include "platform/fatal.h"
#include "platform/progress.h"
#include "storage/cursor.h"
#include "storage/lookup.h"
#include "storage/types.h"

namespace {

struct writer {
    OutStream* out;
    is_slot* slot;
    // Zero bytes: an empty text and an empty counted string, the value of a missing string
    // field.
    uint8_t empty[4];
    // The group start of the output storage last counted for the progress line: going back
    // for a repeat may reach the same record again.
    is_place counted{0, -1};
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

// A field missing from its group instance is written as an empty field of its record, so
// that the columns of the layout stay in place: a text form as an empty text (blanks of
// the width, then the delimiter), a binary number as zero bytes, a BSTR as nothing.
field_write write_empty_field(writer* wr, const fdef_record* rec, is_value* value) {
    const int code = std::abs(static_cast<int>(rec->code));
    *value = is_zero_value();
    if (type_is_string(code)) set_ptr(*value, wr->empty);
    if (!type_is_text_form(code))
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

    int16_t stored = 0;
    is_value value = is_zero_value();
    const field_spec& fspec = *w->fspec;
    const is_lookup_keys keys =
        is_keys_of(lookup_mode::find_field, e ? e->name_key : is_name_key{}, fspec.name_key);
    lookup_result found = lookup_result::item;
    if (!is_find_field_near(keys, wr->slot, &stored, &value)) {
        // The empty cell of a CSV field ("C") is an item left out on purpose: missing
        // without a warning, and written as an empty cell.
        const bool quiet = type_is_text_form(fspec.form) && fspec.letters.csv && fspec.delim_set;
        char field[sizeof rec->name];
        std::memcpy(field, rec->name, sizeof field);
        found = get_item_walk(lookup_mode::find_field, keys, wr->slot, group, field, &stored,
                              &value, !quiet);
    }
    if (found == lookup_result::end) {
        w->going = false; // the end of the storage: the output ends here
        return false;
    }

    field_write written;
    int16_t compare_type;
    if (found == lookup_result::missing) {
        written = write_empty_field(wr, rec, &value);
        compare_type = rec->code;
    } else {
        walk_mark_found(w);
        if (!type_fits(rec->code, stored))
            fatal("\n*** ERROR - file def type doesn't match IS type %d %d\nField %s", rec->code,
                  stored, rec->name);
        // A BSTR record takes a stored STR as the counted string of its text (its NUL after
        // the bytes counted), and so do the after-field steps.
        if (stored == T_STR && rec->code == T_BSTR)
            set_ptr(value, is_looked_up_counted(static_cast<const char*>(val_ptr(value))));
        written = format_field_spec(wr->out, fspec, &value);
        compare_type = stored;
    }

    // The after-field steps read a BSTR record's value as a counted string and compare it
    // as text.
    if (rec->code == T_BSTR) compare_type = T_BSTR;

    w->value = value;
    w->compare_type = compare_type;
    w->have_value = true;
    // A write of nothing is done; a failed write ends the walk (the run reports it when
    // the output is closed).
    w->going = written != field_write::failed;
    return true;
}

// Moves the cursor one item past the first marker (start or end) of group at or after it:
// past the group start of the instance the cursor stands before or on, or past the group
// end of the instance it stands in. Only the items' names and types are read, so that the
// last value (a text in the lookup buffer) stays as it was. False at the end of the
// storage.
bool pass_instance(is_slot* slot, const char* group) {
    if (!slot->current) return false;
    is_cursor at = is_cursor_of(*slot);
    for (;;) {
        const int16_t t = is_cursor_type(at);
        if (t == T_IS_END) return false;
        if (is_cursor_at_exit(at, +1)) {
            if (!is_cursor_pass(&at, +1)) return false; // the chain ends without an end item
            continue;
        }
        if ((t == T_SGROUP || t == T_EGROUP) &&
            std::strncmp(is_cursor_item(at).name, group, IS_NAME_BYTES) == 0)
            break;
        is_cursor_step(&at, +1);
    }
    is_cursor_step(&at, +1); // onto the link at 371 at most, which the next lookup passes
    is_cursor_store(at, slot);
    return true;
}

// Going back for a repeat moves the cursor onto the next instance of the group. After a
// pass that found a field the cursor stands on the last field found, and the next record
// of the group counted from there is the next instance. This holds also when the field
// was found before the group's first record (a header field, the count field of a COUNTED
// group, a field of an enclosing record named like one of the group's): that first
// record is then written by the next pass. A pass in which every lookup warned leaves the
// cursor where the pass found it: before the instance it stood for, on that instance's
// group start, or inside it (where a lookup outside the group found a field of the
// group's first record). The next record counted from there could be the same instance
// again, written twice or, under a repetition without limit, for ever, or the one after
// it, never written; so that instance is passed first.
bool next_instance(void* ctx, walk_state*, const walk_entry* e) {
    writer* wr = static_cast<writer*>(ctx);
    char none[1] = {'\0'};
    int16_t type = 0;
    is_value value = is_zero_value();
    if (!e->found && !pass_instance(wr->slot, e->name)) return false;
    const is_lookup_keys keys = is_keys_of(lookup_mode::next_record, e->name_key, is_name_key{});
    if (get_item(lookup_mode::next_record, keys, wr->slot, e->name, none, &type, &value) !=
        lookup_result::record)
        return false;
    const is_place at{wr->slot->current, wr->slot->index};
    if (wr->slot == &is_slots[IS_OUTPUT_SLOT] &&
        (at.block != wr->counted.block || at.index != wr->counted.index)) {
        wr->counted = at;
        progress_output_record();
    }
    return true;
}

// The writer's hooks, called by the walk's loop directly.
struct writer_walk {
    writer* wr;
    bool field(walk_state* w, const fdef_record* rec) { return write_field(wr, w, rec); }
    void group_start(walk_state*, const fdef_record*) {}
    void group_end(walk_state*, const fdef_record*) {}
    bool go_back(walk_state* w, const walk_entry* e) { return next_instance(wr, w, e); }
    void end(walk_state*) {}
};

// The writer's walk flattened: the lookups, the fetch of a text and the formatter's path
// for plain fields are all inline in its loop.
[[gnu::flatten]] void write_walk(writer_walk& hooks) {
    walk_loop(hooks);
}

} // namespace

void write_output_file(OutStream* out, is_slot* slot) {
    progress_phase shown(PROGRESS_WRITING);
    format_new_output();
    writer wr{};
    wr.out = out;
    wr.slot = slot;
    writer_walk hooks{&wr};
    write_walk(hooks);
}
