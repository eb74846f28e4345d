// Internal storage: ten storage slots of named, typed items.
//
// A storage is a chain of item blocks in the block store. Each block holds 372 items of
// 22 bytes: a link item at position 0 (handle of the previous block), data items at 1 to
// 370, and a link item at 371 (handle of the next block). String values live apart in a
// string pool shared by all slots; an item holds a reference (pool block handle and
// offset). Slots 0 to 8 hold the input files, slot 9 the output storage. Walking from item
// to item across the links is the item cursor's (storage/cursor.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "blockstore/vm.h"
#include "platform/progress.h" // the records counted for the progress line
#include "storage/counted.h"
#include "storage/name_key.h"

// Type codes.
enum : int16_t {
    T_FLOAT = 10,
    T_DOUBLE = 11,
    T_INT = 20,
    T_LONG = 21,
    T_CHAR = 30,
    T_STR = 31,
    T_BFLOAT = 110,
    T_BDOUBLE = 111,
    T_BINT = 120,
    T_BLONG = 121,
    T_BSTR = 131,
    T_IS_BLK = 90,
    T_IS_END = 91,
    T_SGROUP = 2000,
    T_EGROUP = 2001,
};

constexpr int IS_SLOT_COUNT = 10; // storage slots: 0 to 8 the input files, 9 the output
constexpr int IS_OUTPUT_SLOT = 9;
constexpr int IS_NAME_LEN = 11;   // characters of a name, without its NUL
constexpr int IS_NAME_BYTES = 12; // bytes of the name in an item: the characters and NULs
constexpr int IS_ITEM_BYTES = 22;
constexpr int IS_ITEMS_PER_BLOCK = 372;
constexpr int IS_LAST_DATA = 370; // positions 1..370 hold data items
constexpr int IS_FORWARD_LINK = 371;
constexpr uint32_t IS_BLOCK_BYTES = IS_ITEMS_PER_BLOCK * IS_ITEM_BYTES; // 8184
constexpr int IS_POOL_BLOCK = 1000;
constexpr char IS_END_NAME[] = "END IS"; // the name of a storage's end item
constexpr int IS_STRING_MAX = 512;
constexpr int IS_LOOKUP_BYTES = COUNTED_HEADER + IS_STRING_MAX; // 16-bit length and 512 bytes

// The 8-byte value of an item. Numbers are held little-endian; a string value in storage
// is a pool reference (handle in bytes 0-3, offset in 4-5); a string value handed between
// procedures holds the address of the text.
struct is_value {
    uint8_t b[8];
};

// clang-format off
inline is_value is_zero_value() { return is_value{}; }
inline int16_t val_i16(const is_value& v) { int16_t x; std::memcpy(&x, v.b, 2); return x; }
// The low 16 bits of a number, as a signed 16-bit value.
inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF); }
inline int32_t val_i32(const is_value& v) { int32_t x; std::memcpy(&x, v.b, 4); return x; }
inline float val_f32(const is_value& v) { float x; std::memcpy(&x, v.b, 4); return x; }
inline double val_f64(const is_value& v) { double x; std::memcpy(&x, v.b, 8); return x; }
inline char val_char(const is_value& v) { return static_cast<char>(v.b[0]); }
inline const void* val_ptr(const is_value& v) { const void* p; std::memcpy(&p, v.b, sizeof p); return p; }
inline void set_i16(is_value& v, int16_t x) { std::memcpy(v.b, &x, 2); }
inline void set_i32(is_value& v, int32_t x) { std::memcpy(v.b, &x, 4); }
inline void set_f32(is_value& v, float x) { std::memcpy(v.b, &x, 4); }
inline void set_f64(is_value& v, double x) { std::memcpy(v.b, &x, 8); }
inline void set_char(is_value& v, char c) { v.b[0] = static_cast<uint8_t>(c); }
inline void set_ptr(is_value& v, const void* p) { std::memcpy(v.b, &p, sizeof p); }
// clang-format on
static_assert(sizeof(void*) <= 8, "an address must fit an 8-byte value");

// The 22-byte item as it lies in an item block.
struct is_item {
    char name[IS_NAME_BYTES];
    int16_t type;
    is_value value;
};
static_assert(sizeof(is_item) == IS_ITEM_BYTES, "items are 22 bytes");
static_assert(IS_NAME_BYTES == IS_NAME_LEN + 1, "a name of the longest length keeps its NUL");

