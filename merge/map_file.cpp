// The map-file parser, the map lookups and the listing of CDbMergeManager (map_file.h).
#include "merge/map_file.h"

#include <array>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "merge/wildcard.h"
#include "platform/win/crt.h"

namespace {

constexpr UINT kNoKeyValue = 5083;
constexpr UINT kGivenBefore = 5085;
constexpr UINT kNotExpected = 5086;

void message(const CDbMergeManager& manager, UINT id, const CString& line) {
    if (manager.report) manager.report->writeEntry(id, line);
}

// The next line that is neither empty nor a comment, trimmed; false at the end of the file.
bool nextLine(CDbMergeMapFile& file, CString& line) {
    while (file.readString(line)) {
        line.Trim();
        if (!line.IsEmpty() && line.GetAt(0) != L';') return true;
    }
    return false;
}

bool isHeader(const CString& line) {
    return line.GetLength() >= 2 && line.GetAt(0) == L'[' && line.GetAt(line.GetLength() - 1) == L']';
}

bool isEndHeader(const CString& line) { return line == L"[]"; }

// The text holds nothing but commas and white space.
bool onlyCommas(CString text) {
    text.Replace(L',', L' ');
    text.Trim();
    return text.IsEmpty();
}

// Cuts text at its first count - 1 commas into count trimmed parts; the last takes the rest.
template <size_t count>
std::array<CString, count> cutAtCommas(const CString& text) {
    std::array<CString, count> parts;
    int start = 0;
    size_t i = 0;
    for (; i + 1 < count; ++i) {
        int comma = text.Find(L',', start);
        if (comma < 0) break;
        parts[i] = text.Mid(start, comma - start);
        parts[i].Trim();
        start = comma + 1;
    }
    parts[i] = text.Mid(start);
    parts[i].Trim();
    return parts;
}

// The numbers of a comma-separated list, converted as _wtoi does.
std::vector<int> numbers(const CString& text) {
    std::vector<int> out;
    int start = 0;
    for (;;) {
        int comma = text.Find(L',', start);
        CString piece = comma < 0 ? text.Mid(start) : text.Mid(start, comma - start);
        out.push_back(_wtoi(piece));
        if (comma < 0) return out;
        start = comma + 1;
    }
}

CString keyText(const CString& key0, const CString& key1, const CString& key2, const CString& key3) {
    return key0 + L"|" + key1 + L"|" + key2 + L"|" + key3;
}

// Collects items, leaving out repeats of key1 to key3 and value0 to value2 when unique.
class Collector {
public:
    Collector(CArray<const CatItem*>& items, bool unique) : items_(items), unique_(unique) {
        if (unique_) {
            for (const CatItem* item : items_) seen_.insert(fields(*item));
        }
    }
    void add(const CatItem* item) {
        if (unique_ && !seen_.insert(fields(*item)).second) return;
        items_.Add(item);
    }

private:
    static std::array<std::wstring, 6> fields(const CatItem& item) {
        return {item.key1.str(),   item.key2.str(),   item.key3.str(),
                item.value0.str(), item.value1.str(), item.value2.str()};
    }
    CArray<const CatItem*>& items_;
    bool unique_;
    std::set<std::array<std::wstring, 6>> seen_;
};

}  // namespace

CDbMergeMapFile::~CDbMergeMapFile() = default;

bool CDbMergeMapFile::openMapFile(const CString& path) {
    return open(path.str(), kOpenMode, kEncoding);
}

void CatItemMap::findBySuffix(const CString& suffix, CArray<const CatItem*>& items, bool unique) const {
    Collector collector(items, unique);
    const std::wstring& tail = suffix.str();
    for (const auto& [key, item] : items_) {
        const std::wstring& text = key.str();
        if (text.size() >= tail.size() && text.find(tail) == text.size() - tail.size()) {
            collector.add(item.get());
        }
    }
}

void CatItemMap::findByPattern(const CString& pattern1, const CString& pattern2,
                               const CString& pattern3, CArray<const CatItem*>& items,
                               bool unique) const {
    Collector collector(items, unique);
    for (const auto& [key, item] : items_) {
        if (matchWildcardList(item->key1, pattern1, false) &&
            matchWildcardList(item->key2, pattern2, false) &&
            matchWildcardList(item->key3, pattern3, false)) {
            collector.add(item.get());
        }
    }
}

