// The state of the simulated host: its documents, variables, busy switches and command queue,
// shared by the automation objects (RPC threads), the command thread and the control input.
//
// Design notes
// One mutex guards the documents (list, active one, each document's fields), the variables
// and the switches; it is never held while a window is made or destroyed (that waits for the
// window thread), while the log is written, or while a command runs.
// Documents: opened (Open: file held, lock file made, window made, appended, active) ->
// closed (Close: file and lock file given up, window destroyed, removed; the active one
// becomes the last opened of the rest). A closed document object may still be held by a
// client: its calls then fail with E_FAIL.
// Quiescent: no command queued or running, and no busy time left. Retry-later: while its time
// runs, every automation call answers RPC_E_SERVERCALL_RETRYLATER.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/torvane.h"
#include "platform/com/com.h"
#include "programs/torvane-sim/call_log.h"
#include "programs/torvane-sim/drawing_file.h"
#include "programs/torvane-sim/windows.h"

namespace torvane {

class Host;

class Document : public com::ObjectRoot,
                 public com::Dispatch<ITorvDocument>,
                 public com::SupportErrorInfo<ITorvDocument> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvDocument>, com::Entry<IDispatch, ITorvDocument>,
                           com::Entry<ISupportErrorInfo>>;
    explicit Document(Host* host) : host_(host) {}
    // One IUnknown for all bases, so that a ComPtr<Document> can count (com::Object has them).
    HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(BSTR* fullName) override;
    HRESULT get_ReadOnly(VARIANT_BOOL* readOnly) override;
    HRESULT get_Saved(VARIANT_BOOL* saved) override;
    HRESULT Save() override;
    HRESULT SaveAs(BSTR fileName, VARIANT fileType, VARIANT securityParams) override;
    HRESULT Close(VARIANT saveChanges, VARIANT fileName) override;
    HRESULT Activate() override;
    HRESULT get_HWND(LONGLONG* hwnd) override;
    HRESULT GetVariable(BSTR name, VARIANT* value) override;
    HRESULT SetVariable(BSTR name, VARIANT value) override;
    HRESULT SendCommand(BSTR command) override;

    // The name, read under the host's mutex (REQUIRES: the caller does not hold it).
    std::wstring SafeName() const;

    // Guarded by the host's mutex.
    std::wstring path;  // full Windows form
    std::wstring name;  // the file name
    bool modified = false;
    bool open = false;
    HWND window = nullptr;
    DrawingFile file;

private:
    std::wstring Who() const;
    Host* const host_;
};

class Documents : public com::ObjectRoot,
                  public com::Dispatch<ITorvDocuments>,
                  public com::SupportErrorInfo<ITorvDocuments> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvDocuments>, com::Entry<IDispatch, ITorvDocuments>,
                           com::Entry<ISupportErrorInfo>>;
    explicit Documents(Host* host) : host_(host) {}
    HRESULT Item(VARIANT index, IDispatch** document) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Open(BSTR name, VARIANT readOnly, VARIANT password, IDispatch** document) override;

private:
    Host* const host_;
};

class State : public com::ObjectRoot, public com::Dispatch<ITorvState> {
public:
    using Interfaces = com::InterfaceList<com::Entry<ITorvState>, com::Entry<IDispatch, ITorvState>>;
    explicit State(Host* host) : host_(host) {}
    HRESULT get_IsQuiescent(VARIANT_BOOL* quiescent) override;

private:
    Host* const host_;
};

class Application : public com::ObjectRoot,
                    public com::Dispatch<ITorvApplication>,
                    public com::SupportErrorInfo<ITorvApplication>,
                    public com::ProvideClassInfo2<&coclass::TorvApplication> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<ITorvApplication>, com::Entry<IDispatch, ITorvApplication>,
                           com::Entry<ISupportErrorInfo>, com::Entry<IProvideClassInfo, IProvideClassInfo2>,
                           com::Entry<IProvideClassInfo2>>;
    explicit Application(Host* host) : host_(host) {}
    HRESULT get_Documents(IDispatch** documents) override;
    HRESULT get_ActiveDocument(IDispatch** document) override;
    HRESULT GetState(IDispatch** state) override;
    HRESULT get_HWND(LONGLONG* hwnd) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Version(BSTR* version) override;
    HRESULT get_Visible(VARIANT_BOOL* visible) override;
    HRESULT put_Visible(VARIANT_BOOL visible) override;
    HRESULT Quit() override;

