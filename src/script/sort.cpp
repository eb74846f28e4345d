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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/capacities.h"
#include "platform/fatal.h"
#include "platform/progress.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "script/sort.h"
#include "storage/counted.h"
#include "storage/cursor.h"
#include "storage/is.h"
#include "storage/types.h"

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

enum compare_kind { CMP_EQUAL, CMP_CHAR, CMP_INT, CMP_LONG, CMP_FLOAT, CMP_DOUBLE, CMP_TEXT };

// How the values of a sort field compare, by the row of its type (a field read without
// conversion by the row of the code it negates): a number by the type it is stored under
// (a CHAR as signed 8 bits, FLOAT and DOUBLE numerically), a STR or BSTR byte by byte as
// unsigned characters, a prefix first. A code that is no field type compares equal.
compare_kind compare_kind_of(int16_t type) {
    const field_type* t = field_type_of(std::abs(type));
    if (!t) return CMP_EQUAL;
    switch (t->stored) {
    case T_CHAR: return CMP_CHAR;
    case T_INT: return CMP_INT;
    case T_LONG: return CMP_LONG;
    case T_FLOAT: return CMP_FLOAT;
    case T_DOUBLE: return CMP_DOUBLE;
    default: return CMP_TEXT; // STR, BSTR
    }
}

// Results of one field fetch or comparison inside compare_records.
constexpr int16_t CMP_NOT_FOUND = -2;
constexpr int16_t CMP_TYPES_DIFFER = -3;

