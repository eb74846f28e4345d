// Counted strings: a 16-bit length followed by that many bytes. BSTR values have this
// layout wherever they lie. The length is read and written here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t COUNTED_HEADER = 2; // bytes of the length in front

inline uint16_t counted_len(const void* s) {
    uint16_t n;
    std::memcpy(&n, s, COUNTED_HEADER);
    return n;
}

inline void set_counted_len(void* s, uint16_t n) {
    std::memcpy(s, &n, COUNTED_HEADER);
}

// The bytes after the length.
inline const uint8_t* counted_bytes(const void* s) {
    return static_cast<const uint8_t*>(s) + COUNTED_HEADER;
}
inline uint8_t* counted_bytes(void* s) {
    return static_cast<uint8_t*>(s) + COUNTED_HEADER;
}
