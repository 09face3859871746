#include "libs/ostlin/model.h"

#include "libs/quenby/reference_text.h"

QorEcDatabase::QorEcDatabase() = default;
QorEcDatabase::~QorEcDatabase() = default;

void QorEcDatabase::empty() {
    for (QorEcObjectList& list : lists_) list.clear();
    wdata_.clear();
    links_.clear();
    mblk_ = QorEcMblk();
    pblk_ = QorEcPblk();
    unconnected_.clear();
    wireTypes_.clear();
    nodInfo_.clear();
    wireNets_.clear();
}

void QorEcDatabase::setProjectFileName(const std::wstring& name) { projectFileName_ = name; }
void QorEcDatabase::setFromTo(bool on) { fromTo_ = on; }
void QorEcDatabase::setIECMode(bool on) { iecMode_ = on; }
void QorEcDatabase::setDwgIndex(int32_t index) { dwgIndex_ = index; }
void QorEcDatabase::setWireNetByDeviceMode(bool on) { wireNetByDevice_ = on; }
bool QorEcDatabase::getFromTo() const { return fromTo_; }

QorEcList<QorEcWdataRecord>& QorEcDatabase::getWdata() { return wdata_; }
QorEcObjectList& QorEcDatabase::getLinks() { return links_; }

QorEcTypeIterator* QorEcDatabase::newTypeIterator(int kind) {
    if (kind < kEcFirstListKind || kind > kEcLastListKind) return nullptr;
    return new QorEcTypeIterator(lists_[kind]);
}

QorEcMblk& QorEcDatabase::getMBlk() { return mblk_; }
QorEcPblk& QorEcDatabase::getPnlBlk() { return pblk_; }
long QorEcDatabase::getInsertCount() const {
    return static_cast<long>(lists_[kEcBlockInserts].size());
}
QorEcList<QorEcWireErr>& QorEcDatabase::getUnconnectedWires() { return unconnected_; }
QorEcList<QorEcWireType>& QorEcDatabase::getWireTypes() { return wireTypes_; }
QorEcList<QorEcNodInfo>& QorEcDatabase::getNodInfo() { return nodInfo_; }
QorEcList<QorEcWireNet>& QorEcDatabase::getWireNets() { return wireNets_; }

bool QorEcDatabase::incrementStr(const wchar_t* text, int steps, wchar_t* buffer, size_t bufferLength) {
    return quenby::incrementStr(text, steps, buffer, bufferLength);
}

QorEcObjectList& QorEcDatabase::records(int kind) { return lists_.at(kind); }
const QorEcObjectList& QorEcDatabase::records(int kind) const { return lists_.at(kind); }

bool QorEcDatabase::addRecord(std::unique_ptr<QorEcObject> record) {
    if (!record) return false;
    int kind = record->listKind();
    if (kind < kEcFirstListKind || kind > kEcLastListKind) return false;
    lists_[kind].push_back(std::move(record));
    return true;
}

bool QorEcTypeIterator::get(QorEcObject*& record) {
    record = index_ < list_.size() ? list_[index_].get() : nullptr;
    return record != nullptr;
}
