#include "merge/key_map.h"

#include <functional>

uint64_t CDbMergeKeyMap::hashOf(std::wstring_view key) {
    const uint64_t h = std::hash<std::wstring_view>()(key);
    return h == 0 ? 1 : h;
}

size_t CDbMergeKeyMap::slotOf(std::wstring_view key, uint64_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots[i];
        if (s.hash == 0) {
            return i;
        }
        if (s.hash == hash && s.length == key.size() &&
            std::wstring_view(texts).substr(s.offset, s.length) == key) {
            return i;
        }
    }
}

void CDbMergeKeyMap::grow() { rehash(slots.empty() ? 1024 : slots.size() * 2); }

void CDbMergeKeyMap::rehash(size_t size) {
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(size, Slot{});
    const size_t mask = slots.size() - 1;
    for (const Slot& s : old) {
        if (s.hash == 0) {
            continue;
        }
        size_t i = static_cast<size_t>(s.hash) & mask;
        while (slots[i].hash != 0) {
            i = (i + 1) & mask;
        }
        slots[i] = s;
    }
}

void CDbMergeKeyMap::reserve(size_t keys) {
    size_t size = slots.empty() ? 1024 : slots.size();
    while (keys * 2 > size) {
        size *= 2;
    }
    if (size != slots.size()) {
        rehash(size);
    }
}

bool CDbMergeKeyMap::insert(std::wstring_view key, int32_t value, int32_t* kept) {
    if ((count + 1) * 2 > slots.size()) {
        grow();
    }
    const uint64_t hash = hashOf(key);
    Slot& s = slots[slotOf(key, hash)];
    if (s.hash != 0) {
        if (kept) {
            *kept = s.value;  // the first record number stays
        }
        return false;
    }
    s.hash = hash;
    s.offset = static_cast<uint32_t>(texts.size());
    s.length = static_cast<uint32_t>(key.size());
    s.value = value;
    texts.append(key);
    ++count;
    return true;
}

bool CDbMergeKeyMap::find(std::wstring_view key, int32_t& value) const {
    if (count == 0) {
        return false;
    }
    const Slot& s = slots[slotOf(key, hashOf(key))];
    if (s.hash == 0) {
        return false;
    }
    value = s.value;
    return true;
}

void CDbMergeKeyMap::prefetch(std::wstring_view key) const {
    if (!slots.empty()) {
        __builtin_prefetch(&slots[static_cast<size_t>(hashOf(key)) & (slots.size() - 1)]);
    }
}

void CDbMergeKeyMap::clear() {
    std::vector<Slot>().swap(slots);
    std::wstring().swap(texts);
    count = 0;
}