// A storage slot descriptor: append position while the storage is built, read cursor
// once it has been rewound.
struct is_slot {
    vm_handle current;
    int16_t index;
    vm_handle first;
};

extern is_slot is_slots[IS_SLOT_COUNT];

// The place of an item: its block and its position there.
struct is_place {
    vm_handle block;
    int16_t index;
};

// Clears all ten slots and the string pool (a new run or a new test).
void is_reset();

// Sets the slot's cursor to its first item.
inline void is_rewind(is_slot* s) {
    s->current = s->first;
    s->index = 0;
}

// Ends the storage: appends its end item, named "END IS", which first drops the group
// starts that trail at the end of the storage (as is_add_item does for an end item).
void is_end_storage(is_slot* slot);

// Appends one item. For a string code (31, 131, -31, -131) the value holds the address of
// the source text (NUL-terminated for 31, a 16-bit length and the bytes for 131), which is
// copied into the string pool. A field type is stored under the code its row of the type
// table gives (a binary number form under its text type); any other code as it is. An end
// item (91) first drops the group starts that trail at the end of the storage. A name
// longer than 11 characters is cut to 11.
//
// The common append is inline: no slot remembers a next_record lookup, the slot's block
// has room left and the code is one it stores (is_code_stored_inline). Any other
// goes the full path, is_add_item_full, which does the same for every append.
inline void is_add_item(const char* name, int16_t type, is_value value, is_slot* slot);
void is_add_item_full(const char* name, int16_t type, is_value value, is_slot* slot);

// The same append with the name given by its key (is_key_of): its bytes as they go into
// the item.
inline void is_add_item(const is_name_key& name, int16_t type, is_value value, is_slot* slot);

// Copies a text (kind 31 or 131) into the string pool and writes the 6-byte reference
// (handle, then offset) to reference.
void is_add_string(int16_t kind, const void* source, uint8_t reference[6]);

// Whether the string pool has taken a string that a lookup may refuse as too long (one of
// IS_STRING_MAX bytes or more with its NUL or its length) since the storage was cleared.
// Until it has, no fetch of a pooled string ends the run.
bool is_pool_holds_long_strings();

// Gives every item block of the slot's chain back to the block store. The descriptor is
// not changed.
void is_free_chain(const is_slot* slot);

// Reads and writes one item of a block (whose address was just taken).
inline is_item is_read_item(const uint8_t* block, int pos) {
    is_item it;
    std::memcpy(&it, block + pos * sizeof(is_item), sizeof it);
    return it;
}
inline void is_write_item(uint8_t* block, int pos, const is_item& it) {
    std::memcpy(block + pos * sizeof(is_item), &it, sizeof it);
}
inline void is_string_ref(const is_item& it, vm_handle* h, uint16_t* off) {
    std::memcpy(h, it.value.b, 4);
    std::memcpy(off, it.value.b + 4, 2);
}

// The slots that remember where a next_record lookup found nothing, bit k for slot k
// (storage/no_record.h): while one does, every append takes the full path, which makes
// them forget (but is_add_item_unremembered).
extern unsigned is_no_record_bits;

// Whether an append through the descriptor would make a slot forget what it remembers: the
// descriptor is that slot's, or names the first block of the chain remembered.
bool is_no_record_kept_for(const is_slot* slot);

// The code under which the inline append stores an item of the given code, or 0 for a
// code it leaves to the full path: the text forms of numbers, CHAR and the group markers
// under themselves, the binary number forms under their text forms (their row of the type
// table stores them so), all with their value bytes as given; STR and BSTR under
// themselves, with their text copied into the pool.
namespace is_detail {
constexpr int16_t stored_inline(int16_t type) {
    switch (type) {
    case T_FLOAT:
    case T_DOUBLE:
    case T_INT:
    case T_LONG:
    case T_CHAR:
    case T_STR:
    case T_BSTR: return type;
    case T_BFLOAT: return T_FLOAT;
    case T_BDOUBLE: return T_DOUBLE;
    case T_BINT: return T_INT;
    case T_BLONG: return T_LONG;
    default: return 0;
    }
}
// The codes of stored_inline from 0 to the highest type code, looked up at every append.
constexpr std::array<int16_t, T_BSTR + 1> make_inline_codes() {
    std::array<int16_t, T_BSTR + 1> codes{};
    for (int16_t c = 0; c <= T_BSTR; ++c)
        codes[static_cast<size_t>(c)] = stored_inline(c);
    return codes;
}
inline constexpr std::array<int16_t, T_BSTR + 1> INLINE_CODES = make_inline_codes();
} // namespace is_detail

