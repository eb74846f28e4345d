// The table of compiled forms.

#include "expr/cache.h"

#include <cstdint>
#include <cstring>

namespace {

struct cache_entry {
    uint32_t last_use; // 0: the entry is empty
    uint8_t length;
    char text[EXPR_TEXT_MAX];
    polish_form form;
};

cache_entry entries[EXPR_CACHE_SETS][EXPR_CACHE_WAYS];
uint32_t uses; // counts finds and stores; wraps around after 2^32, which only mixes up
               // the order in which entries give way

uint32_t next_use() {
    if (++uses == 0) uses = 1; // 0 marks an empty entry
    return uses;
}

// FNV-1a over the characters.
uint32_t hash(const char* text, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 16777619u;
    }
    return h;
}

} // namespace

int expr_cache_set_of(const char* text, size_t n) {
    const uint32_t h = hash(text, n);
    return static_cast<int>((h ^ (h >> 16)) % EXPR_CACHE_SETS);
}

namespace {

cache_entry* entry_of(const char* text, size_t n) {
    if (n > EXPR_TEXT_MAX) return nullptr;
    for (cache_entry& e : entries[expr_cache_set_of(text, n)])
        if (e.last_use != 0 && e.length == n && std::memcmp(e.text, text, n) == 0) return &e;
    return nullptr;
}

} // namespace

const polish_form* expr_cache_find(const char* text, size_t n) {
    cache_entry* e = entry_of(text, n);
    if (!e) return nullptr;
    e->last_use = next_use();
    return &e->form;
}

bool expr_cache_holds(const char* text, size_t n) {
    return entry_of(text, n) != nullptr;
}

void expr_cache_store(const char* text, size_t n, const polish_form* form) {
    if (n > EXPR_TEXT_MAX) return;
    cache_entry* set = entries[expr_cache_set_of(text, n)];
    cache_entry* victim = &set[0];
    for (int w = 0; w < EXPR_CACHE_WAYS; ++w) {
        cache_entry& e = set[w];
        if (e.last_use != 0 && e.length == n && std::memcmp(e.text, text, n) == 0) {
            victim = &e; // the same text again: its entry is renewed
            break;
        }
        if (e.last_use < victim->last_use) victim = &e; // empty entries (0) come first
    }
    victim->last_use = next_use();
    victim->length = static_cast<uint8_t>(n);
    std::memcpy(victim->text, text, n);
    victim->form = *form;
}

void expr_cache_clear() {
    std::memset(entries, 0, sizeof entries);
    uses = 0;
}
