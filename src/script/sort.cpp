// The sort command: sort(storage,direction,group,field,...) puts the records of a group
// in a storage in the order of up to five fields.
//
// The records themselves never move while sorting. What moves is their positions: the
// place of each record's start-of-group item, a block handle and an item index (6 bytes).
// The positions lie in the block store, in a small fixed table of position blocks, so they
// page out like everything else; a heap sort orders them, and every comparison fetches the
// two records' fields from the storage again. Then storage rebuilds the chain with the
// records in the sorted order (is_rebuild_chain). The old chain is released only when the
// new one is complete.
//
// The output storage (9) has no end item while a script builds it. Its sort first writes
// one at the append position, so that nothing beyond it is read, and afterwards leaves the
// append position on the end item of the rebuilt chain, where the next append goes.

#include <cstdlib>

#include "platform/capacities.h"
#include "platform/fatal.h"
#include "platform/progress.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "storage/counted.h"
#include "storage/is.h"

namespace {

constexpr int SORT_MAX_FIELDS = 5;
constexpr size_t SORT_GROUP_LEN = 11;
constexpr size_t SORT_FIELD_LEN = 10;
constexpr uint32_t SORT_MAX_RECORDS = RECTRANS_SORT_RECORDS; // capacities.h
constexpr int SORT_DESCENDING = 2; // the least direction that sorts descending

// ---- the position array ----
//
// Places 0 to n; place 0 holds the position being moved, 1 to n the heap and at the end
// the sorted order. A block holds 1364 places; the table has room for the places of the
// largest count.
constexpr uint32_t POS_BYTES = 6;
constexpr uint32_t POS_PER_BLOCK = VM_MAX_BLOCK / POS_BYTES;
constexpr uint32_t POS_BLOCKS = (SORT_MAX_RECORDS + 1 + POS_PER_BLOCK - 1) / POS_PER_BLOCK;

vm_handle position_blocks[POS_BLOCKS];

void positions_alloc(uint32_t places) {
    for (uint32_t b = 0; b < POS_BLOCKS; ++b) {
        uint32_t first = b * POS_PER_BLOCK;
        position_blocks[b] =
            first < places
                ? vm_alloc((places - first < POS_PER_BLOCK ? places - first : POS_PER_BLOCK) *
                           POS_BYTES)
                : 0;
    }
}

void positions_release() {
    for (vm_handle& h : position_blocks) {
        if (h) vm_free(h);
        h = 0;
    }
}

is_place pos_get(uint32_t place) {
    const uint8_t* p =
        vm_address(position_blocks[place / POS_PER_BLOCK]) + (place % POS_PER_BLOCK) * POS_BYTES;
    is_place r;
    std::memcpy(&r.block, p, 4);
    std::memcpy(&r.index, p + 4, 2);
    return r;
}

void pos_put(uint32_t place, is_place r) {
    vm_handle h = position_blocks[place / POS_PER_BLOCK];
    uint8_t* p = vm_address(h) + (place % POS_PER_BLOCK) * POS_BYTES;
    std::memcpy(p, &r.block, 4);
    std::memcpy(p + 4, &r.index, 2);
    vm_mark_changed(h);
}

is_place pos_of(const is_slot& cursor) {
    return is_place{cursor.current, cursor.index};
}

// ---- reading the line ----

struct sort_args {
    int storage;
    int direction; // below SORT_DESCENDING ascending, from it on descending
    char group[SORT_GROUP_LEN + 1];
    char fields[SORT_MAX_FIELDS][SORT_FIELD_LEN + 1];
    int field_count;
};

// A number as "%d" reads it (white space, a sign, digits); beyond the range of 16 bits it
// only has to stay beyond it, as the storage number and the direction are tested by range.
bool scan_number(const char* p, int* out) {
    int32_t v;
    if (!scan_script_int(&p, &v)) return false;
    *out = v;
    return true;
}

// Takes the characters up to the first of stops (or the end of the line), as a scan set
// does, into out, which holds limit characters. Gives the length of the whole run; when it
// is longer than limit, out is left alone.
size_t scan_name(const char* p, const char* stops, char* out, size_t limit) {
    size_t n = std::strcspn(p, stops);
    if (n <= limit) {
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    return n;
}

// The text after the next comma at or after p, or null when there is none.
const char* after_comma(const char* p) {
    p = p ? std::strchr(p, ',') : nullptr;
    return p ? p + 1 : nullptr;
}

void read_sort_line(const char* line, sort_args* a) {
    const char* p = std::strchr(line, '(');
    static_assert(IS_OUTPUT_SLOT == 9, "the message names the last storage");
    if (!p || !scan_number(p + 1, &a->storage) || a->storage < 0 || a->storage > IS_OUTPUT_SLOT)
        fatal("\n*** ERROR - sort storage must be 0 to 9");
    if (!is_slots[a->storage].first)
        fatal("\n*** ERROR - sort storage %d holds no data", a->storage);

    p = after_comma(p + 1);
    if (!p || !scan_number(p, &a->direction))
        fatal("\n*** ERROR - sort direction must be a number");

    a->group[0] = '\0';
    a->field_count = 0;
    p = after_comma(p);
    if (!p) return; // no group: no records are found
    if (scan_name(p, ",", a->group, SORT_GROUP_LEN) > SORT_GROUP_LEN)
        fatal("\n*** ERROR - sort group name longer than %d characters", int(SORT_GROUP_LEN));

    while ((p = after_comma(p)) != nullptr) {
        if (a->field_count == SORT_MAX_FIELDS)
            fatal("\n*** ERROR - maximum number of sort fields exceeded");
        if (scan_name(p, ",)", a->fields[a->field_count], SORT_FIELD_LEN) > SORT_FIELD_LEN)
            fatal("\n*** ERROR - sort field name longer than %d characters", int(SORT_FIELD_LEN));
        ++a->field_count;
    }
}

// ---- comparing records ----

enum compare_kind { CMP_CHAR, CMP_INT, CMP_LONG, CMP_FLOAT, CMP_DOUBLE, CMP_TEXT };

// How the values of a sort field compare, by the field's type code (a field read without
// conversion compares by the code it negates). Other codes compare equal.
struct compare_row {
    int16_t type;
    compare_kind kind;
};
constexpr compare_row COMPARISONS[] = {
    {T_CHAR, CMP_CHAR},                         // signed 8 bits
    {T_INT, CMP_INT},                           // signed 16 bits
    {T_BINT, CMP_INT},                          //
    {T_LONG, CMP_LONG},                         // signed 32 bits
    {T_BLONG, CMP_LONG},                        //
    {T_FLOAT, CMP_FLOAT},                       // single precision, numerically
    {T_BFLOAT, CMP_FLOAT},                      //
    {T_DOUBLE, CMP_DOUBLE},                     // double precision, numerically
    {T_BDOUBLE, CMP_DOUBLE}, {T_STR, CMP_TEXT}, // byte by byte, unsigned; a prefix first
    {T_BSTR, CMP_TEXT},                         // the counted bytes, the same way
};

// Results of one field fetch or comparison inside compare_records.
constexpr int16_t CMP_NOT_FOUND = -2;
constexpr int16_t CMP_TYPES_DIFFER = -3;
constexpr int16_t TYPE_ABSENT = 0; // no item has this code: the record lacks the field

template <typename T> int16_t order_of(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// A string value as get_item delivers it: a 16-bit length, then the bytes.
int16_t compare_texts(const uint8_t* a, const uint8_t* b) {
    const uint16_t la = counted_len(a);
    const uint16_t lb = counted_len(b);
    int c = std::memcmp(counted_bytes(a), counted_bytes(b), la < lb ? la : lb);
    if (c) return c < 0 ? -1 : 1;
    return order_of(la, lb);
}

int16_t compare_values(int16_t type, const is_value& a, const is_value& b) {
    int16_t code = static_cast<int16_t>(std::abs(type));
    for (const compare_row& row : COMPARISONS) {
        if (row.type != code) continue;
        switch (row.kind) {
        case CMP_CHAR: return order_of(static_cast<int8_t>(a.b[0]), static_cast<int8_t>(b.b[0]));
        case CMP_INT: return order_of(val_i16(a), val_i16(b));
        case CMP_LONG: return order_of(val_i32(a), val_i32(b));
        case CMP_FLOAT: return order_of(val_f32(a), val_f32(b));
        case CMP_DOUBLE: return order_of(val_f64(a), val_f64(b));
        case CMP_TEXT:
            return compare_texts(static_cast<const uint8_t*>(val_ptr(a)),
                                 static_cast<const uint8_t*>(val_ptr(b)));
        }
    }
    return 0;
}

// Fetches a field of the record at pos, on a copy of the position. Gives 0 when the fetch
// meets the end of the storage; type is TYPE_ABSENT when the record lacks the field.
int fetch_field(const char* group, const char* field, is_place pos, int16_t* type,
                is_value* value) {
    is_slot cursor{pos.block, pos.index, 0};
    char name[SORT_FIELD_LEN + 1];
    std::memcpy(name, field, sizeof name);
    *type = TYPE_ABSENT;
    *value = is_zero_value();
    return get_item(lookup_mode::find_field, &cursor, group, name, type, value);
}

// Negative when record A sorts before record B, 0 when they are equal in all sort fields,
// positive when A sorts after B. A field missing from a record sorts before every present
// value. A fetch that meets the end of the storage, or a field whose types differ between
// the two records, ends the run.
int16_t compare_records(const char* group, const char (*fields)[SORT_FIELD_LEN + 1],
                        int field_count, is_place a, is_place b) {
    int16_t result = 0;
    uint8_t work[IS_LOOKUP_BYTES]; // record A's string, while record B is read
    for (int f = 0; f < field_count && result == 0; ++f) {
        int16_t ta, tb;
        is_value va, vb;
        if (!fetch_field(group, fields[f], a, &ta, &va)) {
            result = CMP_NOT_FOUND;
            break;
        }
        int code = std::abs(ta);
        if (code == T_STR || code == T_BSTR) {
            const uint8_t* s = static_cast<const uint8_t*>(val_ptr(va));
            std::memcpy(work, s, counted_len(s) + COUNTED_HEADER);
            set_ptr(va, work);
        }
        if (!fetch_field(group, fields[f], b, &tb, &vb)) {
            result = CMP_NOT_FOUND;
            break;
        }
        if (ta == TYPE_ABSENT || tb == TYPE_ABSENT) {
            result = ta == tb ? 0 : ta == TYPE_ABSENT ? -1 : 1;
            continue;
        }
        if (ta != tb) {
            result = CMP_TYPES_DIFFER;
            break;
        }
        result = compare_values(ta, va, vb);
    }
    if (result == CMP_NOT_FOUND) fatal("\n*** ERROR - could not find sort field");
    if (result == CMP_TYPES_DIFFER) fatal("\n*** ERROR - sort field types did not match");
    return result;
}

// ---- the heap sort ----

struct sort_order {
    const sort_args* args;
    bool descending;
};

// The comparison of A with B, turned so that "goes above" in the heap is always positive.
int heap_order(const sort_order& o, is_place a, is_place b) {
    int c = compare_records(o.args->group, o.args->fields, o.args->field_count, a, b);
    return o.descending ? -c : c;
}

void heap_sort(const sort_order& o, uint32_t n) {
    // Taking the heap apart: the top goes to the end, the moved position sinks.
    for (uint32_t k = n; k >= 2; --k) {
        progress_sort_step();
        is_place top = pos_get(1);
        is_place x = pos_get(k);
        pos_put(k, top);
        pos_put(0, x);
        pos_put(1, x);
        uint32_t j = 1;
        uint32_t m = 2;
        if (k > 3 && heap_order(o, pos_get(3), pos_get(2)) > 0) m = 3;
        while (m <= k - 1) {
            if (heap_order(o, pos_get(m), pos_get(0)) < 0) break;
            pos_put(j, pos_get(m));
            j = m;
            m = 2 * j;
            if (m + 1 < k && heap_order(o, pos_get(m + 1), pos_get(m)) > 0) ++m;
        }
        pos_put(j, pos_get(0));
    }
}

// Builds the heap from the records of the group, in storage order.
void heap_build(const sort_order& o, is_slot* s, uint32_t n) {
    const char* group = o.args->group;
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value value;
    is_rewind(s);
    get_item(lookup_mode::next_record, s, group, name, &type, &value);
    pos_put(1, pos_of(*s));
    for (uint32_t k = 2; k <= n; ++k) {
        progress_sort_step();
        get_item(lookup_mode::next_item, s, "", name, &type, &value);
        if (!get_item(lookup_mode::next_record, s, group, name, &type, &value))
            break; // counted before: not reached
        is_place x = pos_of(*s);
        pos_put(0, x);
        uint32_t j = k;
        while (j > 1 && heap_order(o, pos_get(0), pos_get(j / 2)) >= 0) {
            pos_put(j, pos_get(j / 2));
            j /= 2;
        }
        pos_put(j, pos_get(0));
    }
}

uint32_t count_records(is_slot* s, const char* group) {
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value value;
    uint32_t n = 0;
    is_rewind(s);
    while (get_item(lookup_mode::next_record, s, group, name, &type, &value)) {
        get_item(lookup_mode::next_item, s, "", name, &type, &value);
        ++n;
        progress_sort_counted();
    }
    return n;
}

// The k-th record of the sorted order, for the rebuild.
is_place sorted_record(uint32_t k) {
    progress_sort_rebuilt();
    return pos_get(k);
}

} // namespace

void sort_records(const char* line) {
    sort_args args;
    read_sort_line(line, &args);
    progress_phase shown(PROGRESS_SORTING);
    is_slot* s = &is_slots[args.storage];
    const bool output = args.storage == IS_OUTPUT_SLOT;

    // The output storage ends at its append position.
    is_place end{0, 0};
    is_slot append_at{0, 0, 0};
    if (output) {
        is_append_end(s);
        end = is_place{s->current, static_cast<int16_t>(s->index - 1)};
        append_at = is_slot{s->current, end.index, s->first}; // the next append replaces the end
    }

    // No record at all most likely means a misspelled group. One record is in order
    // already: the storage stays as it is, its read position at its start as after every
    // sort (the output storage's append position where it was).
    uint32_t n = count_records(s, args.group);
    if (n == 0) fatal("\n*** ERROR - less than 2 records to sort");
    if (n == 1) {
        if (output)
            *s = append_at;
        else
            is_rewind(s);
        return;
    }
    if (n > SORT_MAX_RECORDS) fatal("\n*** ERROR - more than %u records to sort", SORT_MAX_RECORDS);

    sort_order order{&args, args.direction >= SORT_DESCENDING};
    positions_alloc(n + 1);
    heap_build(order, s, n);
    heap_sort(order, n);

    const is_slot chain =
        is_rebuild_chain(s, args.group, n, sorted_record, output ? &end : nullptr);
    positions_release();
    is_replace_chain(s, chain, output);
}
