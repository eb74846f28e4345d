// What next_record lookups of a storage slot found nothing after (storage/no_record.h).

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "storage/cursor.h"
#include "storage/no_record.h"

unsigned is_no_record_bits = 0; // a bit for each slot that remembers something

namespace {

constexpr int GROUPS_PER_SLOT = 4; // group names remembered per slot; the oldest gives way

// A position in the chain, comparable: the place of its block in the chain, then the item.
struct chain_pos {
    uint32_t block;
    int index;
};
bool operator<=(const chain_pos& a, const chain_pos& b) {
    return a.block < b.block || (a.block == b.block && a.index <= b.index);
}

// No start of the group lies from `from` up to `end`, the end item there (or, for a chain
// without an end item, up to the end of the chain). Positions are kept as blocks and items,
// and ordered through the slot's order of blocks when they are compared.
struct group_memory {
    std::string group;
    is_place from;
    bool end_item; // false: the chain ends without one, and the value is not set
    is_place end;
    is_value end_value;
};

struct slot_memory {
    vm_handle first = 0;                               // the chain remembered; 0: nothing
    std::vector<std::pair<vm_handle, uint32_t>> order; // its blocks from `start`, by handle
    vm_handle start = 0; // the earliest block whose place is known: the rest follow it
    std::vector<group_memory> groups;
    size_t oldest = 0; // the group memory that gives way next
};

slot_memory memory[IS_SLOT_COUNT];
bool memory_on = true;
static_assert(IS_SLOT_COUNT <= 32, "a bit for each slot");

void forget(int k) {
    if (!memory[k].first) return;
    memory[k] = slot_memory{};
    is_no_record_bits &= ~(1u << k);
}

// The place in the chain of a position, or false when its block is not in the chain.
bool place_of(const slot_memory& m, vm_handle block, int index, chain_pos* out) {
    auto it = std::lower_bound(m.order.begin(), m.order.end(), std::make_pair(block, 0u));
    if (it == m.order.end() || it->first != block) return false;
    *out = chain_pos{it->second, index};
    return true;
}

bool place_of(const slot_memory& m, const is_place& p, chain_pos* out) {
    return place_of(m, p.block, p.index, out);
}

// Takes the places of the chain's blocks from start to its end from their links. These are
// the blocks the lookup that found nothing has just read, in the same order; the blocks
// before start are not read, as that lookup did not read them.
void learn_chain(slot_memory* m, vm_handle start) {
    m->order.clear();
    m->start = start;
    uint32_t n = 0;
    for (vm_handle b = start; b; b = is_cursor_link(is_cursor_of_place(b, IS_FORWARD_LINK)))
        m->order.emplace_back(b, n++);
    std::sort(m->order.begin(), m->order.end());
    m->groups.reserve(GROUPS_PER_SLOT);
}

} // namespace

int is_no_record_slot(const is_slot* cursor) {
    if (!memory_on) return -1;
    for (int k = 0; k < IS_SLOT_COUNT; ++k)
        if (cursor == &is_slots[k]) return k;
    return -1;
}

bool is_no_record_after(int slot, const char* group, const is_slot& cursor, int16_t* type,
                        is_value* value) {
    const slot_memory& m = memory[slot];
    if (!m.first || m.first != cursor.first) return false;
    chain_pos at;
    if (!place_of(m, cursor.current, cursor.index, &at)) return false;
    for (const group_memory& g : m.groups) {
        if (g.group != group) continue;
        chain_pos from, end;
        if (!place_of(m, g.from, &from) || !(from <= at)) continue;
        if (g.end_item && (!place_of(m, g.end, &end) || !(at <= end))) continue;
        *type = T_IS_END;
        if (g.end_item) *value = g.end_value;
        return true;
    }
    return false;
}

void is_note_no_record(int slot, const char* group, const is_slot& from, is_place end,
                       const is_value& end_value) {
    slot_memory& m = memory[slot];
    if (m.first && m.first != from.first) forget(slot);
    if (!from.first || !from.current) return;
    chain_pos at;
    if (!m.first || !place_of(m, from.current, from.index, &at)) {
        // Nothing known of this chain yet, or a lookup from before the blocks whose places
        // are known: the places are taken from here on. The positions remembered so far lie
        // after it, so they keep their order.
        m.first = from.first;
        learn_chain(&m, from.current);
        is_no_record_bits |= 1u << slot;
    }
    group_memory g{group, is_place{from.current, int16_t(from.index)}, end.block != 0, end,
                   end_value};
    chain_pos start, stop;
    if (!place_of(m, g.from, &start)) return;
    if (g.end_item && !place_of(m, g.end, &stop)) return;
    for (group_memory& old : m.groups) {
        // The same stretch reached from further back: the stretch grows.
        if (old.group == g.group && old.end_item == g.end_item &&
            (!g.end_item || (old.end.block == g.end.block && old.end.index == g.end.index))) {
            chain_pos was;
            if (!place_of(m, old.from, &was) || start <= was) old.from = g.from;
            return;
        }
    }
    if (m.groups.size() < GROUPS_PER_SLOT) {
        m.groups.push_back(std::move(g));
    } else {
        m.groups[m.oldest] = std::move(g);
        m.oldest = (m.oldest + 1) % GROUPS_PER_SLOT;
    }
}

namespace {

// Whether an append through the descriptor changes the chain that slot k remembers.
bool concerns(const is_slot* slot, int k) {
    return slot == &is_slots[k] || (slot->first && memory[k].first == slot->first);
}

} // namespace

void is_forget_no_record(const is_slot* slot) {
    // Called for every append: only the slots that remember are looked at.
    for (unsigned bits = is_no_record_bits; bits; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        if (concerns(slot, k)) forget(k);
    }
}

bool is_no_record_kept_for(const is_slot* slot) {
    for (unsigned bits = is_no_record_bits; bits; bits &= bits - 1)
        if (concerns(slot, std::countr_zero(bits))) return true;
    return false;
}

void is_forget_all_no_record() {
    for (int k = 0; k < IS_SLOT_COUNT; ++k)
        forget(k);
}

void is_no_record_memory(bool on) {
    is_forget_all_no_record();
    memory_on = on;
}