constexpr int16_t is_code_stored_inline(int16_t type) {
    if (static_cast<uint16_t>(type) <= T_BSTR)
        return is_detail::INLINE_CODES[static_cast<size_t>(type)];
    return static_cast<uint16_t>(type - T_SGROUP) <= T_EGROUP - T_SGROUP ? type : 0;
}

// The code under which the common append stores an item of the given code in the slot, or
// 0 when the append takes the full path: while a slot remembers a next_record lookup, when
// the slot's block has no room left, and for a code the inline append leaves alone.
inline int16_t is_in_place_code(int16_t type, const is_slot* slot) {
    if (is_no_record_bits != 0 || !slot->current || slot->index >= IS_FORWARD_LINK) return 0;
    return is_code_stored_inline(type);
}

// The common append: the item with the name's bytes (cut to IS_NAME_LEN, padded with NULs)
// goes into the room left in the slot's block, under the code is_in_place_code gave.
inline void is_append_in_place(is_item& it, int16_t stored, is_value value, is_slot* slot) {
    it.type = stored;
    if (stored == T_STR || stored == T_BSTR) {
        uint8_t ref[6];
        is_add_string(stored, val_ptr(value), ref);
        std::memcpy(it.value.b, ref, 6);
    } else {
        it.value = value;
    }
    is_write_item(vm_address_to_change(slot->current), slot->index, it);
    ++slot->index;
    if (stored == T_SGROUP) progress_record_added(slot == &is_slots[IS_OUTPUT_SLOT]);
}

inline void is_add_item(const char* name, int16_t type, is_value value, is_slot* slot) {
    const int16_t stored = is_in_place_code(type, slot);
    if (!stored) return is_add_item_full(name, type, value, slot);
    is_item it{};
    for (size_t n = 0; n < IS_NAME_LEN && name[n]; ++n)
        it.name[n] = name[n];
    is_append_in_place(it, stored, value, slot);
}

inline void is_add_item(const is_name_key& name, int16_t type, is_value value, is_slot* slot) {
    // The key's words hold the name's first 12 bytes padded with NULs; the 12th is cut.
    const uint32_t hi = name.hi & 0x00FFFFFFu;
    is_item it{};
    std::memcpy(it.name, &name.lo, 8);
    std::memcpy(it.name + 8, &hi, 4);
    const int16_t stored = is_in_place_code(type, slot);
    if (!stored) return is_add_item_full(it.name, type, value, slot);
    is_append_in_place(it, stored, value, slot);
}

// is_add_item with the name's key, to a chain that no slot remembers (is_no_record_kept_for
// false): the inline append whenever the block has room and the code is one it stores,
// whatever other slots remember, as an append to another chain makes no slot forget and
// otherwise the full path does what the inline one does.
inline void is_add_item_unremembered(const is_name_key& name, int16_t type, is_value value,
                                     is_slot* slot) {
    const uint32_t hi = name.hi & 0x00FFFFFFu;
    is_item it{};
    std::memcpy(it.name, &name.lo, 8);
    std::memcpy(it.name + 8, &hi, 4);
    const int16_t stored =
        slot->current && slot->index < IS_FORWARD_LINK ? is_code_stored_inline(type) : 0;
    if (!stored) return is_add_item_full(it.name, type, value, slot);
    is_append_in_place(it, stored, value, slot);
}

// ---- lookup ----

// The shared lookup buffer: string values found by get_item are copied here.
extern uint8_t is_lookup_buffer[IS_LOOKUP_BYTES];

// The lookups of get_item, under the numbers by which a field reference of an expression
// asks for them (group,field,0 and so on).
enum class lookup_mode : int16_t {
    // The named field in the current record of group, or with an empty group anywhere
    // onwards. Leaves the cursor on the field found.
    find_field = 0,
    // The next record of group: the cursor moves onto its start-of-group item.
    next_record = 1,
    // The item at the cursor, whatever it is; its name is copied to field, which must
    // hold IS_NAME_BYTES. Leaves the cursor after it.
    next_item = 2,
    // What any other number asks for: nothing is found, the walk goes on to the end item.
    find_nothing = 3,
};

// What a lookup came to.
enum class lookup_result : uint8_t {
    end,     // the end of the storage: nothing found, the type 91
    item,    // an item found (find_field, next_item): its type and value delivered
    record,  // the record reached (next_record): the cursor on its start-of-group item
    missing, // find_field: the field is not in the current record of its group (after the
             // warning); the cursor, type and value as they were
};

