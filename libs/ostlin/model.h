// QorEcDatabase: the electrical model of one drawing, and QorEcTypeIterator over its lists.
//
// A model is built with its drawing, given the project's options, filled by
// QorDbIOBase::extract, read by the project database writer and emptied after the write. It is
// used by one thread at a time (the reader thread fills it, then the drawing's task thread
// reads it); it has no lock of its own.
//
// The options (project file name, from/to, IEC mode, drawing index, wire nets by device) are
// kept across `empty`. The extraction reads two of them: without from/to it leaves out wire
// data and links; wire nets by device changes how wire nets are formed (docs/drawing-format.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libs/ostlin/records.h"

class QorEcTypeIterator;

class QorEcDatabase {
public:
    QorEcDatabase();
    virtual ~QorEcDatabase();
    QorEcDatabase(const QorEcDatabase&) = delete;
    QorEcDatabase& operator=(const QorEcDatabase&) = delete;

    // Drops all content (records, lists, title and panel block); keeps the options.
    virtual void empty();

    virtual void setProjectFileName(const std::wstring& name);
    virtual void setFromTo(bool on);
    virtual void setIECMode(bool on);
    virtual void setDwgIndex(int32_t index);
    virtual void setWireNetByDeviceMode(bool on);
    virtual bool getFromTo() const;

    virtual QorEcList<QorEcWdataRecord>& getWdata();
    virtual QorEcObjectList& getLinks();
    // A new iterator over the records of list kind 2 to 17, positioned at the first record;
    // null for any other kind. The caller deletes it; it must not outlive the model.
    virtual QorEcTypeIterator* newTypeIterator(int kind);
    virtual QorEcMblk& getMBlk();
    virtual QorEcPblk& getPnlBlk();
    // Number of block inserts (list kind 16).
    virtual long getInsertCount() const;
    virtual QorEcList<QorEcWireErr>& getUnconnectedWires();
    virtual QorEcList<QorEcWireType>& getWireTypes();
    virtual QorEcList<QorEcNodInfo>& getNodInfo();
    virtual QorEcList<QorEcWireNet>& getWireNets();

    // Writes `text` advanced by `steps` into buffer (quenby::incrementStr states the rules);
    // false when the result did not fit or an argument is null.
    static bool incrementStr(const wchar_t* text, int steps, wchar_t* buffer, size_t bufferLength);

    // The options as given.
    const std::wstring& getProjectFileName() const { return projectFileName_; }
    bool getIECMode() const { return iecMode_; }
    int32_t getDwgIndex() const { return dwgIndex_; }
    bool getWireNetByDeviceMode() const { return wireNetByDevice_; }

    // The records of list kind 2 to 17 in drawing order. REQUIRES: kind in 2..17.
    QorEcObjectList& records(int kind);
    const QorEcObjectList& records(int kind) const;
    // Appends a record to the list of its kind; false (and nothing kept) when the record is
    // null or of no list kind.
    bool addRecord(std::unique_ptr<QorEcObject> record);

private:
    // Options, kept across empty().
    std::wstring projectFileName_;
    bool fromTo_ = false;
    bool iecMode_ = false;
    int32_t dwgIndex_ = 0;
    bool wireNetByDevice_ = false;

    // Content.
    std::array<QorEcObjectList, kEcLastListKind + 1> lists_;  // by kind; 0 and 1 unused
    QorEcList<QorEcWdataRecord> wdata_;
    QorEcObjectList links_;
    QorEcMblk mblk_;
    QorEcPblk pblk_;
    QorEcList<QorEcWireErr> unconnected_;
    QorEcList<QorEcWireType> wireTypes_;
    QorEcList<QorEcNodInfo> nodInfo_;
    QorEcList<QorEcWireNet> wireNets_;
};

// Walks one typed list of a model: start(), then while !done(): get(record), step().
class QorEcTypeIterator {
public:
    explicit QorEcTypeIterator(QorEcObjectList& list) : list_(list) {}
    virtual ~QorEcTypeIterator() = default;

    virtual void start() { index_ = 0; }
    virtual bool done() const { return index_ >= list_.size(); }
    // The current record; false when the walk is done or the list holds no record there.
    virtual bool get(QorEcObject*& record);
    virtual void step() {
        if (index_ < list_.size()) ++index_;
    }

    // The current record as a T; false also when it is not a T.
    template <class T>
    bool get(T*& record) {
        QorEcObject* any = nullptr;
        record = get(any) ? dynamic_cast<T*>(any) : nullptr;
        return record != nullptr;
    }

private:
    QorEcObjectList& list_;
    size_t index_ = 0;
};
