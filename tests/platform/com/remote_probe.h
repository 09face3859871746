// The probe object of the remoting tests (in the test process and in the probe server) and a
// local event sink.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/remote/remote.h"
#include "platform/win/process.h"
#include "platform/win/window.h"
#include "tests/platform/com/remote_idl.h"
#include "tests/platform/com/test_idl.h"

namespace remotetest {

inline std::atomic<int>& ProbesAlive() {
    static std::atomic<int> n{0};
    return n;
}

class Probe : public com::ObjectRoot,
              public com::Dispatch<IRemoteProbe>,
              public com::SupportErrorInfo<IRemoteProbe>,
              public com::ConnectionPointContainer {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<IRemoteProbe>, com::Entry<IDispatch, IRemoteProbe>,
                           com::Entry<ISupportErrorInfo>, com::Entry<IConnectionPointContainer>>;
    Probe() { ++ProbesAlive(); }
    ~Probe() { --ProbesAlive(); }

    HRESULT Echo(VARIANT value, VARIANT* copy) override {
        VariantInit(copy);
        return VariantCopy(copy, &value);
    }
    HRESULT Caller(ULONG* pid, ULONG* uid) override {
        com::remote::CallerIdentity who;
        HRESULT hr = com::remote::GetCallerIdentity(&who);
        if (FAILED(hr)) return hr;
        *pid = who.processId;
        *uid = who.userId;
        return S_OK;
    }
    HRESULT Fire(BSTR text, LONG* result) override {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = text;  // borrowed for the call
        DISPPARAMS dp{&arg, nullptr, 1, 0};
        *result = events.InvokeAll(1, &dp);
        return S_OK;
    }
    HRESULT CallBack(IDispatch* target, LONG a, LONG b, LONG* sum) override {
        if (target == nullptr) return E_POINTER;
        com::ComPtr<ITestCalc> calc;
        HRESULT hr = target->QueryInterface(IID_ITestCalc, calc.PutVoid());
        if (FAILED(hr)) return hr;
        return calc->Add(a, b, sum);
    }
    HRESULT Meet(LONG count, VARIANT_BOOL* met) override {
        std::unique_lock lock(mutex_);
        ++inside_;
        cv_.notify_all();
        bool ok = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ >= count; });
        *met = ok ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Pid(ULONG* pid) override {
        *pid = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT Keep(IDispatch* object) override {
        std::lock_guard lock(mutex_);
        held_ = object;
        return S_OK;
    }
    HRESULT Drop() override {
        com::ComPtr<IDispatch> gone;
        {
            std::lock_guard lock(mutex_);
            gone = std::move(held_);
        }
        return S_OK;
    }
    HRESULT Held(IDispatch** object) override {
        std::lock_guard lock(mutex_);
        return held_.CopyTo(object);
    }
    HRESULT LockCount(LONG* count) override {
        *count = static_cast<LONG>(com::ServerProcessLockCount());
        return S_OK;
    }
    HRESULT Exit(LONG code) override { ExitProcess(static_cast<UINT>(code)); }
    HRESULT Post(LONGLONG hwnd, ULONG msg, LONGLONG wParam, VARIANT_BOOL* posted) override {
        BOOL ok = PostMessageW(reinterpret_cast<HWND>(hwnd), msg, static_cast<WPARAM>(wParam), 0);
        *posted = ok ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Send(LONGLONG hwnd, ULONG msg, LONG timeout, LONGLONG* result) override {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(reinterpret_cast<HWND>(hwnd), msg, 0, 0, SMTO_NORMAL,
                                 static_cast<UINT>(timeout), &r))
            return HRESULT_FROM_WIN32(GetLastError());
        *result = static_cast<LONGLONG>(r);
        return S_OK;
    }
    HRESULT IsWindowOf(LONGLONG hwnd, VARIANT_BOOL* result) override {
        *result = ::IsWindow(reinterpret_cast<HWND>(hwnd)) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Text(BSTR* value) override {
        std::lock_guard lock(mutex_);
        *value = com::AllocBstr(text_);
        return S_OK;
    }
    HRESULT put_Text(BSTR value) override {
        std::lock_guard lock(mutex_);
        text_ = com::View(value);
        return S_OK;
    }

    com::ConnectionPoint events{this, DIID__IRemoteProbeEvents};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int inside_ = 0;               // guarded by mutex_
    com::ComPtr<IDispatch> held_;  // guarded by mutex_
    std::wstring text_;            // guarded by mutex_
};

class Sink : public com::ObjectRoot, public com::Dispatch<_IRemoteProbeEvents> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<_IRemoteProbeEvents>, com::Entry<IDispatch, _IRemoteProbeEvents>>;
    HRESULT Ping(BSTR text) override {
        std::lock_guard lock(mutex);
        texts.emplace_back(com::View(text));
        callers.push_back(GetCurrentThreadId());
        return fail ? E_FAIL : S_OK;
    }
    std::mutex mutex;
    std::vector<std::wstring> texts;
    std::vector<DWORD> callers;
    bool fail = false;
};

}  // namespace remotetest
