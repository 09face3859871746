// CatItem and CatItemMap: one line of a catalog-number map section, and a section's lines by
// key. The map file's parser and lookups work on them.
#pragma once

#include <map>
#include <memory>

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

class CatItem {
public:
    CatItem(CString key0_, CString key1_, CString key2_, CString key3_, CString value0_,
            CString value1_, CString value2_)
        : key1(std::move(key1_)),
          key2(std::move(key2_)),
          key3(std::move(key3_)),
          value0(std::move(value0_)),
          value1(std::move(value1_)),
          value2(std::move(value2_)),
          key0(std::move(key0_)) {}

    CString key1, key2, key3;
    CString value0, value1, value2;
    CString key0;
};

// Items by their key text ("key0|key1|key2|key3"); the map owns its items.
class CatItemMap {
public:
    // False (and the item is deleted) when the key is there already.
    bool insert(const CString& key, std::unique_ptr<CatItem> item) {
        return items_.emplace(key, std::move(item)).second;
    }
    const CatItem* find(const CString& key) const {
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : it->second.get();
    }
    // Append to items, in key order, every item whose key text ends with suffix (its first
    // occurrence in the key standing at the end), or whose key1, key2 and key3 match the
    // pattern lists pattern1, pattern2 and pattern3 (case-sensitive). With unique, an item
    // whose key1 to key3 and value0 to value2 equal those of one already in items is left out.
    void findBySuffix(const CString& suffix, CArray<const CatItem*>& items, bool unique) const;
    void findByPattern(const CString& pattern1, const CString& pattern2, const CString& pattern3,
                       CArray<const CatItem*>& items, bool unique) const;
    void clear() { items_.clear(); }
    size_t size() const { return items_.size(); }
    const std::map<CString, std::unique_ptr<CatItem>>& items() const { return items_; }

private:
    std::map<CString, std::unique_ptr<CatItem>> items_;
};
