// CDbMergeKeyMap: the destination key map of a merge, key text -> record number, for up to
// millions of keys looked up once per source row.
//
// Promised behaviour:
// - insert keeps the first record number of a key: a later insert of the same text changes
//   nothing and answers false. find answers whether the text is in the map and its record number.
// - Keys compare as their exact texts (case, blanks and every other character count).
// - The texts live in one buffer and the slots in one open-addressing table, so a lookup
//   touches one slot and, for a hit, one stretch of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDbMergeKeyMap {
public:
    // False, with the number already kept in `kept`, when the key is in the map.
    bool insert(std::wstring_view key, int32_t value, int32_t* kept = nullptr);
    void reserve(size_t keys);
    bool find(std::wstring_view key, int32_t& value) const;
    // Starts loading the slot of `key` from memory, for a find or an insert of it soon after
    // (the slots are spread over the whole table: each lookup waits for memory otherwise).
    void prefetch(std::wstring_view key) const;
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    void clear();

private:
    struct Slot {
        uint64_t hash = 0;  // 0: empty (a key's hash is never 0)
        uint32_t offset = 0;
        uint32_t length = 0;
        int32_t value = 0;
    };
    static uint64_t hashOf(std::wstring_view key);
    // The slot of `key`: its own, or the empty one where it would go.
    size_t slotOf(std::wstring_view key, uint64_t hash) const;
    void grow();
    void rehash(size_t size);

    std::vector<Slot> slots;  // a power of two in size, at most half full
    std::wstring texts;
    size_t count = 0;
};
