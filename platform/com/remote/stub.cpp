// Incoming calls: each runs on an RPC thread, with the caller's identity as the thread's call
// context, against the interface the peer names of an object this process exported.
#include <cstring>

#include "platform/com/connpoint.h"
#include "platform/com/errorinfo.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/proxy.h"
#include "platform/com/remote/remote.h"
#include "platform/com/runtime.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

namespace com::remote {

namespace {

struct CallContext {
    Connection* connection = nullptr;
    PeerInfo peer;
};
thread_local CallContext* t_context = nullptr;

class ContextScope {
public:
    ContextScope(Connection* c, const PeerInfo& peer) : saved_(t_context) {
        context_.connection = c;
        context_.peer = peer;
        t_context = &context_;
    }
    ~ContextScope() { t_context = saved_; }

private:
    CallContext context_;
    CallContext* saved_;
};

using BodyFn = std::function<HRESULT(wire::Writer&, wire::Marshaler*)>;

bool IsLocalWindow(uint64_t hwnd) {
    return win::WindowProcessId(reinterpret_cast<HWND>(hwnd)) == GetCurrentProcessId();
}

}  // namespace

HRESULT GetCallerIdentity(CallerIdentity* out) {
    if (out == nullptr) return E_POINTER;
    if (t_context == nullptr) return RPC_E_CALL_COMPLETE;
    out->processId = t_context->peer.processId;
    out->userId = t_context->peer.userId;
    return S_OK;
}

namespace detail {
Connection* CurrentCallConnection() { return t_context ? t_context->connection : nullptr; }
}  // namespace detail

void Connection::Reply(uint32_t callId, wire::Op op, HRESULT hr,
                       const std::function<HRESULT(wire::Writer&, wire::Marshaler*)>& body) {
    Scope scope(*this);
    wire::Writer w;
    w.U32(0);
    wire::PutReply(w, callId, op, hr, static_cast<bool>(body));
    HRESULT encoded = body ? body(w, &scope) : S_OK;
    if (SUCCEEDED(encoded) && w.Size() - 4 > wire::kMaxFrame) encoded = E_OUTOFMEMORY;
    if (FAILED(encoded)) {
        // The answer cannot be sent as it is: undo its exports and send the failure alone.
        scope.Undo();
        w = wire::Writer();
        w.U32(0);
        wire::PutReply(w, callId, op, encoded, false);
    }
    SendFrame(w);
}

void Connection::Dispatch(wire::Message& call) {
    ContextScope context(this, peer_);
    // The error info a call reports is what it set itself: nothing an earlier call left on
    // this thread (another caller's words) goes with it, and nothing stays after it.
    SetErrorInfo(0, nullptr);
    struct ClearAfter {
        ~ClearAfter() { SetErrorInfo(0, nullptr); }
    } clearAfter;
    if (call.invalidObject) {
        Reply(call.callId, call.op, RPC_E_INVALID_OBJECT, nullptr);
        return;
    }
    try {
        if (wire::IsProcessOp(call.op))
            DispatchProcess(call);
        else
            DispatchObject(call);
    } catch (const std::bad_alloc&) {
        Reply(call.callId, call.op, E_OUTOFMEMORY, nullptr);
        return;
    } catch (...) {
        Reply(call.callId, call.op, E_UNEXPECTED, nullptr);
        return;
    }
}

void Connection::DispatchProcess(wire::Message& call) {
    const uint32_t id = call.callId;
    const wire::Op op = call.op;
    if (call.oid != 0) {
        Reply(id, op, RPC_E_INVALID_OBJECT, nullptr);
        return;
    }
    if (op == wire::Op::GetClassObject) {
        auto& q = std::get<wire::GetClassObjectReq>(call.body);
        ComPtr<IUnknown> object;
        HRESULT hr = q.riid == IID_IUnknown || FindRemotable(q.riid)
                         ? GetClassObjectForRemote(q.clsid, q.riid, object.PutVoid())
                         : E_NOINTERFACE;
        if (FAILED(hr)) {
            Reply(id, op, hr, nullptr);
            return;
        }
        Reply(id, op, S_OK,
              [&](wire::Writer& w, wire::Marshaler* m) { return w.Object(object.Get(), q.riid, m); });
        return;
    }
    auto& q = std::get<wire::WindowReq>(call.body);
    HWND hwnd = reinterpret_cast<HWND>(q.hwnd);
    if (op == wire::Op::IsWindow || op == wire::Op::GetWindowThreadId) {
        uint32_t value = 0;
        if (IsLocalWindow(q.hwnd))
            value = op == wire::Op::IsWindow ? static_cast<uint32_t>(::IsWindow(hwnd))
                                             : GetWindowThreadProcessId(hwnd, nullptr);
        Reply(id, op, S_OK, [&](wire::Writer& w, wire::Marshaler*) {
            w.U32(value);
            return S_OK;
        });
        return;
    }
    wire::WindowRep rep;
    if (!IsLocalWindow(q.hwnd)) {
        rep.error = ERROR_INVALID_WINDOW_HANDLE;  // never routed on to a third process
    } else if (op == wire::Op::PostMessage) {
        rep.ok = PostMessageW(hwnd, q.message, static_cast<WPARAM>(q.wParam),
                              static_cast<LPARAM>(q.lParam));
        rep.error = rep.ok ? 0 : GetLastError();
    } else {
        DWORD_PTR result = 0;
        SetLastError(0);
        if (q.timeoutMs == INFINITE) {
            rep.result = SendMessageW(hwnd, q.message, static_cast<WPARAM>(q.wParam),
                                      static_cast<LPARAM>(q.lParam));
            rep.error = GetLastError();
            rep.ok = rep.error == 0 ? TRUE : FALSE;
        } else {
            rep.ok = SendMessageTimeoutW(hwnd, q.message, static_cast<WPARAM>(q.wParam),
                                         static_cast<LPARAM>(q.lParam), q.flags, q.timeoutMs,
                                         &result) != 0;
            rep.result = static_cast<int64_t>(result);
            rep.error = rep.ok ? 0 : GetLastError();
        }
    }
    Reply(id, op, S_OK, [&](wire::Writer& w, wire::Marshaler*) {
        w.I32(rep.ok);
        w.I64(rep.result);
        w.U32(rep.error);
        return S_OK;
    });
    return;
}

void Connection::DispatchObject(wire::Message& call) {
    const uint32_t id = call.callId;
    const wire::Op op = call.op;
    bool known = false;
    if (op == wire::Op::QueryInterface) {
        auto& q = std::get<wire::IidReq>(call.body);
        ComPtr<IUnknown> identity =
            ComPtr<IUnknown>::Adopt(ExportedInterface(call.oid, IID_IUnknown, &known));
        if (!known) {
            Reply(id, op, RPC_E_INVALID_OBJECT, nullptr);
            return;
        }
        ComPtr<IUnknown> itf;
        HRESULT hr = FindRemotable(q.riid) ? identity->QueryInterface(q.riid, itf.PutVoid())
                                           : E_NOINTERFACE;
        if (SUCCEEDED(hr))
            hr = itf ? AddExportedInterface(call.oid, q.riid, itf.Get()) : E_NOINTERFACE;
        Reply(id, op, hr, nullptr);
        return;
    }
    ComPtr<IUnknown> target = ComPtr<IUnknown>::Adopt(ExportedInterface(call.oid, call.iid, &known));
    if (!known) {
        Reply(id, op, RPC_E_INVALID_OBJECT, nullptr);
        return;
    }
    bool dispatch = false;
    FindRemotable(call.iid, &dispatch);
    // Which interface each op needs; the peer may only name interfaces it was given.
    bool fits = false;
    switch (op) {
        case wire::Op::Invoke:
        case wire::Op::GetIDsOfNames:
        case wire::Op::GetTypeInfoCount:
        case wire::Op::GetTypeInfo:
            fits = dispatch;
            break;
        case wire::Op::CreateInstance:
        case wire::Op::LockServer:
            fits = call.iid == IID_IClassFactory;
            break;
        case wire::Op::FindConnectionPoint:
            fits = call.iid == IID_IConnectionPointContainer;
            break;
        default:
            fits = call.iid == IID_IConnectionPoint;
            break;
    }
    if (!target || !fits) {
        Reply(id, op, E_NOINTERFACE, nullptr);
        return;
    }
    IUnknown* t = target.Get();
    switch (op) {
        case wire::Op::Invoke: {
            auto* d = reinterpret_cast<IDispatch*>(t);  // the interface derives from IDispatch
            auto& q = std::get<wire::InvokeReq>(call.body);
            std::vector<VARIANT> rg(q.args.size());
            for (size_t i = 0; i < q.args.size(); ++i) {
                wire::InvokeArg& a = q.args[i];
                VariantInit(&rg[i]);
                if (a.mode == wire::ArgMode::In) {
                    rg[i] = a.value;  // borrowed; the request owns it
                    continue;
                }
                if (a.mode == wire::ArgMode::Out && a.refType != VT_VARIANT)
                    a.value.vt = a.refType;  // zero value
                rg[i].vt = static_cast<VARTYPE>(a.refType | VT_BYREF);
                if (a.refType == VT_VARIANT)
                    rg[i].pvarVal = &a.value;
                else
                    rg[i].byref = ValueAddress(a.value, a.refType);
            }
            DISPPARAMS dp{rg.data(), q.named.data(), static_cast<UINT>(rg.size()),
                          static_cast<UINT>(q.named.size())};
            Variant result;
            EXCEPINFO excep{};
            UINT argErr = 0;
            HRESULT hr = d->Invoke(q.dispid, IID_NULL, q.lcid, q.flags, &dp,
                                   q.wantResult ? &result : nullptr, &excep, &argErr);
            if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn != nullptr) {
                excep.pfnDeferredFillIn(&excep);
                excep.pfnDeferredFillIn = nullptr;
            }
            // A by-value argument the callee replaced stays owned by the request (rg holds copies
            // of the VARIANT structs only); by-reference values are read from the request.
            Reply(id, op, hr, [&](wire::Writer& w, wire::Marshaler* m) {
                std::vector<std::pair<uint32_t, const VARIANT*>> outs;
                if (SUCCEEDED(hr))
                    for (size_t i = 0; i < q.args.size(); ++i)
                        if (q.args[i].mode != wire::ArgMode::In)
                            outs.emplace_back(static_cast<uint32_t>(i), &q.args[i].value);
                return wire::PutInvokeReply(w, SUCCEEDED(hr) && q.wantResult ? &result : nullptr, outs,
                                            hr == DISP_E_EXCEPTION ? &excep : nullptr, argErr, m);
            });
            ClearExcepInfo(&excep);
            return;
        }
        case wire::Op::GetIDsOfNames: {
            auto* d = reinterpret_cast<IDispatch*>(t);
            auto& q = std::get<wire::NamesReq>(call.body);
            std::vector<LPOLESTR> names;
            for (std::wstring& n : q.names) names.push_back(n.data());
            std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
            HRESULT hr = d->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                          q.lcid, ids.data());
            Reply(id, op, hr, [&](wire::Writer& w, wire::Marshaler*) {
                w.U32(static_cast<uint32_t>(ids.size()));
                for (DISPID x : ids) w.I32(x);
                return S_OK;
            });
            return;
        }
        case wire::Op::GetTypeInfoCount: {
            UINT count = 0;
            HRESULT hr = reinterpret_cast<IDispatch*>(t)->GetTypeInfoCount(&count);
            Reply(id, op, hr, FAILED(hr) ? nullptr : BodyFn([&](wire::Writer& w, wire::Marshaler*) {
                      w.U32(count);
                      return S_OK;
                  }));
            return;
        }
        case wire::Op::GetTypeInfo: {
            auto& q = std::get<wire::TypeInfoReq>(call.body);
            ITypeInfo* info = nullptr;
            HRESULT hr = reinterpret_cast<IDispatch*>(t)->GetTypeInfo(q.index, q.lcid, &info);
            GUID guid{};
            if (SUCCEEDED(hr) && info != nullptr) {
                TYPEATTR* attr = nullptr;
                hr = info->GetTypeAttr(&attr);
                if (SUCCEEDED(hr)) {
                    guid = attr->guid;
                    info->ReleaseTypeAttr(attr);
                }
                info->Release();
            } else if (SUCCEEDED(hr)) {
                hr = E_NOTIMPL;
            }
            Reply(id, op, hr, FAILED(hr) ? nullptr : BodyFn([&](wire::Writer& w, wire::Marshaler*) {
                      w.Guid(guid);
                      return S_OK;
                  }));
            return;
        }
        case wire::Op::CreateInstance: {
            auto& q = std::get<wire::IidReq>(call.body);
            ComPtr<IUnknown> object;
            HRESULT hr = q.riid == IID_IUnknown || FindRemotable(q.riid)
                             ? static_cast<IClassFactory*>(t)->CreateInstance(nullptr, q.riid,
                                                                              object.PutVoid())
                             : E_NOINTERFACE;
            if (FAILED(hr) || !object) {
                Reply(id, op, FAILED(hr) ? hr : E_NOINTERFACE, nullptr);
                return;
            }
            Reply(id, op, S_OK, [&](wire::Writer& w, wire::Marshaler* m) {
                return w.Object(object.Get(), q.riid, m);
            });
            return;
        }
        case wire::Op::LockServer: {
            auto* factory = static_cast<IClassFactory*>(t);
            bool lock = std::get<wire::FlagReq>(call.body).flag;
            HRESULT hr = S_OK;
            {
                // The connection counts its locks, so that its close undoes them.
                win::CheckedLock guard(exportMutex_);
                if (lock) {
                    if (exportsClosed_)
                        hr = RPC_E_DISCONNECTED;
                    else
                        serverLocks_.emplace_back(factory);
                } else {
                    hr = E_UNEXPECTED;
                    for (auto it = serverLocks_.begin(); it != serverLocks_.end(); ++it)
                        if (it->Get() == factory) {
                            serverLocks_.erase(it);
                            hr = S_OK;
                            break;
                        }
                }
            }
            if (SUCCEEDED(hr)) hr = factory->LockServer(lock ? TRUE : FALSE);
            Reply(id, op, hr, nullptr);
            return;
        }
        case wire::Op::FindConnectionPoint: {
            auto& q = std::get<wire::IidReq>(call.body);
            ComPtr<IConnectionPoint> point;
            HRESULT hr =
                static_cast<IConnectionPointContainer*>(t)->FindConnectionPoint(q.riid, point.Put());
            if (FAILED(hr) || !point) {
                Reply(id, op, FAILED(hr) ? hr : CONNECT_E_NOCONNECTION, nullptr);
                return;
            }
            Reply(id, op, S_OK, [&](wire::Writer& w, wire::Marshaler* m) {
                return w.Object(point.Get(), IID_IConnectionPoint, m);
            });
            return;
        }
        case wire::Op::GetConnectionInterface: {
            IID iid{};
            HRESULT hr = static_cast<IConnectionPoint*>(t)->GetConnectionInterface(&iid);
            Reply(id, op, hr, FAILED(hr) ? nullptr : BodyFn([&](wire::Writer& w, wire::Marshaler*) {
                      w.Guid(iid);
                      return S_OK;
                  }));
            return;
        }
        case wire::Op::GetConnectionPointContainer: {
            ComPtr<IConnectionPointContainer> container;
            HRESULT hr =
                static_cast<IConnectionPoint*>(t)->GetConnectionPointContainer(container.Put());
            if (FAILED(hr) || !container) {
                Reply(id, op, FAILED(hr) ? hr : E_FAIL, nullptr);
                return;
            }
            Reply(id, op, S_OK, [&](wire::Writer& w, wire::Marshaler* m) {
                return w.Object(container.Get(), IID_IConnectionPointContainer, m);
            });
            return;
        }
        case wire::Op::Advise: {
            auto& q = std::get<wire::ObjectBody>(call.body);
            DWORD cookie = 0;
            HRESULT hr = q.object ? static_cast<IConnectionPoint*>(t)->Advise(q.object.Get(), &cookie)
                                  : E_POINTER;
            Reply(id, op, hr, FAILED(hr) ? nullptr : BodyFn([&](wire::Writer& w, wire::Marshaler*) {
                      w.U32(cookie);
                      return S_OK;
                  }));
            return;
        }
        case wire::Op::Unadvise: {
            HRESULT hr = static_cast<IConnectionPoint*>(t)->Unadvise(
                std::get<wire::CookieBody>(call.body).value);
            Reply(id, op, hr, nullptr);
            return;
        }
        default:
            Reply(id, op, RPC_E_INVALID_HEADER, nullptr);
            return;
    }
}

}  // namespace com::remote