template <typename T> int16_t order_of(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The bytes of a string value and their number: a STR's text without its NUL, a BSTR's
// counted bytes.
struct text_view {
    const uint8_t* bytes;
    uint16_t len;
};

text_view text_of(int16_t type, const is_value& v) {
    const void* p = val_ptr(v);
    if (std::abs(type) == T_STR)
        return {static_cast<const uint8_t*>(p),
                static_cast<uint16_t>(std::strlen(static_cast<const char*>(p)))};
    return {counted_bytes(p), counted_len(p)};
}

// The bytes of a string value as it lies: a STR's text and its NUL, a BSTR's length and its
// bytes.
size_t value_bytes(int16_t type, const void* p) {
    if (std::abs(type) == T_STR) return std::strlen(static_cast<const char*>(p)) + 1;
    return counted_len(p) + COUNTED_HEADER;
}

// Byte by byte as unsigned characters; a prefix of the other first.
int16_t compare_texts(text_view a, text_view b) {
    int c = std::memcmp(a.bytes, b.bytes, a.len < b.len ? a.len : b.len);
    if (c) return c < 0 ? -1 : 1;
    return order_of(a.len, b.len);
}

int16_t compare_values(int16_t type, const is_value& a, const is_value& b) {
    switch (compare_kind_of(type)) {
    case CMP_EQUAL: return 0;
    case CMP_CHAR: return order_of(static_cast<int8_t>(a.b[0]), static_cast<int8_t>(b.b[0]));
    case CMP_INT: return order_of(val_i16(a), val_i16(b));
    case CMP_LONG: return order_of(val_i32(a), val_i32(b));
    case CMP_FLOAT: return order_of(val_f32(a), val_f32(b));
    case CMP_DOUBLE: return order_of(val_f64(a), val_f64(b));
    case CMP_TEXT: return compare_texts(text_of(type, a), text_of(type, b));
    }
    return 0;
}

// Fetches a field of the record at pos, on a copy of the position: the field found, the
// record lacking it, or the end of the storage.
lookup_result fetch_field(const char* group, const char* field, is_place pos, int16_t* type,
                          is_value* value) {
    is_slot cursor{pos.block, pos.index, 0};
    char name[SORT_FIELD_LEN + 1];
    std::memcpy(name, field, sizeof name);
    *type = 0;
    *value = is_zero_value();
    return get_item(lookup_mode::find_field, &cursor, group, name, type, value);
}

// The comparison of one sort field of the records at a and b, fetching both anew: -1, 0 or
// 1, or CMP_NOT_FOUND or CMP_TYPES_DIFFER. A field missing from a record sorts before every
// present value (the fetch has warned of it); missing from both, the next field decides.
int16_t compare_field(const char* group, const char* field, is_place a, is_place b) {
    uint8_t work[IS_LOOKUP_BYTES]; // record A's string, while record B is read
    int16_t ta, tb;
    is_value va, vb;
    const lookup_result fa = fetch_field(group, field, a, &ta, &va);
    if (fa == lookup_result::end) return CMP_NOT_FOUND;
    if (fa == lookup_result::item && type_is_string(std::abs(ta))) {
        const void* s = val_ptr(va);
        std::memcpy(work, s, value_bytes(ta, s));
        set_ptr(va, work);
    }
    const lookup_result fb = fetch_field(group, field, b, &tb, &vb);
    if (fb == lookup_result::end) return CMP_NOT_FOUND;
    const bool a_missing = fa == lookup_result::missing;
    const bool b_missing = fb == lookup_result::missing;
    if (a_missing || b_missing) return a_missing == b_missing ? 0 : a_missing ? -1 : 1;
    if (ta != tb) return CMP_TYPES_DIFFER;
    return compare_values(ta, va, vb);
}

// Ends the run on a comparison that met the end of the storage or differing types.
int16_t comparison_result(int16_t result) {
    if (result == CMP_NOT_FOUND) fatal("\n*** ERROR - could not find sort field");
    if (result == CMP_TYPES_DIFFER) fatal("\n*** ERROR - sort field types did not match");
    return result;
}

// Negative when record A sorts before record B, 0 when they are equal in all sort fields,
// positive when A sorts after B. A fetch that meets the end of the storage, or a field
// whose types differ between the two records, ends the run.
int16_t compare_records(const char* group, const char (*fields)[SORT_FIELD_LEN + 1],
                        int field_count, is_place a, is_place b) {
    int16_t result = 0;
    for (int f = 0; f < field_count && result == 0; ++f)
        result = compare_field(group, fields[f], a, b);
    return comparison_result(result);
}

// ---- the heap sort ----
//
// One heap sort serves two kinds of place. The plain heap holds record positions in the
// position array and compares by fetching the fields anew (compare_records); the kept heap
// holds record numbers in ordinary memory and takes the answer of each comparison from the
// keys read before it started (below). Both take the same steps, so records that compare
// equal end in the same order. A heap gives the k-th record in storage order (record),
// reads and writes places, and orders two records: positive when the first goes above the
// second.

template <typename Heap> void heap_build(Heap& h, uint32_t n) {
    h.put(1, h.record(1));
    for (uint32_t k = 2; k <= n; ++k) {
        progress_sort_step();
        h.put(0, h.record(k));
        uint32_t j = k;
        while (j > 1 && h.order(h.get(0), h.get(j / 2)) >= 0) {
            h.put(j, h.get(j / 2));
            j /= 2;
        }
        h.put(j, h.get(0));
    }
}

// Taking the heap apart: the top goes to the end, the moved place sinks.
template <typename Heap> void heap_sort(Heap& h, uint32_t n) {
    for (uint32_t k = n; k >= 2; --k) {
        progress_sort_step();
        auto top = h.get(1);
        auto x = h.get(k);
        h.put(k, top);
        h.put(0, x);
        h.put(1, x);
        uint32_t j = 1;
        uint32_t m = 2;
        if (k > 3 && h.order(h.get(3), h.get(2)) > 0) m = 3;
        while (m <= k - 1) {
            if (h.order(h.get(m), h.get(0)) < 0) break;
            h.put(j, h.get(m));
            j = m;
            m = 2 * j;
            if (m + 1 < k && h.order(h.get(m + 1), h.get(m)) > 0) ++m;
        }
        h.put(j, h.get(0));
    }
}

// The plain heap: positions in the position array, fields fetched at every comparison.
struct plain_heap {
    const sort_args* args;
    bool descending;
    is_slot* s; // walks the records in storage order

    is_place get(uint32_t place) { return pos_get(place); }
    void put(uint32_t place, is_place r) { pos_put(place, r); }
    is_place record(uint32_t k) {
        char name[IS_NAME_LEN + 1];
        int16_t type;
        is_value value;
        if (k == 1) {
            is_rewind(s);
        } else {
            get_item(lookup_mode::next_item, s, "", name, &type, &value);
        }
        get_item(lookup_mode::next_record, s, args->group, name, &type, &value);
        return pos_of(*s);
    }
    // The comparison of A with B, turned so that "goes above" is always positive.
    int order(is_place a, is_place b) {
        int c = compare_records(args->group, args->fields, args->field_count, a, b);
        return descending ? -c : c;
    }
};

// ---- kept keys ----
//
// Before the kept heap runs, each sort field of each record is read once, quietly: the
// storage does not change while the heap runs, so a field's type and value are those that
// every comparison would fetch. A field that a comparison could not take from the kept
// value (missing from its record, so that each fetch warns; a fetch that meets the end of
// the storage; a string too long to fetch, which ends the run at the first comparison that
// fetches it) is marked to be fetched anew, by compare_field, at every comparison that
// uses it: its messages come at the same comparisons and in the same order as without
// kept keys.
//
// When no key is fetched anew, every sort field has one type in all records and no
// FLOAT or DOUBLE field holds a NaN (which compares equal to everything, so that its
// comparisons order nothing), each record gets a rank: equal records the same, a record
// that sorts after another a higher one. The heap then holds rank and record number in one
// word and compares ranks alone, and only that word, the rank, the record's position and
// its place in the sorted order (for the rebuild's look ahead, below) stay while the heap
// runs: 28 bytes a record, of which the 8 of the sorted order stay until the rebuild is
// done. Otherwise the keys stay besides: 12 bytes a field, and the bytes of string values
// with their lengths. While the ranks are taken, a record needs up to some 40 bytes more
// for a moment.
//
// The kept keys take ordinary memory, given back when the sort ends. Where they would take
// more than KEPT_BYTES_MAX, or memory runs out, the plain heap sorts instead; nothing has
// been printed by then.

bool keep_keys = true;     // off (for tests): every sort is plain
bool ranked_heap = true;   // off (for tests): ranked records sort through the kept heap
bool at_once_reads = true; // off (for tests): the reads of the sort as the lookups take them
constexpr size_t KEPT_BYTES_MAX = size_t{2} << 30; // ordinary memory for kept keys
// A record's share of the rest besides its keys at the most: its position, its place in
// the heap and in the sorted order, its rank, and what taking the ranks needs for a moment.
constexpr size_t KEPT_BYTES_PER_RECORD = 68;

struct kept_key {
    int16_t type;
    bool fetch;     // fetched anew at every comparison
    is_value value; // as get_item delivers it: a number as stored, a string by its address
};

struct kept_keys {
    uint32_t n = 0;
    int fields = 0;
    std::vector<is_place> positions; // of the records, in storage order
    std::vector<kept_key> keys;      // n times fields, record by record
    std::vector<uint8_t> texts;      // the strings of the keys
    bool ranked = false;
    std::vector<uint32_t> ranks;
};

struct too_much {}; // the kept keys would take more than they may

// The records' positions, in storage order (the walk of count_records).
void keep_positions(kept_keys* kk, is_slot* s, const char* group, uint32_t n) {
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value value;
    kk->positions.reserve(n);
    is_rewind(s);
    while (kk->positions.size() < n && get_item(lookup_mode::next_record, s, group, name, &type,
                                                &value) == lookup_result::record) {
        progress_sort_step();
        kk->positions.push_back(pos_of(*s));
        get_item(lookup_mode::next_item, s, "", name, &type, &value);
    }
    kk->n = static_cast<uint32_t>(kk->positions.size());
}

// Whether every page of the store is resident. Then a read of the storage pages nothing in
// and changes nothing in the store, and the reads of the sort may be taken in any order,
// or once where the sort would repeat them.
bool store_resident() {
    return vm_all_resident();
}

// The lookups of is_find_field_quiet for the sort fields of the record at p, in one walk of
// its items: the walk of each runs forward from the record's start to the first item of
// its name (group markers are no fields) or, where the end of the record's group comes
// first, turns back there and finds nothing on the items it has passed (the field is
// missing); the end item or the end of the chain ends it. Its own walks would look at the
// same blocks again: only for a store whose pages are all resident, and a group looked at.
void find_fields_at_once(is_place p, const is_lookup_keys* keys, int fields, lookup_result* found,
                         is_item* items) {
    bool pending[SORT_MAX_FIELDS];
    int left = fields;
    for (int f = 0; f < fields; ++f) {
        pending[f] = true;
        found[f] = lookup_result::end;
    }
    is_cursor at = is_cursor_of_place(p.block, p.index);
    while (left > 0) {
        const int16_t t = is_cursor_type(at);
        if (t == T_IS_END) return;
        if (is_cursor_at_exit(at, +1)) {
            if (!is_cursor_pass(&at, +1)) return;
            continue;
        }
        const uint8_t* name = is_cursor_bytes(at);
        if (t == T_SGROUP || t == T_EGROUP) {
            if (t == T_EGROUP && is_name_matches(name, keys[0].group)) {
                for (int f = 0; f < fields; ++f)
                    if (pending[f]) found[f] = lookup_result::missing;
                return;
            }
        } else {
            for (int f = 0; f < fields; ++f) {
                if (!pending[f] || !keys[f].look_at_fields || !is_name_matches(name, keys[f].field))
                    continue;
                pending[f] = false;
                --left;
                found[f] = lookup_result::item;
                items[f] = is_cursor_item(at);
            }
        }
        is_cursor_step(&at, +1);
    }
}

// Reads every sort field of every record quietly. String values go to texts first and
// get their addresses once texts holds them all.
void read_keys(kept_keys* kk, const sort_args& args) {
    kk->fields = args.field_count;
    const size_t count = size_t{kk->n} * static_cast<size_t>(args.field_count);
    if (count * sizeof(kept_key) + size_t{kk->n} * KEPT_BYTES_PER_RECORD > KEPT_BYTES_MAX)
        throw too_much{};
    kk->keys.resize(count);
    std::vector<uint32_t> text_at; // offsets of the strings, key by key
    uint8_t text[IS_LOOKUP_BYTES];
    is_lookup_keys keys[SORT_MAX_FIELDS];
    for (int f = 0; f < args.field_count; ++f)
        keys[f] =
            is_keys_of(lookup_mode::find_field, is_key_of(args.group), is_key_of(args.fields[f]));
    const bool at_once = at_once_reads && keys[0].look_at_groups && store_resident();
    size_t i = 0;
    for (uint32_t r = 0; r < kk->n; ++r) {
        const is_slot at{kk->positions[r].block, kk->positions[r].index, 0};
        lookup_result found[SORT_MAX_FIELDS];
        is_item items[SORT_MAX_FIELDS];
        if (at_once) find_fields_at_once(kk->positions[r], keys, args.field_count, found, items);
        for (int f = 0; f < args.field_count; ++f, ++i) {
            kept_key& k = kk->keys[i];
            k.fetch = true;
            k.type = 0;
            k.value = is_zero_value();
            if (!at_once) found[f] = is_find_field_quiet(at, args.group, args.fields[f], &items[f]);
            if (found[f] != lookup_result::item) continue;
            const is_item& it = items[f];
            const int16_t code = static_cast<int16_t>(std::abs(it.type));
            if (type_is_string(code)) {
                vm_handle h;
                uint16_t off;
                is_string_ref(it, &h, &off);
                if (!is_fetch_string(code, h, off, text)) continue;
                const uint8_t* s = static_cast<const uint8_t*>(is_fetched_value(code, text));
                const size_t len = value_bytes(code, s);
                if (count * sizeof(kept_key) + size_t{kk->n} * KEPT_BYTES_PER_RECORD +
                        kk->texts.size() + len >
                    KEPT_BYTES_MAX)
                    throw too_much{};
                if (text_at.empty()) text_at.assign(count, 0);
                text_at[i] = static_cast<uint32_t>(kk->texts.size());
                kk->texts.insert(kk->texts.end(), s, s + len);
            } else {
                k.value = it.value;
            }
            k.type = it.type;
            k.fetch = false;
        }
    }
    if (text_at.empty()) return;
    for (size_t j = 0; j < count; ++j) {
        kept_key& k = kk->keys[j];
        const int16_t code = static_cast<int16_t>(std::abs(k.type));
        if (!k.fetch && type_is_string(code)) set_ptr(k.value, kk->texts.data() + text_at[j]);
    }
}

bool is_nan(int16_t type, const is_value& v) {
    switch (compare_kind_of(type)) {
    case CMP_FLOAT: return std::isnan(val_f32(v));
    case CMP_DOUBLE: return std::isnan(val_f64(v));
    default: return false;
    }
}

// The comparison of two records' kept keys over all fields, as compare_records gives it;
// a key to be fetched anew is fetched for both records.
int16_t compare_kept(const kept_keys& kk, const sort_args& args, uint32_t a, uint32_t b) {
    const kept_key* ka = &kk.keys[size_t{a} * static_cast<size_t>(kk.fields)];
    const kept_key* kb = &kk.keys[size_t{b} * static_cast<size_t>(kk.fields)];
    int16_t result = 0;
    for (int f = 0; f < kk.fields && result == 0; ++f) {
        if (ka[f].fetch || kb[f].fetch)
            result = compare_field(args.group, args.fields[f], kk.positions[a], kk.positions[b]);
        else if (ka[f].type != kb[f].type)
            result = CMP_TYPES_DIFFER;
        else
            result = compare_values(ka[f].type, ka[f].value, kb[f].value);
    }
    return comparison_result(result);
}

// Dense ranks from values paired with their record numbers: sorted by less, the records
// whose values are not less than the one before them take the same rank.
template <typename K, typename Less>
void dense_ranks(std::vector<std::pair<K, uint32_t>>* v, Less less, std::vector<uint32_t>* rank) {
    std::sort(v->begin(), v->end(),
              [&less](const auto& x, const auto& y) { return less(x.first, y.first); });
    uint32_t r = 0;
    for (size_t i = 0; i < v->size(); ++i) {
        if (i > 0 && less((*v)[i - 1].first, (*v)[i].first)) ++r;
        (*rank)[(*v)[i].second] = r;
    }
}

// The ranks of the records by one field, whose keys all have the type given.
template <typename K, typename Value>
void rank_by(const kept_keys& kk, int f, Value value, std::vector<uint32_t>* rank) {
    std::vector<std::pair<K, uint32_t>> v(kk.n);
    for (uint32_t r = 0; r < kk.n; ++r)
        v[r] = {value(kk.keys[size_t{r} * static_cast<size_t>(kk.fields) + f].value), r};
    dense_ranks(
        &v, [](const K& x, const K& y) { return x < y; }, rank);
}

// The first 8 bytes of a string as one number that orders as they do (zeros after a
// shorter string). Two strings whose numbers differ order as the numbers; of two that
// agree, strings of at most 8 bytes order by their lengths (the shorter is a prefix of the
// other); otherwise the bytes decide.
uint64_t head_of(text_view t) {
    uint64_t head = 0;
    for (int i = 0; i < 8; ++i)
        head = head << 8 | (i < t.len ? t.bytes[i] : 0);
    return head;
}

// The ranks of the records by a string field. The records are put in the order of the
// first 8 bytes of their strings as one number (head_of), by a counting sort of each
// byte of it from the last to the first (a byte that all records share is passed over).
// Between records whose numbers agree, the strings are the same when all are of one
// length of at most 8 bytes; otherwise the bytes decide, as compare_texts orders them.
void rank_texts(const kept_keys& kk, int f, int16_t type, std::vector<uint32_t>* rank) {
    struct headed {
        uint64_t head;
        uint32_t record;
        uint16_t len;
    };
    const uint32_t n = kk.n;
    auto text = [&](uint32_t r) {
        return text_of(type, kk.keys[size_t{r} * static_cast<size_t>(kk.fields) + f].value);
    };
    std::vector<headed> a(n), b(n);
    std::vector<uint32_t> count(8 * 256, 0);
    for (uint32_t r = 0; r < n; ++r) {
        const text_view t = text(r);
        a[r] = headed{head_of(t), r, t.len};
        for (int d = 0; d < 8; ++d)
            ++count[static_cast<size_t>(d) * 256 + (a[r].head >> (8 * d) & 0xFF)];
    }
    for (int d = 0; d < 8; ++d) {
        uint32_t* c = &count[static_cast<size_t>(d) * 256];
        if (c[a[0].head >> (8 * d) & 0xFF] == n) continue;
        uint32_t at = 0;
        for (int v = 0; v < 256; ++v) {
            const uint32_t k = c[v];
            c[v] = at;
            at += k;
        }
        for (const headed& h : a)
            b[c[h.head >> (8 * d) & 0xFF]++] = h;
        a.swap(b);
    }
    auto less = [&](const headed& x, const headed& y) {
        return compare_texts(text(x.record), text(y.record)) < 0;
    };
    uint32_t q = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        bool same = a[i].len <= 8;
        for (; j < n && a[j].head == a[i].head; ++j)
            same = same && a[j].len == a[i].len;
        if (i > 0) ++q; // a greater number
        if (same) {
            for (size_t k = i; k < j; ++k)
                (*rank)[a[k].record] = q;
        } else {
            std::sort(a.begin() + static_cast<ptrdiff_t>(i), a.begin() + static_cast<ptrdiff_t>(j),
                      less);
            for (size_t k = i; k < j; ++k) {
                if (k > i && less(a[k - 1], a[k])) ++q;
                (*rank)[a[k].record] = q;
            }
        }
        i = j;
    }
}

