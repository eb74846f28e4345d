// A name prepared for lookup: the wanted name's bytes as two words and their masks, worked
// out once from its text so that a lookup compares each item's name with two loads.
//
// A stored name holds at most IS_NAME_LEN characters and its NUL within its IS_NAME_BYTES
// bytes, so it matches when its first length + 1 bytes equal the wanted name and its NUL
// (whatever follows them); a longer wanted name matches nothing. The bytes are compared
// eight and four at a time under a mask of those length + 1 bytes. A key holds no
// address: it may be kept anywhere for as long as its name stays as it was.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "items are little-endian");

struct is_name_key {
    uint64_t lo, lo_mask;
    uint32_t hi, hi_mask;
    bool fits; // the name has at most IS_NAME_LEN characters
};

// The key of a NUL-terminated name; nothing past its NUL is read.
is_name_key is_key_of(const char* name);

// Whether the name is empty (its first byte is the NUL).
inline bool is_key_empty(const is_name_key& k) {
    return (k.lo & 0xFF) == 0;
}

// Whether the 12 name bytes of an item hold the key's name.
inline bool is_name_matches(const uint8_t* item, const is_name_key& k) {
    uint64_t lo;
    uint32_t hi;
    std::memcpy(&lo, item, 8);
    std::memcpy(&hi, item + 8, 4);
    return (((lo ^ k.lo) & k.lo_mask) | ((hi ^ k.hi) & k.hi_mask)) == 0;
}

// The keys of a lookup's names, and whether group and field items are looked at at all:
// group items only with a group named and outside next_item, field items only in
// find_field with a name that can match (is_keys_of, storage/is.h).
struct is_lookup_keys {
    is_name_key group, field;
    bool look_at_groups, look_at_fields;
};