int CDbMergeManager::parseMapFile() {
    tableMap.clear();
    vendorMap.clear();
    fieldMap.clear();
    clearMfgMap();
    mapInUse = false;
    CDbMergeMapFile file;
    if (!file.openMapFile(options.mapFile)) return 0;
    bool catalogOpen = false;
    CString line;
    while (nextLine(file, line)) {
        if (!isHeader(line)) {
            message(*this, kNotExpected, line);
        } else if (line.CompareNoCase(L"[Table Map]") == 0) {
            parseSingleMap(file, tableMap);
        } else if (line.CompareNoCase(L"[Vendor Map]") == 0) {
            parseSingleMap(file, vendorMap);
        } else if (line.CompareNoCase(L"[Catalog Number Map]") == 0) {
            catalogOpen = true;
        } else if (isEndHeader(line)) {
            if (catalogOpen) {
                catalogOpen = false;
            } else {
                message(*this, kNotExpected, line);
            }
        } else if (catalogOpen) {
            parseMfgMap(file, line.Mid(1, line.GetLength() - 2));
        } else if (line.CompareNoCase(L"[Field Map]") == 0) {
            parseFieldMap(file, fieldMap);
        }  // any other header is ignored
    }
    file.close();
    mapInUse = !tableMap.empty() || !catalogNumberMap.empty();
    return 1;
}

int CDbMergeManager::parseSingleMap(CDbMergeMapFile& file, std::map<CString, CString>& map) {
    CString line;
    while (nextLine(file, line)) {
        if (isHeader(line)) {
            if (isEndHeader(line)) return 1;
            message(*this, kNotExpected, line);
            continue;
        }
        int equals = line.Find(L'=');
        if (equals <= 0) {
            message(*this, kNoKeyValue, line);
            continue;
        }
        if (!map.emplace(line.Left(equals), line.Mid(equals + 1)).second) {
            message(*this, kGivenBefore, line);
        }
    }
    return 0;
}

int CDbMergeManager::parseMfgMap(CDbMergeMapFile& file, const CString& table) {
    std::unique_ptr<CatItemMap>& slot = catalogNumberMap[table];
    if (!slot) slot = std::make_unique<CatItemMap>();
    CatItemMap& items = *slot;
    CString line;
    while (nextLine(file, line)) {
        if (isHeader(line)) {
            if (isEndHeader(line)) return 1;
            message(*this, kNotExpected, line);
            continue;
        }
        int equals = line.Find(L'=');
        if (equals <= 0) {
            message(*this, kNoKeyValue, line);
            continue;
        }
        auto item = std::make_unique<CatItem>(CString(), CString(), CString(), CString(), CString(),
                                              CString(), CString());
        CString key;
        if (initCatKey(line.Left(equals), key, item.get()) == 0 ||
            initCatItem(line.Mid(equals + 1), item.get()) == 0) {
            message(*this, kNoKeyValue, line);
            continue;
        }
        if (!items.insert(key, std::move(item))) message(*this, kGivenBefore, line);
    }
    return 0;
}

int CDbMergeManager::parseFieldMap(CDbMergeMapFile& file, std::map<CString, std::map<int, int>>& map) {
    CString line;
    while (nextLine(file, line)) {
        if (isHeader(line)) {
            if (isEndHeader(line)) return 1;
            message(*this, kNotExpected, line);
            continue;
        }
        int equals = line.Find(L'=');
        if (equals <= 0) {
            message(*this, kNoKeyValue, line);
            continue;
        }
        CString left = line.Left(equals);
        int comma = left.Find(L',');
        if (comma <= 0) continue;  // no table name: dropped without a message
        CString table = left.Left(comma);
        if (map.count(table) != 0) {
            message(*this, kGivenBefore, line);
            continue;
        }
        std::vector<int> sources;
        std::unordered_set<int> sourceSet;
        for (int n : numbers(left.Mid(comma + 1))) {
            if (n <= 0) continue;
            if (!sourceSet.insert(n).second) {
                message(*this, kGivenBefore, line);
                continue;
            }
            sources.push_back(n);
        }
        std::vector<int> destinations;
        std::unordered_set<int> destinationSet;
        for (int n : numbers(line.Mid(equals + 1))) {
            if (n <= 0) continue;
            if (sourceSet.count(n) == 0 || !destinationSet.insert(n).second) {
                message(*this, kNotExpected, line);
                continue;
            }
            destinations.push_back(n);
        }
        if (sources.size() != destinations.size()) {
            message(*this, kNotExpected, line);
            continue;
        }
        std::map<int, int>& entry = map[table];
        for (size_t i = 0; i < sources.size(); ++i) entry[sources[i]] = destinations[i];
    }
    return 0;
}