// Joins the ranks by the fields so far (ranks) with those by the next field (next), both
// dense: the records in the order of the first and, between equal ones, of the second,
// by two stable counting sorts; equal pairs take the same new rank.
void join_ranks(std::vector<uint32_t>* ranks, const std::vector<uint32_t>& next) {
    const size_t n = ranks->size();
    std::vector<uint32_t> count(n + 1), by_next(n), order(n);
    for (size_t r = 0; r < n; ++r)
        ++count[next[r] + 1];
    for (size_t i = 1; i <= n; ++i)
        count[i] += count[i - 1];
    for (size_t r = 0; r < n; ++r)
        by_next[count[next[r]]++] = static_cast<uint32_t>(r);
    std::fill(count.begin(), count.end(), 0);
    for (size_t r = 0; r < n; ++r)
        ++count[(*ranks)[r] + 1];
    for (size_t i = 1; i <= n; ++i)
        count[i] += count[i - 1];
    for (uint32_t r : by_next)
        order[count[(*ranks)[r]]++] = r;
    std::vector<uint32_t> joined(n);
    uint32_t rank = 0;
    for (size_t i = 1; i < n; ++i) {
        const uint32_t a = order[i - 1], b = order[i];
        if ((*ranks)[a] != (*ranks)[b] || next[a] != next[b]) ++rank;
        joined[b] = rank;
    }
    if (n) joined[order[0]] = 0;
    ranks->swap(joined);
}

