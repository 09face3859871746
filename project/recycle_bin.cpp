/*
 * Holds files that are away and hands them back to the owner once they exist again, using a
 * background thread that ends when nothing is left to watch. Callers change the list under mutex
 * and set the wake event; the thread scans the list under the same mutex, collects its results,
 * unlocks, and only then calls the owner under ownerMutex. The list, events and handles sit in one
 * shared block that the bin and the thread each keep alive.
 */
#include "project/recycle_bin.h"

#include <mutex>

#include "interfaces/messages.h"
#include "libs/fenwold/ut_file.h"
#include "platform/com/safearray.h"
#include "platform/win/clock.h"
#include "platform/win/crt.h"
#include "platform/win/process.h"
#include "platform/win/sync.h"
#include "worker/primitives.h"

namespace {

constexpr DWORD kLockTimeoutMs = 60000;
constexpr DWORD kLookPeriodMs = 5000;
constexpr DWORD kStopPollMs = 50;
constexpr DWORD kStopLimitMs = 60000;
constexpr uint32_t kReportAtMiss = 3;
constexpr int32_t kBusyCode = QOR_PM_ERR_CHECKSUM;

bool Signalled(HANDLE event) {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A one-dimensional array of VARIANTs from the values; null when it cannot be made.
SAFEARRAY* VariantVector(std::vector<com::Variant>& values) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    if (array == nullptr) return nullptr;
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        // SafeArrayPutElement copies the VARIANT into the array, so the values keep their own
        // strings and the array has to be destroyed separately.
        if (FAILED(SafeArrayPutElement(array, &i, &values[i]))) {
            SafeArrayDestroy(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

struct QorPrFileRecycleBin::Shared {
    struct Item {
        std::wstring name;
        uint32_t id;
        int32_t code;
        uint32_t misses;
        uint64_t arrivedMs;
    };

    // Manual reset: once set it stays set for each waiter and each later check, and nothing here
    // resets it.
    QorWtHandle stopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    QorWtMutex mutex{"QorPrFileRecycleBin::mutex"};
    std::vector<Item> files QOR_GUARDED_BY(mutex);
    QorWtHandle thread QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};
    QorWtHandle wakeEvent QOR_GUARDED_BY(mutex){INVALID_HANDLE_VALUE};

    win::CheckedMutex ownerMutex{"QorPrFileRecycleBin::ownerMutex"};  // held while the thread calls the owner
    Owner* owner QOR_GUARDED_BY(ownerMutex) = nullptr;                // null after StopThread

    bool Stopped() const { return Signalled(stopEvent.Get()); }

    // REQUIRES: mutex held.
    std::vector<Item>::iterator FindLocked(const std::wstring& name) QOR_REQUIRES(mutex) {
        mutex.AssertHeld();
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (_wcsicoll(it->name.c_str(), name.c_str()) == 0) return it;
        }
        return files.end();
    }
    // Creates the wake event and the thread when missing, then wakes it. REQUIRES: mutex held.
    bool WakeLocked(const std::shared_ptr<Shared>& self) QOR_REQUIRES(mutex);
    bool AddLocked(const std::shared_ptr<Shared>& self, const std::wstring& name, uint32_t id,
                   int32_t code) QOR_REQUIRES(mutex);
};

namespace {

DWORD WINAPI BinThread(LPVOID param);

}  // namespace

bool QorPrFileRecycleBin::Shared::WakeLocked(const std::shared_ptr<Shared>& self) {
    mutex.AssertHeld();
    if (!wakeEvent.IsValid()) {
        // Auto-reset: one wait consumes one wake, and a wake set during a look stays pending, so
        // the next wait returns at once.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) return false;
        wakeEvent.Attach(event);
    }
    if (!thread.IsValid()) {
        // The new thread gets its own reference on the heap and frees it itself; only when no
        // thread starts is it deleted here.
        auto* param = new std::shared_ptr<Shared>(self);
        HANDLE h = CreateThread(nullptr, 0, BinThread, param, 0, nullptr);
        if (h == nullptr) {
            delete param;
            return false;
        }
        thread.Attach(h);
    }
    return SetEvent(wakeEvent.Get()) != FALSE;
}

bool QorPrFileRecycleBin::Shared::AddLocked(const std::shared_ptr<Shared>& self,
                                            const std::wstring& name, uint32_t id, int32_t code) {
    mutex.AssertHeld();
    if (Stopped()) return true;
    if (FindLocked(name) != files.end()) return true;
    // Added before the wake so that the thread finds it; a false answer from here on means the
    // wake failed, with the file already held.
    files.push_back(Item{name, id, code, 0, GetTickCount64()});
    return WakeLocked(self);
}

namespace {

using Shared = QorPrFileRecycleBin::Shared;

// Runs without the list mutex. Holding ownerMutex for the whole batch makes the destructor and
// StopThread wait before they clear owner, so the pointer stays good between the calls.
void CallOwner(Shared& s, const std::vector<std::pair<int32_t, std::wstring>>& reports,
               std::vector<com::Variant>& names, std::vector<com::Variant>& ids) {
    win::CheckedLock guard(s.ownerMutex);
    if (s.owner == nullptr) return;
    for (const auto& [code, name] : reports) s.owner->BinReportError(code, name);
    if (names.empty()) return;
    com::Variant nameList, idList;
    nameList.parray = VariantVector(names);
    idList.parray = VariantVector(ids);
    // vt is set only after both arrays exist, so when either is missing the half-made pair is
    // destroyed here by hand.
    if (nameList.parray == nullptr || idList.parray == nullptr) {
        SafeArrayDestroy(nameList.parray);
        SafeArrayDestroy(idList.parray);
        nameList.parray = idList.parray = nullptr;
        return;
    }
    nameList.vt = idList.vt = VT_ARRAY | VT_VARIANT;
    s.owner->BinAddFiles(nameList, idList);
}

DWORD WINAPI BinThread(LPVOID param) {
    // The reference taken over here keeps the shared data alive until the thread returns, even if
    // the bin is gone by then.
    std::shared_ptr<Shared> keep = std::move(*static_cast<std::shared_ptr<Shared>*>(param));
    delete static_cast<std::shared_ptr<Shared>*>(param);
    Shared& s = *keep;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kLockTimeoutMs, &stop, 1);
    while (lock.IsLocked() && !s.Stopped()) {
        // The wake handle is read while the mutex is still held; the wait itself runs unlocked so
        // that callers can add and remove.
        HANDLE waits[2] = {stop, s.wakeEvent.Get()};
        lock.Unlock();
        WaitForMultipleObjects(2, waits, FALSE, kLookPeriodMs);
        if (s.Stopped() || !lock.Lock(kLockTimeoutMs)) break;

        // One look, from the first file; a file that came back restarts it.
        std::vector<std::pair<int32_t, std::wstring>> reports;
        std::vector<com::Variant> names, ids;
        uint64_t now = GetTickCount64();
        for (size_t i = 0; i < s.files.size();) {
            Shared::Item& item = s.files[i];
            if (QorUtFile::FileExists(item.name)) {
                // An item that arrived at 1000 and is looked at by 1010 has age 10, below 5000,
                // and stays; at 6010 its age is 5010 and it goes back.
                if (item.code == kBusyCode && now - item.arrivedMs < kLookPeriodMs) {
                    ++i;  // a busy drawing comes back only after a pause
                    continue;
                }
                names.push_back(com::Variant::Str(item.name));
                ids.push_back(com::Variant::I4(static_cast<LONG>(item.id)));
                s.files.erase(s.files.begin() + static_cast<long>(i));
                // The restart counts the missing files before this one again: with A missing and B
                // back, A gets one miss, B leaves, and A gets a second miss in the same look.
                i = 0;
                continue;
            }
            // Tested for equality, so the code is reported once however long the file stays away.
            if (++item.misses == kReportAtMiss) reports.emplace_back(item.code, item.name);
            ++i;
        }
        lock.Unlock();
        CallOwner(s, reports, names, ids);

        // The decision to end is made under the mutex, together with forgetting the handle,
        // so a file added meanwhile either finds this thread going on or starts a new one.
        if (!lock.Lock(kLockTimeoutMs)) break;
        if (s.files.empty()) break;
    }
    QorWtMutexLock endLock(s.mutex, INFINITE);
    // Closing the handle under the mutex makes IsValid false, which tells the next WakeLocked to
    // start a new thread.
    s.thread.Close();
    return 0;
}

}  // namespace

QorPrFileRecycleBin::QorPrFileRecycleBin(Owner* owner) : shared_(std::make_shared<Shared>()) {
    shared_->owner = owner;
}

QorPrFileRecycleBin::~QorPrFileRecycleBin() {
    // Waits for an owner call in progress; after that the thread finds null and calls nothing.
    win::CheckedLock guard(shared_->ownerMutex);
    shared_->owner = nullptr;
}

bool QorPrFileRecycleBin::Add(const std::wstring& name, uint32_t id, int32_t code) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kLockTimeoutMs, &stop, 1);
    // Without the lock the answer depends on the reason: true when the bin was stopped, false when
    // the wait merely timed out.
    if (!lock.IsLocked()) return s.Stopped();
    return s.AddLocked(shared_, name, id, code);
}

