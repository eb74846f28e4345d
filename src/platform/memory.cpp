#include "platform/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>

#include "platform/fatal.h"

namespace {

// The arena: one buffer, the free runs of paragraphs by their first paragraph (disjoint,
// never adjacent: a run given back joins its free neighbours), and the length of every
// run handed out. The buffer comes cleared from calloc, which for a large arena maps zero
// pages without touching them: a big arena costs nothing until it is used. The paragraphs
// from untouched_from onwards have never been handed out since the arena was made, so
// they are still clear.
struct Arena {
    uint8_t* base = nullptr;
    uint32_t paragraphs = 0;
    uint32_t used = 0;
    uint32_t untouched_from = 0;
    std::map<uint32_t, uint32_t> free_runs;       // first paragraph -> length
    std::unordered_map<uint32_t, uint32_t> taken; // first paragraph -> length
};

Arena arena;

void ensure() {
    if (!arena.base) mem_configure(MEM_DEFAULT_PARAGRAPHS);
}

} // namespace

void mem_configure(uint32_t paragraphs) {
    std::free(arena.base);
    arena.free_runs.clear();
    arena.taken.clear();
    const size_t n = paragraphs ? paragraphs : 1;
    arena.base = static_cast<uint8_t*>(std::calloc(n, MEM_PARAGRAPH));
    if (!arena.base) fatal("\n*** ERROR - unable to set up conventional memory");
    arena.paragraphs = paragraphs;
    arena.used = 0;
    arena.untouched_from = 0;
    if (paragraphs) arena.free_runs.emplace(0, paragraphs);
}

void* mem_alloc(uint64_t nbytes) {
    ensure();
    if (nbytes == 0) return nullptr;
    const uint64_t need64 = (nbytes + MEM_PARAGRAPH - 1) / MEM_PARAGRAPH;
    if (need64 > arena.paragraphs) return nullptr;
    const uint32_t need = static_cast<uint32_t>(need64);
    auto run = std::find_if(arena.free_runs.begin(), arena.free_runs.end(),
                            [need](const auto& r) { return r.second >= need; });
    if (run == arena.free_runs.end()) return nullptr;
    const uint32_t p = run->first;
    const uint32_t rest = run->second - need;
    arena.free_runs.erase(run);
    if (rest) arena.free_runs.emplace(p + need, rest);
    arena.taken.emplace(p, need);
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

void mem_free(void* ptr) {
    if (!ptr) return;
    ensure();
    uint8_t* b = static_cast<uint8_t*>(ptr);
    const size_t off = static_cast<size_t>(b - arena.base);
    auto it = arena.taken.end();
    if (b >= arena.base && off % MEM_PARAGRAPH == 0 && off / MEM_PARAGRAPH < arena.paragraphs)
        it = arena.taken.find(static_cast<uint32_t>(off / MEM_PARAGRAPH));
    if (it == arena.taken.end()) fatal("\n*** ERROR - invalid memory release");
    uint32_t p = it->first;
    uint32_t n = it->second;
    arena.taken.erase(it);
    arena.used -= n;
    // Join the free neighbours on both sides.
    auto next = arena.free_runs.lower_bound(p);
    if (next != arena.free_runs.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == p) {
            p = prev->first;
            n += prev->second;
            arena.free_runs.erase(prev);
        }
    }
    if (next != arena.free_runs.end() && next->first == p + n) {
        n += next->second;
        arena.free_runs.erase(next);
    }
    arena.free_runs.emplace(p, n);
}

uint32_t mem_used_paragraphs() {
    return arena.used;
}
uint32_t mem_total_paragraphs() {
    ensure();
    return arena.paragraphs;
}