// The ranks of the records by one field of few possible values (a CHAR or an INT), each
// value given as its place among them in numeric order: by counting which are present.
template <typename Place>
void rank_by_count(const kept_keys& kk, int f, Place place, size_t places,
                   std::vector<uint32_t>* rank) {
    std::vector<uint32_t> dense(places, 0);
    auto value = [&](uint32_t r) {
        return static_cast<size_t>(
            place(kk.keys[size_t{r} * static_cast<size_t>(kk.fields) + f].value));
    };
    for (uint32_t r = 0; r < kk.n; ++r)
        dense[value(r)] = 1;
    uint32_t next = 0;
    for (uint32_t& d : dense)
        d = d ? next++ : 0;
    for (uint32_t r = 0; r < kk.n; ++r)
        (*rank)[r] = dense[value(r)];
}

void rank_field(const kept_keys& kk, int f, int16_t type, std::vector<uint32_t>* rank) {
    switch (compare_kind_of(type)) {
    case CMP_EQUAL: // compares equal whatever the values
        rank->assign(kk.n, 0);
        break;
    case CMP_CHAR:
        rank_by_count(
            kk, f, [](const is_value& v) { return static_cast<int8_t>(v.b[0]) + 128; }, 256, rank);
        break;
    case CMP_INT:
        rank_by_count(
            kk, f, [](const is_value& v) { return val_i16(v) + 32768; }, 65536, rank);
        break;
    case CMP_LONG: rank_by<int64_t>(kk, f, val_i32, rank); break;
    case CMP_FLOAT: rank_by<double>(kk, f, val_f32, rank); break;
    case CMP_DOUBLE: rank_by<double>(kk, f, val_f64, rank); break;
    case CMP_TEXT: rank_texts(kk, f, type, rank); break;
    }
}