bool QorPrFileRecycleBin::AddMany(const std::vector<std::pair<std::wstring, uint32_t>>& files,
                                  int32_t code) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked()) return s.Stopped();
    for (const auto& [name, id] : files) {
        if (!s.AddLocked(shared_, name, id, code)) return false;
    }
    return true;
}

bool QorPrFileRecycleBin::Contains(const std::wstring& name) {
    Shared& s = *shared_;
    if (s.Stopped()) return true;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked()) return s.Stopped();
    // Checked again because the stop may have come during the wait for the mutex.
    if (s.Stopped()) return true;
    return s.FindLocked(name) != s.files.end();
}

void QorPrFileRecycleBin::Remove(const std::wstring& name) {
    Shared& s = *shared_;
    HANDLE stop = s.stopEvent.Get();
    QorWtMutexLock lock(s.mutex, kLockTimeoutMs, &stop, 1);
    if (!lock.IsLocked() || s.Stopped()) return;
    auto it = s.FindLocked(name);
    if (it == s.files.end()) return;
    s.files.erase(it);
    // Lets the thread notice a list that is now empty and end without waiting out the 5000 ms.
    s.WakeLocked(shared_);
}

bool QorPrFileRecycleBin::StopThread() {
    Shared& s = *shared_;
    SetEvent(s.stopEvent.Get());
    HANDLE thread = nullptr;
    {
        QorWtMutexLock lock(s.mutex, INFINITE);
        if (s.thread.IsValid()) {
            // The thread closes its own handle when it ends, so the wait needs a duplicate. The
            // wait runs after the mutex is released, because the thread takes that mutex to
            // finish.
            DuplicateHandle(GetCurrentProcess(), s.thread.Get(), GetCurrentProcess(), &thread, 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
        }
    }
    bool ended = true;
    if (thread != nullptr) {
        uint64_t start = GetTickCount64();
        while (WaitForSingleObject(thread, kStopPollMs) == WAIT_TIMEOUT) {
            if (GetTickCount64() - start > kStopLimitMs) {
                ended = false;  // abandoned: it keeps its data, and the owner is cut off below
                break;
            }
        }
        CloseHandle(thread);
    }
    win::CheckedLock guard(s.ownerMutex);
    s.owner = nullptr;
    return ended;
}

size_t QorPrFileRecycleBin::Count() {
    Shared& s = *shared_;
    QorWtMutexLock lock(s.mutex, INFINITE);
    return s.files.size();
}

bool QorPrFileRecycleBin::ThreadRunning() {
    Shared& s = *shared_;
    QorWtMutexLock lock(s.mutex, INFINITE);
    return s.thread.IsValid();
}
