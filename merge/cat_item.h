// CatItem and CatItemMap: one line of a catalog-number map section, and a section's lines by
// key. The map file's parser and lookups work on them.
#pragma once

#include <map>
#include <memory>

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
    void clear() { items_.clear(); }
    size_t size() const { return items_.size(); }
    const std::map<CString, std::unique_ptr<CatItem>>& items() const { return items_; }

private:
    std::map<CString, std::unique_ptr<CatItem>> items_;
};