// Ranks the records when their keys allow it, field by field and then over all fields;
// the keys are given back then.
void rank_keys(kept_keys* kk) {
    const int nf = kk->fields;
    for (int f = 0; f < nf; ++f) {
        const int16_t type = kk->keys[static_cast<size_t>(f)].type;
        for (uint32_t r = 0; r < kk->n; ++r) {
            const kept_key& k = kk->keys[size_t{r} * static_cast<size_t>(nf) + f];
            if (k.fetch || k.type != type || is_nan(k.type, k.value)) return;
        }
    }
    // The order of compare_kept, which with these keys neither fetches nor fails: by the
    // first field, then by the next one between equal records, and so on.
    kk->ranks.assign(kk->n, 0);
    rank_field(*kk, 0, kk->keys[0].type, &kk->ranks);
    std::vector<uint32_t> next(kk->n);
    for (int f = 1; f < nf; ++f) {
        rank_field(*kk, f, kk->keys[static_cast<size_t>(f)].type, &next);
        join_ranks(&kk->ranks, next);
    }
    kk->ranked = true;
    std::vector<kept_key>().swap(kk->keys);
    std::vector<uint8_t>().swap(kk->texts);
}

// The kept heap: a place holds a record number in its low 32 bits and, when the records
// are ranked, its rank in the high 32 bits.
struct kept_heap {
    const sort_args* args;
    bool descending;
    const kept_keys* kk;
    std::vector<uint64_t> places;

