#include "worker/task.h"

#include <algorithm>
#include <atomic>

#include "interfaces/harbinex20.h"
#include "interfaces/torvane.h"
#include "platform/com/runtime.h"
#include "platform/win/window.h"
#include "platform/win/process.h"
#include "worker/global_table.h"

namespace {

std::atomic<LONG> g_lastTaskId{0};

// The number of elements in the first dimension, or -1.
LONG FirstDimensionLength(SAFEARRAY* array) {
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return -1;
    return upper - lower + 1;
}

// A VARIANT that holds a copy of the array and clears it when it goes.
class ArrayArgument {
public:
    explicit ArrayArgument(SAFEARRAY* array) {
        VariantInit(&v_);
        SAFEARRAY* copy = nullptr;
        if (array != nullptr && SUCCEEDED(SafeArrayCopy(array, &copy)) && copy != nullptr) {
            v_.vt = VT_ARRAY | VT_VARIANT;
            v_.parray = copy;
        }
    }
    ~ArrayArgument() { VariantClear(&v_); }
    ArrayArgument(const ArrayArgument&) = delete;
    ArrayArgument& operator=(const ArrayArgument&) = delete;
    const VARIANT& Get() const { return v_; }

private:
    VARIANT v_;
};

class SystemProcesses : public QorWtProcessSource {
public:
    bool Snapshot(std::vector<DWORD>* ids) override {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry))
            ids->push_back(entry.th32ProcessID);
        CloseHandle(snapshot);
        return true;
    }
    bool StartTime(DWORD id, uint64_t* startTime) override {
        return win::GetProcessStartTime(id, startTime);
    }
};

}  // namespace

QorWtTask::QorWtTask() : taskId_(g_lastTaskId.fetch_add(1) + 1) {}

QorWtTask::~QorWtTask() = default;

LONG QorWtTask::GetTaskId() const { return taskId_; }

QorWtProjectTask::QorWtProjectTask(DWORD projectCookie) : projectCookie_(projectCookie) {}

void QorWtProjectTask::Run() {
    if (projectCookie_ == 0) return;
    com::ComPtr<IQorPrProject> project;
    if (FAILED(QorWtGit::Fetch(projectCookie_, &project)) || !project) return;
    project->ProjectTaskDone(taskId_, callbackID);
}

QorWtPrAddFilesTask::QorWtPrAddFilesTask(DWORD projectCookie) : QorWtProjectTask(projectCookie) {}

QorWtPrAddFilesTask::~QorWtPrAddFilesTask() { Clear(); }

void QorWtPrAddFilesTask::Clear() {
    SafeArrayDestroy(files_);
    SafeArrayDestroy(fileIds_);
    files_ = nullptr;
    fileIds_ = nullptr;
}

bool QorWtPrAddFilesTask::Init(VARIANT* files, VARIANT* fileIds) {
    Clear();
    constexpr VARTYPE kList = VT_ARRAY | VT_VARIANT;
    if (files == nullptr || fileIds == nullptr || files->vt != kList || fileIds->vt != kList)
        return false;
    if (FAILED(SafeArrayCopy(files->parray, &files_)) ||
        FAILED(SafeArrayCopy(fileIds->parray, &fileIds_)) || files_ == nullptr || fileIds_ == nullptr) {
        Clear();
        return false;
    }
    LONG count = FirstDimensionLength(files_);
    if (count < 0 || count != FirstDimensionLength(fileIds_)) {
        Clear();
        return false;
    }
    return true;
}

void QorWtPrAddFilesTask::Run() {
    if (projectCookie_ == 0) return;
    com::ComPtr<IQorPrProject> project;
    if (FAILED(QorWtGit::Fetch(projectCookie_, &project)) || !project) return;
    ArrayArgument files(files_);
    ArrayArgument fileIds(fileIds_);
    project->AddThreadFiles(files.Get(), fileIds.Get());
}

std::shared_ptr<QorWtProcessSource> QorWtSystemProcesses() {
    return std::make_shared<SystemProcesses>();
}

QorWtSweeperTask::QorWtSweeperTask(DWORD serverCookie) : serverCookie_(serverCookie) {}

void QorWtSweeperTask::AddClient(DWORD processId, uint64_t startTime) {
    clients_.push_back({processId, startTime});
}

void QorWtSweeperTask::Run() {
    if (serverCookie_ == 0 || clients_.empty() || !QorWtGit::Exists()) return;
    std::shared_ptr<QorWtProcessSource> source = source_ ? source_ : QorWtSystemProcesses();
    std::vector<DWORD> running;
    if (!source->Snapshot(&running)) return;
    std::sort(running.begin(), running.end());

    com::ComPtr<IQorPmServer> server;
    for (const Client& client : clients_) {
        bool alive = std::binary_search(running.begin(), running.end(), client.id);
        if (alive && client.startTime != 0) {
            uint64_t now = 0;
            alive = source->StartTime(client.id, &now) && now == client.startTime;
        }
        if (alive) continue;
        if (!server && (FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server)) return;
        server->OrphanedClient(client.id);
    }
}

void QorWtTorvTask::Run() {
    com::ComPtr<IQorPmServer> server;
    if (!QorWtGit::Exists() || FAILED(QorWtGit::Fetch(serverCookie_, &server)) || !server) return;
    constexpr UINT kFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_ASYNCWINDOWPOS;
    HWND foreground = GetForegroundWindow();
    // A window that was topmost already stays so afterwards.
    const bool wasTopmost = foreground != nullptr &&
                            (GetWindowLongPtrW(foreground, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (foreground != nullptr) SetWindowPos(foreground, HWND_TOPMOST, 0, 0, 0, 0, kFlags);
    com::ComPtr<IUnknown> host;
    if (SUCCEEDED(CoCreateInstance(CLSID_TorvApplication, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IUnknown, host.PutVoid())))
        host.Reset();  // the instance stays as long as the host keeps itself alive
    if (foreground != nullptr) {
        if (!wasTopmost) SetWindowPos(foreground, HWND_NOTOPMOST, 0, 0, 0, 0, kFlags);
        SetForegroundWindow(foreground);
    }
}