private:
    Host* const host_;
};

class Host {
public:
    struct Options {
        std::wstring version = L"24.0";
        SHORT sdi = 0;
    };
    Host(CallLog& log, Windows& windows, Options options);
    ~Host();

    // Makes the application objects and starts the command thread.
    HRESULT Start();
    // Ends the command thread and closes every document.
    void Stop();

    CallLog& Log() { return log_; }
    Windows& Win() { return windows_; }
    IDispatch* App() const { return app_.Get(); }
    IDispatch* DocumentsObject() const { return documents_.Get(); }
    IDispatch* StateObject() const { return state_.Get(); }
    const Options& Opts() const { return options_; }

    // A record of one automation call: Busy() logs and answers RPC_E_SERVERCALL_RETRYLATER
    // while that switch is on; Done logs the result.
    class Call {
    public:
        Call(Host& host, std::wstring what) : host_(host), what_(std::move(what)) {}
        bool Busy();
        HRESULT Done(HRESULT hr, const std::wstring& result = {});
        HRESULT Fail(HRESULT hr, const wchar_t* description);

    private:
        Host& host_;
        std::wstring what_;
    };

    // Switches, on win::clock.
    void SetBusy(DWORD ms);
    void SetRetryLater(DWORD ms);
    void ClearSwitches();
    bool RetryLaterNow();
    bool Quiescent();

    // Documents. Errors come back as an HRESULT and a text.
    HRESULT OpenDocument(const std::wstring& path, bool readOnly, com::ComPtr<Document>* out,
                         std::wstring* error);
    // save: 1 save first, 0 discard, -1 not given (discard).
    HRESULT CloseDocument(Document* doc, int save, std::wstring* error);
    HRESULT SaveDocument(Document* doc, const std::wstring& target, std::wstring* error);
    HRESULT ActivateDocument(Document* doc);
    void MarkModified(Document* doc);
    com::ComPtr<Document> Active();
    std::vector<com::ComPtr<Document>> OpenDocuments();
    // By 0-based index, or by name or full path without regard to case.
    com::ComPtr<Document> Find(const VARIANT& index);

    HRESULT GetVariable(Document* doc, const std::wstring& name, VARIANT* value);
    HRESULT SetVariable(Document* doc, const std::wstring& name, const VARIANT& value);

    // Commands run on the command thread in the order sent, each in its document.
    void SendCommand(Document* doc, const std::wstring& text);
    // Waits (win::clock) until quiescent; false after timeoutMs.
    bool WaitQuiescent(DWORD timeoutMs);

    void RequestQuit();
    bool QuitRequested();

    std::mutex mutex;

private:
    struct Queued {
        com::ComPtr<Document> doc;
        std::wstring text;
    };
    void CommandLoop();
    void Execute(com::ComPtr<Document> doc, const std::wstring& line, int depth);
    void RunScript(com::ComPtr<Document> doc, const std::wstring& path, int depth);

    CallLog& log_;
    Windows& windows_;
    const Options options_;
    com::ComPtr<IDispatch> app_, documents_, state_;  // constant after Start

    // Guarded by mutex.
    std::vector<com::ComPtr<Document>> docs_;
    Document* active_ = nullptr;
    SHORT sdi_;
    std::map<std::wstring, com::Variant> variables_;  // upper-cased names
    uint64_t busyUntil_ = 0;
    uint64_t retryUntil_ = 0;
    bool quit_ = false;
    std::deque<Queued> queue_;
    bool running_ = false;  // a command runs
    bool stopping_ = false;
    std::condition_variable changed_;

    std::thread commands_;
};

}  // namespace torvane