    uint64_t get(uint32_t place) const { return places[place]; }
    void put(uint32_t place, uint64_t r) { places[place] = r; }
    uint64_t record(uint32_t k) const {
        const uint32_t r = k - 1;
        return kk->ranked ? uint64_t{kk->ranks[r]} << 32 | r : r;
    }
    int order(uint64_t a, uint64_t b) const {
        int c = kk->ranked
                    ? order_of(a >> 32, b >> 32)
                    : compare_kept(*kk, *args, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        return descending ? -c : c;
    }
};

// The heap of heap_build and heap_sort for ranked records, step for step the same, in one
// array: a place holds its record's height in its high 32 bits and the record's number in
// its low 32 bits. The height is the rank, or sorting descending its complement, so that
// the greater height always goes above; equal ranks are equal heights. The comparisons
// are those of the heap, the choice between two children taken without a branch.
uint32_t height(uint64_t place) {
    return static_cast<uint32_t>(place >> 32);
}

void ranked_heap_build(uint64_t* p, uint32_t n) {
    for (uint32_t k = 2; k <= n; ++k) {
        progress_sort_step();
        const uint64_t x = p[k];
        uint32_t j = k;
        while (j > 1 && height(x) >= height(p[j / 2])) {
            p[j] = p[j / 2];
            j /= 2;
        }
        p[j] = x;
    }
}

void ranked_heap_sort(uint64_t* p, uint32_t n) {
    for (uint32_t k = n; k >= 2; --k) {
        progress_sort_step();
        const uint64_t x = p[k];
        p[k] = p[1];
        uint32_t j = 1;
        uint32_t m = 2;
        if (k > 3) m += height(p[3]) > height(p[2]);
        while (m <= k - 1) {
            if (height(p[m]) < height(x)) break;
            p[j] = p[m];
            j = m;
            m = 2 * j;
            // The line of the children's children's children, for the steps to come.
            if (size_t{8} * m <= n) __builtin_prefetch(p + size_t{8} * m);
            if (m + 1 < k) m += height(p[m + 1]) > height(p[m]);
        }
        p[j] = x;
    }
}

// Sorts ranked records in the places of the kept heap, as heap_build and heap_sort do.
void ranked_sort(kept_heap* h, uint32_t n) {
    const bool descending = h->descending;
    uint64_t* p = h->places.data();
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t q = h->kk->ranks[r];
        p[r + 1] = uint64_t{descending ? ~q : q} << 32 | r;
    }
    ranked_heap_build(p, n);
    ranked_heap_sort(p, n);
}

