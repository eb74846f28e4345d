// The loop of the definition walk (walk.h), for the walks that call their hooks directly:
// the input reader's and the output writer's, whose field actions are then part of the
// loop. run_walk is the same loop over a table of hooks.
//
// Hooks is a type with the members
//   bool field(walk_state*, const fdef_record*);
//   void group_start(walk_state*, const fdef_record*);
//   void group_end(walk_state*, const fdef_record*);
//   bool go_back(walk_state*, const walk_entry*);
//   void end(walk_state*);
// doing what the hooks of walk_hooks do.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "fdef/fdef.h"
#include "fdef/field_spec.h"
#include "fdef/walk.h"
#include "storage/types.h"

namespace walk_detail {

inline int abs_code(int16_t code) {
    return std::abs(static_cast<int>(code));
}

// Whether a code (without its sign) is a field type.
inline bool is_field_code(int code) {
    return field_type_of(code) != nullptr;
}

// Counts the changes of definition records, so that a walk knows when its decoded field
// records may be out of date.
extern uint32_t fdef_changes;

// The records of a walk as copied out of their blocks, and the field records decoded, by
// their handles: a record's slot is chosen by its handle, and a record that finds its slot
// taken by another is copied into it anew. Every change of a definition record drops
// them all; nothing else changes a record while the walk runs.
constexpr size_t RECORD_SLOTS = 128;
class record_cache {
  public:
    record_cache() : changes_(fdef_changes), every_time_(walk_decode_every_time) {}

    // A record as the walk keeps it: the copy, its code without the sign and whether that
    // is a field type, and for a field record the decoding (made when first asked for).
    struct slot {
        vm_handle handle; // 0: empty, or to be copied again at the next call
        bool decoded;
        bool field;
        int16_t code;
        fdef_record rec;
        field_spec fspec;
        is_name_key key; // of the record's name, for a group start or end
    };

    // The record of handle h. The entry stays as it is until the next call for another
    // handle (which may take its place).
    slot& entry(vm_handle h) {
        if (changes_ != fdef_changes) {
            for (slot& s : slots_)
                s.handle = 0;
            changes_ = fdef_changes;
        }
        slot& s = slots_[h % RECORD_SLOTS];
        if (s.handle != h) {
            fdef_read(h, &s.rec);
            // Decoded every time: the copy is taken afresh at the next call.
            s.handle = every_time_ ? 0 : h;
            s.decoded = false;
            s.code = static_cast<int16_t>(abs_code(s.rec.code));
            s.field = is_field_code(s.code);
            if (s.code == FD_SGROUP || s.code == FD_EGROUP) s.key = is_key_of(s.rec.name);
        }
        return s;
    }

    // The field record of an entry, decoded.
    const field_spec* decoded(slot& s) {
        if (!s.decoded) {
            decode_field_spec(s.rec, &s.fspec);
            s.decoded = true;
        }
        return &s.fspec;
    }

  private:
    slot slots_[RECORD_SLOTS]{};
    uint32_t changes_; // fdef_changes when they were copied
    bool every_time_;  // walk_decode_every_time when the walk began
};

// Whether two words (NUL-terminated, at most FDEF_WORD characters) are the same.
inline bool same_word(const char* a, const char* b) {
    for (int i = 0; i <= FDEF_WORD; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

inline walk_entry* top_entry(walk_state* w) {
    return w->top >= 0 ? &w->stack[w->top] : nullptr;
}

inline void pop_entry(walk_state* w) {
    --w->top;
}

// Whether the repetition of entry e goes on at its group's end. A count of 1 or more
// walks the group that many times; a count of 0 or below ends it after the pass walked.
// Without limit (-1) it goes on unless the pass processed no field, which would repeat a
// group without fields for ever. A COUNTED entry that never met its group start has no
// record to go back to and ends.
inline bool repeat_goes_on(walk_entry& e, uint32_t fields) {
    if (e.handle == 0) return false;
    if (e.count == -1) return fields != e.pass_fields;
    if (e.count <= 1) return false;
    --e.count;
    return true;
}

// The walk state at the start of a walk.
void begin_walk(walk_state* w);
// A control record that waits on the stack.
void push_entry(walk_state* w, const fdef_record& rec);
// The steps after a field while the top of the stack waits for a value (not a REPEAT).
void after_field(walk_state* w, const fdef_record& field);
// IF_EQUAL and IF_RANGE: whether the last value leaves the group out.
bool leave_out(const walk_state* w, const fdef_record& rec);
// The record after the end record of group, searched from start.
vm_handle after_group(vm_handle start, const char* group);

template <typename Hooks>
void repeat_test(walk_state* w, Hooks& hooks, const fdef_record& end, record_cache* records) {
    walk_entry* e = top_entry(w);
    if (!e || !same_word(e->name, end.name)) return;
    if (!repeat_goes_on(*e, w->fields)) {
        pop_entry(w);
        return;
    }
    w->going = hooks.go_back(w, e);
    e->pass_fields = w->fields;
    e->found = false;
    w->current = e->handle;
    w->following = records->entry(e->handle).rec.next;
}

} // namespace walk_detail

template <typename Hooks> void walk_loop(Hooks& hooks) {
    using namespace walk_detail;
    record_cache records;
    walk_state w{};
    begin_walk(&w);

    while (w.current && w.going) {
        // The record as the cache holds it: nothing asks the cache for another record
        // before the walk is done with this one (a repeat's go-back last of all).
        record_cache::slot& at = records.entry(w.current);
        const fdef_record& rec = at.rec;
        w.following = rec.next;
        const int code = at.code;
        if (at.field) {
            ++w.fields;
            w.fspec = records.decoded(at);
            if (hooks.field(&w, &rec) && w.top >= 0 && w.stack[w.top].code != FD_REPEAT)
                after_field(&w, rec);
            w.fspec = nullptr;
        } else {
            switch (code) {
            case FD_SGROUP: {
                walk_entry* e = top_entry(&w);
                if (e && e->code == FD_COUNTED && e->handle == 0 && same_word(e->name, rec.name))
                    e->handle = rec.prev;
                w.group_key = &at.key;
                hooks.group_start(&w, &rec);
                w.group_key = nullptr;
                break;
            }
            case FD_EGROUP:
                w.group_key = &at.key;
                hooks.group_end(&w, &rec);
                w.group_key = nullptr;
                repeat_test(&w, hooks, rec, &records);
                break;
            case FD_REPEAT:
            case FD_COUNTED:
            case FD_NEW_FIELD:
            case FD_SET_TYPE:
            case FD_SET_NAME:
            case FD_SET_DELIM:
            case FD_SET_WIDTH:
            case FD_SET_DECIMALS:
            case FD_SET_FLAGS:
            case FD_UNTIL: push_entry(&w, rec); break;
            case FD_IF_EQUAL:
            case FD_IF_RANGE:
                if (leave_out(&w, rec)) w.following = after_group(w.current, rec.name);
                break;
            case FD_SKIP_TO_END: w.following = skip_group(w.current, rec.delim); break;
            default: break; // UNTYPED and anything else: passed over
            }
        }
        w.current = w.following;
    }
    hooks.end(&w);
}
