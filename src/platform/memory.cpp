#include "platform/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/fatal.h"

namespace {

// The arena: one buffer, and for each paragraph the length of the run that starts there
// (0 inside a run or when free) plus a map of which paragraphs are taken. All three come
// cleared from calloc, which for a large arena maps zero pages without touching them: a
// big arena costs nothing until it is used. The paragraphs from untouched_from onwards
// have never been handed out since the arena was made, so they are still clear.
struct Arena {
    uint8_t* base = nullptr;
    uint32_t paragraphs = 0;
    uint32_t used = 0;
    uint32_t untouched_from = 0;
    uint32_t* run_len = nullptr; // allocated run length at its first paragraph
    uint8_t* taken = nullptr;    // 1 for every paragraph in an allocated run
};

Arena arena;

void ensure() {
    if (!arena.base) mem_configure(MEM_DEFAULT_PARAGRAPHS);
}

} // namespace

void mem_configure(uint32_t paragraphs) {
    std::free(arena.base);
    std::free(arena.run_len);
    std::free(arena.taken);
    const size_t n = paragraphs ? paragraphs : 1;
    arena.base = static_cast<uint8_t*>(std::calloc(n, MEM_PARAGRAPH));
    arena.run_len = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    arena.taken = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!arena.base || !arena.run_len || !arena.taken)
        fatal("\n*** ERROR - unable to set up conventional memory");
    arena.paragraphs = paragraphs;
    arena.used = 0;
    arena.untouched_from = 0;
}

void* mem_alloc(uint32_t nbytes) {
    ensure();
    if (nbytes == 0) return nullptr;
    uint32_t need = (nbytes + MEM_PARAGRAPH - 1) / MEM_PARAGRAPH;
    uint32_t p = 0;
    while (p + need <= arena.paragraphs) {
        if (arena.taken[p]) {
            p += arena.run_len[p] ? arena.run_len[p] : 1;
            continue;
        }
        uint32_t q = p;
        while (q < p + need && !arena.taken[q])
            ++q;
        if (q == p + need) {
            std::memset(arena.taken + p, 1, need);
            arena.run_len[p] = need;
            arena.used += need;
            uint8_t* addr = arena.base + static_cast<size_t>(p) * MEM_PARAGRAPH;
            // Only what was handed out before can hold anything but zeros.
            if (p < arena.untouched_from) {
                const uint32_t dirty = std::min(need, arena.untouched_from - p);
                std::memset(addr, 0, static_cast<size_t>(dirty) * MEM_PARAGRAPH);
            }
            arena.untouched_from = std::max(arena.untouched_from, p + need);
            return addr;
        }
        p = q;
    }
    return nullptr;
}

void mem_free(void* ptr) {
    if (!ptr) return;
    ensure();
    uint8_t* b = static_cast<uint8_t*>(ptr);
    size_t off = static_cast<size_t>(b - arena.base);
    if (b < arena.base || off % MEM_PARAGRAPH || off / MEM_PARAGRAPH >= arena.paragraphs ||
        arena.run_len[off / MEM_PARAGRAPH] == 0)
        fatal("\n*** ERROR - invalid memory release");
    uint32_t p = static_cast<uint32_t>(off / MEM_PARAGRAPH);
    uint32_t n = arena.run_len[p];
    std::memset(arena.taken + p, 0, n);
    arena.run_len[p] = 0;
    arena.used -= n;
}

uint32_t mem_used_paragraphs() {
    return arena.used;
}
uint32_t mem_total_paragraphs() {
    ensure();
    return arena.paragraphs;
}
