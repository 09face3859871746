// A map from handles (non-zero 64-bit values) to small values: open addressing with linear
// probing, no allocation per entry. Handle 0 marks an empty slot and cannot be a key.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ostlin::detail {

template <class V>
class HandleMap {
public:
    HandleMap() { slots_.resize(16); }

    // The value of `key`, inserted with `value` when the key is new; second is true then.
    // REQUIRES: key != 0.
    std::pair<V*, bool> emplace(uint64_t key, const V& value) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = probe(key);
        if (slots_[i].key == key) return {&slots_[i].value, false};
        slots_[i].key = key;
        slots_[i].value = value;
        ++size_;
        return {&slots_[i].value, true};
    }
    // Sets the value of `key`. REQUIRES: key != 0.
    void set(uint64_t key, const V& value) { *emplace(key, value).first = value; }
    // The value of `key`, or null.
    const V* find(uint64_t key) const {
        if (key == 0) return nullptr;
        size_t i = probe(key);
        return slots_[i].key == key ? &slots_[i].value : nullptr;
    }
    size_t size() const { return size_; }
    void reserve(size_t n) {
        if (size_ == 0) {
            // Sized at once: no table of each size on the way.
            size_t slots = slots_.size();
            while (n * 4 > slots * 3) slots *= 2;
            if (slots != slots_.size()) slots_.assign(slots, Slot{});
            return;
        }
        while (n * 4 > slots_.size() * 3) grow();
    }

private:
    struct Slot {
        uint64_t key = 0;
        V value{};
    };

    size_t probe(uint64_t key) const {
        // Handles of one drawing mostly run in sequence: keys that differ only in their low
        // four bits share a run of 16 slots (neighbours in memory), the higher bits are
        // scattered, so no choice of keys puts more than 16 in one run.
        size_t mask = slots_.size() - 1;
        size_t i = (static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 17) << 4 |
                    static_cast<size_t>(key & 15)) &
                   mask;
        while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        size_ = 0;
        for (const Slot& s : old) {
            if (s.key != 0) emplace(s.key, s.value);
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace ostlin::detail