int CDbMergeManager::initCatKey(const CString& keyText, CString& key, CatItem* item) const {
    CString text = keyText;
    text.Trim();
    if (onlyCommas(text)) return 0;
    std::array<CString, 4> parts = cutAtCommas<4>(text);
    key = ::keyText(parts[0], parts[1], parts[2], parts[3]);
    item->key0 = parts[0];
    item->key1 = parts[1];
    item->key2 = parts[2];
    item->key3 = parts[3];
    return 1;
}

int CDbMergeManager::initCatItem(const CString& valueText, CatItem* const item) const {
    CString text = valueText;
    text.Trim();
    if (onlyCommas(text)) {
        item->value0.Empty();
        item->value1.Empty();
        item->value2.Empty();
        return 1;
    }
    std::array<CString, 3> values = cutAtCommas<3>(text);
    item->value0 = values[0];
    item->value1 = values[1];
    item->value2 = values[2];
    return !item->value1.IsEmpty() && !item->value2.IsEmpty() ? 0 : 1;
}

void CDbMergeManager::clearMfgMap() { catalogNumberMap.clear(); }

bool CDbMergeManager::isTableInMap(const CString& sourceTable, CString& destinationTable) const {
    auto exact = tableMap.find(sourceTable);
    if (exact != tableMap.end()) {
        destinationTable = exact->second;
        return true;
    }
    for (const auto& [patterns, destination] : tableMap) {
        if (matchWildcardList(sourceTable, patterns, false)) {
            destinationTable = destination;
            return true;
        }
    }
    destinationTable.Empty();
    return false;
}

bool CDbMergeManager::isVendorInMap(const CString& vendor, CString& newVendor) const {
    auto it = vendorMap.find(vendor);
    if (it == vendorMap.end()) {
        newVendor.Empty();
        return false;
    }
    newVendor = it->second;
    return true;
}

const CatItem* CDbMergeManager::findCompCatalogItem(const CString& table, const CString& key0,
                                                    const CString& key1, const CString& key2,
                                                    const CString& key3) const {
    auto it = catalogNumberMap.find(table);
    if (it == catalogNumberMap.end()) return nullptr;
    return it->second->find(keyText(key0, key1, key2, key3));
}

void CDbMergeManager::findCompCatalogItemIgnoreTabStr(const CString& table, const CString& key1,
                                                      const CString& key2, const CString& key3,
                                                      CArray<const CatItem*>& items, bool unique) const {
    items.RemoveAll();
    auto it = catalogNumberMap.find(table);
    if (it == catalogNumberMap.end()) return;
    it->second->findBySuffix(keyText(CString(), key1, key2, key3), items, unique);
}

void CDbMergeManager::findCompCatalogItemOfPinList(const CString& table, const CString& pattern1,
                                                   const CString& pattern2, const CString& pattern3,
                                                   CArray<const CatItem*>& items, bool unique) const {
    items.RemoveAll();
    auto it = catalogNumberMap.find(table);
    if (it == catalogNumberMap.end()) return;
    it->second->findByPattern(pattern1, pattern2, pattern3, items, unique);
}

void CDbMergeManager::getMapAsString(CStringArray& lines) const {
    lines.RemoveAll();
    lines.Add(L"[Table Map]");
    for (const auto& [key, value] : tableMap) lines.Add(L"  " + key + L"=" + value);
    lines.Add(L"[]");
    lines.Add(L"");
    lines.Add(L"[Vendor Map]");
    for (const auto& [key, value] : vendorMap) lines.Add(L"  " + key + L"=" + value);
    lines.Add(L"[]");
    lines.Add(L"");
    lines.Add(L"[Catalog Number Map]");
    for (const auto& [name, items] : catalogNumberMap) {
        lines.Add(L"  [" + name + L"]");
        for (const auto& [key, item] : items->items()) {
            lines.Add(L"    " + item->key0 + L"," + item->key1 + L"," + item->key2 + L"," +
                      item->key3 + L"=" + item->value0 + L"," + item->value1 + L"," + item->value2);
        }
        lines.Add(L"  []");
    }
    lines.Add(L"[]");
}