// The keys of a lookup from its names' keys (is_key_of): the group's when one is named
// and mode is not next_item, the field's in find_field.
inline is_lookup_keys is_keys_of(lookup_mode mode, const is_name_key& group,
                                 const is_name_key& field) {
    is_lookup_keys k;
    const bool have_group = !is_key_empty(group) && mode != lookup_mode::next_item;
    k.group = have_group ? group : is_name_key{};
    k.look_at_groups = have_group && group.fits;
    k.field = mode == lookup_mode::find_field ? field : is_name_key{};
    k.look_at_fields = mode == lookup_mode::find_field && field.fits;
    return k;
}

// Walks the storage from the cursor for the lookup that mode names. A string value is
// delivered in the lookup buffer, in the shape its type has everywhere: a STR (31, -31) as
// the address of its NUL-terminated text, a BSTR (131, -131) as the address of its counted
// string (a 16-bit length and the bytes). With warn_missing false a field missing from its
// group is missing without the warning (a CSV field's empty cell).
lookup_result get_item(lookup_mode mode, is_slot* cursor, const char* group, char* field,
                       int16_t* type, is_value* value, bool warn_missing = true);

// get_item with the keys of its names prepared: storage/lookup.h.

// The text of a STR value that get_item delivered, as a counted string: the lookup buffer
// keeps the text's length in front of it, so that a BSTR field can take a stored STR.
// Only for such a text, until the next lookup of a string.
inline const void* is_looked_up_counted(const char* text) {
    return text - COUNTED_HEADER;
}

// The find_field lookup of get_item from the cursor (which is not moved), quietly: no
// warning is printed and no string is fetched. With item, item receives the item, its
// string value still a reference into the pool; otherwise the field is missing from its
// record (where get_item warns) or the storage ends.
lookup_result is_find_field_quiet(const is_slot& cursor, const char* group, const char* field,
                                  is_item* item);

// Copies a string of the pool into buffer (514 bytes) as get_item_string does, but gives
// false, instead of ending the run, when it is too long; buffer is then not to be used.
bool is_fetch_string(int16_t kind, vm_handle handle, uint16_t offset, uint8_t* buffer);

// The value of a string that buffer received from get_item_string or is_fetch_string, in
// the shape get_item hands it out: for kind 31 the address of its text, for any other kind
// that of its counted string.
inline const void* is_fetched_value(int16_t kind, const uint8_t* buffer) {
    return kind == T_STR ? static_cast<const void*>(counted_bytes(buffer)) : buffer;
}

// Copies a string of the pool into buffer (514 bytes): for kind 31 the length without the
// NUL, then the text and its NUL; for any other kind the counted string unchanged. A
// string of more than 510 characters or bytes is fatal.
void get_item_string(int16_t kind, vm_handle handle, uint16_t offset, uint8_t* buffer);

// Prints the storage item by item from the slot's cursor; changes nothing.
void is_dump(const is_slot* slot);

// ---- rebuilding a chain in a new order of records ----

// Writes an end item at the append position and steps past it; gives the end item's place.
// Unlike the end item of is_end_storage, it leaves the group starts in front of it in place.
is_place is_append_end(is_slot* slot);

// Builds a new chain from the storage at slot, read from its start, with its n records of
// group in a new order: the k-th record of group in the storage (k = 1 to n) gives its place
// to the record whose start-of-group item lies at record_at(k), which is called as that
// record is copied. A record runs to its end-of-group item, or up to the next start of the
// group. Items outside the records are copied where they stand, link items left out and
// strings added to the pool again; the new chain ends with an end item. With end, the
// place of an end item written at the append position (is_append_end), end items before it
// are copied like other items and the old chain is read up to it. The slot's position is
// used up; the old chain is left whole.
is_slot is_rebuild_chain(is_slot* slot, const char* group, uint32_t n,
                         is_place (*record_at)(uint32_t k), const is_place* end);

// Gives the slot's chain back to the block store and makes the slot describe chain: rewound,
// or, with append, at the end item of chain, where the next append goes.
void is_replace_chain(is_slot* slot, const is_slot& chain, bool append);

// Test switch: with false, the rebuild reads every item through get_item, each record twice
// (once passed in the storage's order, once copied in the new order), as the plain way that
// the tests compare with; with true (the default), where every page is resident, it reads
// the items in place and passes a record without fetching its strings.
void is_rebuild_reads_once(bool on);