// Whether no two records have the same rank: dense ranks of n records are then 0 to n - 1.
bool ranks_unique(const kept_keys& kk) {
    uint32_t top = 0;
    for (uint32_t r : kk.ranks)
        top = std::max(top, r);
    return top == kk.n - 1;
}

// The heap's answer when no two records rank the same. Every comparison of two records
// then orders them one way, so there is one order in which each record sorts before those
// of higher rank (after them, descending), and the heap, like any sort, ends with it: the
// record of rank q goes to place q + 1 (descending, to place n - q). The heap would print
// nothing: ranked keys are never fetched anew.
void place_by_rank(kept_heap* h, uint32_t n) {
    for (uint32_t r = 0; r < n; ++r) {
        progress_sort_step();
        const uint32_t q = h->kk->ranks[r];
        h->put(h->descending ? n - q : q + 1, h->record(r + 1));
    }
}

// Sorts the n records with kept keys, leaving the sorted positions in places 1 to n of the
// position array. Gives false, having printed nothing, when the keys would take more
// memory than they may; the plain heap is to sort then.
bool sort_with_kept_keys(const sort_args& args, bool descending, is_slot* s, uint32_t n,
                         std::vector<is_place>* counted, std::vector<is_place>* sorted) {
    try {
        kept_keys kk;
        // The walk of count_records again, unless it noted the positions and the walk would
        // page nothing in.
        if (at_once_reads && counted->size() == n && store_resident()) {
            kk.positions.swap(*counted);
            kk.n = n;
        } else {
            std::vector<is_place>().swap(*counted);
            keep_positions(&kk, s, args.group, n);
        }
        if (kk.n != n) return false; // counted before: not reached
        read_keys(&kk, args);
        rank_keys(&kk);
        kept_heap h{&args, descending, &kk, std::vector<uint64_t>(size_t{n} + 1)};
        sorted->assign(size_t{n} + 1, is_place{0, 0}); // before the heap, which may warn
        if (kk.ranked && ranks_unique(kk)) {
            place_by_rank(&h, n);
        } else {
            if (kk.ranked && ranked_heap) {
                ranked_sort(&h, n);
            } else {
                heap_build(h, n);
                heap_sort(h, n);
            }
        }
        for (uint32_t k = 1; k <= n; ++k) {
            (*sorted)[k] = kk.positions[static_cast<uint32_t>(h.places[k])];
            pos_put(k, (*sorted)[k]);
        }
        return true;
    } catch (const too_much&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Counts the records of group; with positions, also notes where they start (while memory
// lasts: an empty list when it ran out).
uint32_t count_records(is_slot* s, const char* group, std::vector<is_place>* positions) {
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value value;
    uint32_t n = 0;
    is_rewind(s);
    while (get_item(lookup_mode::next_record, s, group, name, &type, &value) ==
           lookup_result::record) {
        if (positions) {
            try {
                positions->push_back(pos_of(*s));
            } catch (const std::bad_alloc&) {
                std::vector<is_place>().swap(*positions);
                positions = nullptr;
            }
        }
        get_item(lookup_mode::next_item, s, "", name, &type, &value);
        ++n;
        progress_sort_counted();
    }
    return n;
}

// ---- looking ahead in the rebuild ----
//
// The rebuild copies the records in their sorted order, from all over the storage, and
// nearly every record it comes to is far from the one before: its items and its strings
// are not in the processor's caches. When the kept keys sorted, the sorted positions are
// in ordinary memory too, and while the rebuild takes one record the memory of the records
// a few places further on is asked for ahead (prefetched): their items, and once those
// have come, their strings. Only blocks of resident pages are looked at, through calls
// that change nothing in the store, so no page comes in sooner than the rebuild brings it
// and the store makes the same choices as without the look ahead.

bool look_ahead = true; // off (for tests): no prefetch
// The sorted positions, places 1 to n, while the rebuild runs with a look ahead.
const std::vector<is_place>* sorted_ahead = nullptr;

// How far ahead a record's items are asked for, and its strings; how many of a record's
// items are looked at for strings.
constexpr uint32_t AHEAD_ITEMS = 16;
constexpr uint32_t AHEAD_STRINGS = 8;
constexpr int AHEAD_ITEMS_LOOKED_AT = 8;

// The address of a block whose page is resident, or null: nothing is paged in.
const uint8_t* resident_block(vm_handle h) {
    vm_page_no page;
    uint16_t offset;
    vm_page_view view;
    if (!h) return nullptr;
    if (vm_all_resident()) return vm_address(h);
    vm_block_info(h, &page, &offset);
    if (!vm_page_info(page, &view) || !(view.flags & VM_RESIDENT)) return nullptr;
    return vm_address(h);
}

void prefetch_items(is_place p) {
    const uint8_t* mem = resident_block(p.block);
    if (!mem) return;
    const uint8_t* at = mem + static_cast<size_t>(p.index) * IS_ITEM_BYTES;
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
}

// The strings of the record's first items, up to its end of group or the end of the block.
void prefetch_strings(is_place p) {
    const uint8_t* mem = resident_block(p.block);
    if (!mem) return;
    for (int i = p.index, last = std::min(p.index + AHEAD_ITEMS_LOOKED_AT, IS_LAST_DATA + 1);
         i < last; ++i) {
        const is_item it = is_read_item(mem, i);
        if (it.type == T_EGROUP || it.type == T_IS_END || it.type == T_IS_BLK) return;
        if (!type_is_string(std::abs(it.type))) continue;
        vm_handle h;
        uint16_t off;
        is_string_ref(it, &h, &off);
        if (const uint8_t* pool = resident_block(h)) __builtin_prefetch(pool + off);
    }
}

// The k-th record of the sorted order, for the rebuild.
is_place sorted_record(uint32_t k) {
    progress_sort_rebuilt();
    if (sorted_ahead) {
        const std::vector<is_place>& v = *sorted_ahead;
        if (k + AHEAD_ITEMS < v.size()) prefetch_items(v[k + AHEAD_ITEMS]);
        if (k + AHEAD_STRINGS < v.size()) prefetch_strings(v[k + AHEAD_STRINGS]);
    }
    return pos_get(k);
}

} // namespace

void sort_keep_keys(bool on) {
    keep_keys = on;
}

void sort_reads_at_once(bool on) {
    at_once_reads = on;
}

void sort_ranked_heap(bool on) {
    ranked_heap = on;
}

void sort_look_ahead(bool on) {
    look_ahead = on;
}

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
        end = is_append_end(s);
        append_at = is_slot{s->current, end.index, s->first}; // the next append replaces the end
    }

    // No record at all most likely means a misspelled group. One record is in order
    // already: the storage stays as it is, its read position at its start as after every
    // sort (the output storage's append position where it was).
    std::vector<is_place> counted; // the records' positions, noted by the count
    uint32_t n = count_records(s, args.group,
                               keep_keys && at_once_reads && store_resident() ? &counted : nullptr);
    if (n == 0) fatal("\n*** ERROR - less than 2 records to sort");
    if (n == 1) {
        if (output)
            *s = append_at;
        else
            is_rewind(s);
        return;
    }
    if (n > SORT_MAX_RECORDS) fatal("\n*** ERROR - more than %u records to sort", SORT_MAX_RECORDS);

    const bool descending = args.direction >= SORT_DESCENDING;
    positions_alloc(n + 1);
    std::vector<is_place> sorted; // the sorted positions in memory too, when kept keys sorted
    if (!keep_keys || !sort_with_kept_keys(args, descending, s, n, &counted, &sorted)) {
        sorted.clear();
        plain_heap h{&args, descending, s};
        heap_build(h, n);
        heap_sort(h, n);
    }

    struct ahead_while_rebuilt {
        ahead_while_rebuilt(const std::vector<is_place>* v) { sorted_ahead = v; }
        ~ahead_while_rebuilt() { sorted_ahead = nullptr; }
    } ahead(look_ahead && !sorted.empty() ? &sorted : nullptr);
    const is_slot chain =
        is_rebuild_chain(s, args.group, n, sorted_record, output ? &end : nullptr);
    positions_release();
    is_replace_chain(s, chain, output);
}
