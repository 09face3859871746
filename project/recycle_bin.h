// QorPrFileRecycleBin: one project's drawings that had to leave the project because their file
// was missing, busy or moved. Its thread looks at them when woken and every 5000 ms, adds back
// those whose file exists again, and reports the code of a file still missing at its third
// look (once).
//
// Promised behaviour:
// - Add(name, id, code) holds the file (a name already held keeps its first id and code) and
//   wakes the thread, starting it when none runs. AddMany does the same for a list. Remove
//   drops a held name and wakes the thread. Contains answers whether a name is held (names
//   compare with _wcsicoll). After StopThread the bin takes nothing (Add and AddMany answer
//   true, Remove does nothing) and Contains answers true.
// - A look walks the files from the first: a file that exists leaves the bin and is added back
//   through the owner's AddFiles (after the look, outside the mutex), and the walk starts again
//   from the first file; a missing file counts one miss, and at exactly three the owner's
//   ReportError(code, name). A drawing that left because it was busy (130) is added back only
//   at a look 5000 ms or more after it arrived, so a busy drawing does not cycle at once.
// - The thread ends when a look leaves the bin empty, deciding so under the mutex: a file added
//   while it ends is never stranded.
// - StopThread signals the stop and waits for the thread, polling every 50 ms; after 60000 ms
//   it stops waiting and answers false. From its return on, the thread never calls the owner,
//   and its data outlives the bin while it runs.
//
// Threads: the owner calls Add, AddMany, Remove and Contains under its state lock (the bin's
// mutex comes after it); the thread calls the owner's ReportError and AddFiles without the
// bin's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/variant.h"

class QorPrFileRecycleBin {
public:
    // What the thread calls; the project state object in the system, a fake in tests.
    class Owner {
    public:
        virtual void BinReportError(int32_t code, const std::wstring& name) = 0;
        // names and ids: arrays of VARIANTs (BSTR, VT_I4) of equal length.
        virtual void BinAddFiles(const VARIANT& names, const VARIANT& ids) = 0;

    protected:
        ~Owner() = default;
    };

    explicit QorPrFileRecycleBin(Owner* owner);
    virtual ~QorPrFileRecycleBin();
    QorPrFileRecycleBin(const QorPrFileRecycleBin&) = delete;
    QorPrFileRecycleBin& operator=(const QorPrFileRecycleBin&) = delete;

    bool Add(const std::wstring& name, uint32_t id, int32_t code);
    bool AddMany(const std::vector<std::pair<std::wstring, uint32_t>>& files, int32_t code);
    bool Contains(const std::wstring& name);
    void Remove(const std::wstring& name);
    bool StopThread();

    // Held files and whether the thread runs (tests).
    size_t Count();
    bool ThreadRunning();

    // The bin's data, shared with its thread (defined in recycle_bin.cpp).
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
