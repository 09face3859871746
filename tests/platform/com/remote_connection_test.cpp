// Remoting over one connection pair inside the test process: both ends are real connections
// over a socket pair, so every call is encoded, sent, decoded and answered as between two
// processes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/remote.h"
#include "platform/com/remote/rpc_pool.h"
#include "tests/platform/com/remote_probe.h"
#include "tests/platform/com/test_objects.h"

namespace {

using com::ComPtr;
using com::remote::Connection;

// Waits (up to 20 s) for a condition that the other side makes true soon.
bool Eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

com::Variant Str(const std::wstring& text) { return com::Variant::Str(text); }

class PairTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        proxies::QorRemoteTest();
        proxies::QorComTest();
    }

    void SetUp() override {
        IClassFactory* probes = nullptr;
        ASSERT_EQ(com::ClassFactory<remotetest::Probe>::Create(&probes), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_RemoteProbe, probes, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &probeCookie_),
                  S_OK);
        probes->Release();
        IClassFactory* calcs = nullptr;
        ASSERT_EQ(com::ClassFactory<comtest::Calc>::Create(&calcs), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, calcs, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &calcCookie_),
                  S_OK);
        calcs->Release();
        ASSERT_EQ(com::remote::detail::ConnectPair(&client_, &server_), S_OK);
        ASSERT_EQ(client_->GetClassObject(CLSID_RemoteProbe, IID_IClassFactory, factory_.PutVoid()),
                  S_OK);
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IRemoteProbe, probe_.PutVoid()), S_OK);
    }

    void TearDown() override {
        probe_.Reset();
        factory_.Reset();
        client_->Close();
        EXPECT_TRUE(Eventually([&] { return !server_->IsOpen() && !client_->IsOpen(); }));
        CoRevokeClassObject(probeCookie_);
        CoRevokeClassObject(calcCookie_);
        com::remote::RpcPool::Instance().Drain(10000);
    }

    ComPtr<ITestCalc> RemoteCalc() {
        ComPtr<IClassFactory> factory;
        ComPtr<ITestCalc> calc;
        EXPECT_EQ(client_->GetClassObject(CLSID_TestCalc, IID_IClassFactory, factory.PutVoid()), S_OK);
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, calc.PutVoid()), S_OK);
        }
        return calc;
    }

    static ComPtr<IUnknown> Identity(IUnknown* p) {
        ComPtr<IUnknown> id;
        p->QueryInterface(IID_IUnknown, id.PutVoid());
        return id;
    }

    std::shared_ptr<Connection> client_, server_;
    ComPtr<IClassFactory> factory_;
    ComPtr<IRemoteProbe> probe_;
    DWORD probeCookie_ = 0, calcCookie_ = 0;
};

TEST_F(PairTest, VariantsSurviveTheRoundTrip) {
    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 1;
    SafeArrayPutElement(inner, &i, com::Bstr(L"a").Get());
    i = 2;
    SafeArrayPutElement(inner, &i, nullptr);  // a null BSTR stays null
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    com::Variant v0 = com::Variant::I4(-7), v1 = Str(L"two"), v2;
    v2.vt = VT_ARRAY | VT_BSTR;
    v2.parray = inner;
    LONG k = 0;
    SafeArrayPutElement(outer, &k, &v0);
    k = 1;
    SafeArrayPutElement(outer, &k, &v1);
    k = 2;
    SafeArrayPutElement(outer, &k, &v2);
    com::Variant array;
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = outer;

    std::wstring odd = L"x\0y";
    odd += L"\U0001F600";
    odd += static_cast<wchar_t>(0xD800);  // a lone surrogate is kept
    struct Case {
        const char* what;
        com::Variant value;
    };
    com::Variant error;
    error.vt = VT_ERROR;
    error.scode = DISP_E_PARAMNOTFOUND;
    com::Variant wide;
    wide.vt = VT_UI8;
    wide.ullVal = 0xFEDCBA9876543210ull;
    com::Variant nul;
    nul.vt = VT_NULL;
    com::Variant date;
    date.vt = VT_DATE;
    date.date = 45000.25;
    Case cases[] = {{"empty", com::Variant()},
                    {"null", nul},
                    {"int", com::Variant::I4(42)},
                    {"bool", com::Variant::Bool(true)},
                    {"double", com::Variant::R8(-1.5)},
                    {"date", date},
                    {"ui8", wide},
                    {"error", error},
                    {"text", Str(odd)},
                    {"nested arrays", array}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        com::Variant copy;
        ASSERT_EQ(probe_->Echo(c.value, &copy), S_OK);
        ASSERT_EQ(copy.vt, c.value.vt);
        if (c.value.vt == VT_BSTR) {
            EXPECT_EQ(std::wstring(com::View(copy.bstrVal)), odd);
        }
        if (c.value.vt == VT_UI8) {
            EXPECT_EQ(copy.ullVal, wide.ullVal);
        }
        if (c.value.vt == VT_DATE) {
            EXPECT_EQ(copy.date, date.date);
        }
        if (c.value.vt == VT_ERROR) {
            EXPECT_EQ(copy.scode, DISP_E_PARAMNOTFOUND);
        }
        if (c.value.vt == (VT_ARRAY | VT_VARIANT)) {
            ASSERT_EQ(com::VectorLength(copy.parray), 3u);
            com::Variant e;
            LONG at = 2;
            ASSERT_EQ(SafeArrayGetElement(copy.parray, &at, &e), S_OK);
            ASSERT_EQ(e.vt, VT_ARRAY | VT_BSTR);
            LONG lb = 0;
            SafeArrayGetLBound(e.parray, 1, &lb);
            EXPECT_EQ(lb, 1);
            BSTR first = nullptr, second = reinterpret_cast<BSTR>(1);
            LONG n = 1;
            SafeArrayGetElement(e.parray, &n, &first);
            n = 2;
            SafeArrayGetElement(e.parray, &n, &second);
            EXPECT_EQ(std::wstring(com::View(first)), L"a");
            EXPECT_EQ(second, nullptr);
            SysFreeString(first);
        }
    }
}

TEST_F(PairTest, DualInterfaceCallsGoThroughTheTypeLibrary) {
    ComPtr<ITestCalc> calc = RemoteCalc();
    ASSERT_TRUE(calc);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    com::Bstr joined;
    EXPECT_EQ(calc->Concat(com::Bstr(L"ab").Get(), com::Bstr(L"cd").Get(), joined.Put()), S_OK);
    EXPECT_EQ(joined.Str(), L"abcd");
    EXPECT_EQ(calc->put_Name(com::Bstr(L"remote").Get()), S_OK);
    com::Bstr name;
    EXPECT_EQ(calc->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.Str(), L"remote");
    LONG n = 0;
    VARIANT_BOOL ok = 0;
    com::Variant list;
    EXPECT_EQ(calc->Count(&n, &ok, &list), S_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(com::VectorLength(list.parray), 3u);
    // The object's own error: its HRESULT and its error info arrive.
    EXPECT_EQ(calc->Fail(E_ACCESSDENIED, com::Bstr(L"not yours").Get()), E_ACCESSDENIED);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr description;
    info->GetDescription(description.Put());
    EXPECT_EQ(description.Str(), L"not yours");
    EXPECT_EQ(calc->Throw(), E_UNEXPECTED);
    // [in] IDispatch** filled by the object: its own identity, as the proxy we hold.
    IDispatch* filled = nullptr;
    EXPECT_EQ(calc->Fill(&filled), S_OK);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(Identity(filled).Get(), Identity(calc.Get()).Get());
    filled->Release();
}

TEST_F(PairTest, AFailureCarriesNoErrorInfoLeftByAnEarlierCall) {
    ComPtr<ITestCalc> calc = RemoteCalc();
    ASSERT_TRUE(calc);
    // A member that sets error info and succeeds leaves it on the thread that ran it; a later
    // failure without error info of its own, on whichever thread, must not carry those words.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(calc->Fail(S_OK, com::Bstr(L"words of an earlier call").Get()), S_OK);
        SetErrorInfo(0, nullptr);
        ASSERT_EQ(calc->Throw(), E_UNEXPECTED);
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.Put()) == S_OK && info) {
            com::Bstr description;
            info->GetDescription(description.Put());
            ASSERT_EQ(description.Str().find(L"earlier call"), std::wstring::npos) << "call " << i;
        }
    }
}

TEST_F(PairTest, LateBoundDispatchKeepsTheDispatchRules) {
    ComPtr<ITestCalc> calc = RemoteCalc();
    ComPtr<IDispatch> d;
    ASSERT_EQ(calc->QueryInterface(IID_IDispatch, d.PutVoid()), S_OK);
    OLECHAR name[] = L"ADD";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    OLECHAR unknown[] = L"Nope";
    LPOLESTR bad[] = {unknown};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, bad, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    com::Variant args[2] = {com::Variant::I4(3), Str(L"2")};  // reverse order: b, a
    DISPPARAMS dp{args, nullptr, 2, 0};
    com::Variant result;
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);

    DISPPARAMS one{args, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    com::Variant mismatch[2] = {com::Variant::I4(3), Str(L"not a number")};
    DISPPARAMS wrong{mismatch, nullptr, 2, 0};
    UINT argErr = 99;
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &wrong, &result, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);

    // A by-reference argument comes back filled ([out]: the caller passes it empty).
    BSTR joined = nullptr;
    com::Variant concat[3];
    concat[0].vt = VT_BYREF | VT_BSTR;
    concat[0].pbstrVal = &joined;
    concat[1] = Str(L"y");
    concat[2] = Str(L"x");
    DISPPARAMS cp{concat, nullptr, 3, 0};
    EXPECT_EQ(d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &cp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(com::View(joined)), L"xy");
    SysFreeString(joined);
    VariantInit(&concat[0]);

    // A failing member: DISP_E_EXCEPTION with EXCEPINFO, or its own HRESULT without.
    com::Variant fail[2] = {Str(L"why"), com::Variant::I4(static_cast<LONG>(E_ABORT))};
    DISPPARAMS fp{fail, nullptr, 2, 0};
    EXCEPINFO excep{};
    EXPECT_EQ(d->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &fp, nullptr, &excep, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_ABORT);
    EXPECT_EQ(std::wstring(com::View(excep.bstrDescription)), L"why");
    com::ClearExcepInfo(&excep);
    EXPECT_EQ(d->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &fp, nullptr, nullptr, nullptr), E_ABORT);

    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ITestCalc);
    info->ReleaseTypeAttr(attr);
    info->Release();
}

TEST_F(PairTest, InterfacePointersTravelAsReferencesAndComeHomeAsThemselves) {
    // An object of the client side, handed to the server side and called back from there.
    ComPtr<ITestCalc> mine;
    ASSERT_EQ(com::CreateInstance<comtest::Calc>(nullptr, IID_ITestCalc, mine.PutVoid()), S_OK);
    ComPtr<IDispatch> mineDispatch;
    mine.As(&mineDispatch);
    LONG sum = 0;
    ASSERT_EQ(probe_->CallBack(mineDispatch.Get(), 20, 22, &sum),
              S_OK);  // a call-back while this thread waits
    EXPECT_EQ(sum, 42);
    EXPECT_TRUE(Eventually([&] { return client_->ExportedObjects() == 0; }))
        << "the server's proxy went with the call";

    ASSERT_EQ(probe_->Keep(mineDispatch.Get()), S_OK);
    EXPECT_EQ(client_->ExportedObjects(), 1u);
    ComPtr<IDispatch> back;
    ASSERT_EQ(probe_->Held(back.Put()), S_OK);
    EXPECT_EQ(Identity(back.Get()).Get(), Identity(mine.Get()).Get())
        << "a proxy that comes home is the object";

    // The same remote object twice is the same proxy.
    ComPtr<IDispatch> probeDispatch;
    probe_.As(&probeDispatch);
    com::Variant self = com::Variant::Dispatch(probeDispatch.Get());
    com::Variant echoed;
    ASSERT_EQ(probe_->Echo(self, &echoed), S_OK);
    ASSERT_EQ(echoed.vt, VT_DISPATCH);
    EXPECT_EQ(Identity(echoed.pdispVal).Get(), Identity(probe_.Get()).Get());

    ASSERT_EQ(probe_->Drop(), S_OK);
    EXPECT_TRUE(Eventually([&] { return client_->ExportedObjects() == 0; }))
        << "the server's release reaches the exporter";
}

TEST_F(PairTest, ReferencesHeldAcrossTheConnectionKeepObjectsAlive) {
    int before = remotetest::ProbesAlive();
    ComPtr<IRemoteProbe> second;
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IRemoteProbe, second.PutVoid()), S_OK);
    EXPECT_EQ(remotetest::ProbesAlive(), before + 1);
    ComPtr<IUnknown> extra;
    second.As(&extra);  // more local references on one proxy are one remote reference
    second.Reset();
    EXPECT_EQ(remotetest::ProbesAlive(), before + 1);
    extra.Reset();
    EXPECT_TRUE(Eventually([&] { return remotetest::ProbesAlive() == before; }));
    EXPECT_EQ(client_->ImportedObjects(), 2u);  // the factory and probe_
}

TEST_F(PairTest, ADroppedConnectionReleasesEverythingThePeerHeld) {
    int before = remotetest::ProbesAlive();
    ULONG locks = com::ServerProcessLockCount();  // probe_ counts one
    ComPtr<IRemoteProbe> second;
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IRemoteProbe, second.PutVoid()), S_OK);
    ASSERT_EQ(remotetest::ProbesAlive(), before + 1);
    ASSERT_EQ(factory_->LockServer(TRUE), S_OK);
    EXPECT_EQ(com::ServerProcessLockCount(), locks + 2);
    client_->Close();
    EXPECT_TRUE(Eventually([&] { return remotetest::ProbesAlive() == before - 1; }))
        << "probe_ and second went";
    EXPECT_EQ(server_->ExportedObjects(), 0u);
    EXPECT_EQ(com::ServerProcessLockCount(), locks - 1) << "the lock the peer took is undone";
    ULONG pid = 0;
    EXPECT_EQ(second->Pid(&pid), RPC_E_DISCONNECTED);
    ComPtr<IDispatch> d;
    EXPECT_EQ(second->QueryInterface(IID_IDispatch, d.PutVoid()), RPC_E_DISCONNECTED);
    ComPtr<IRemoteProbe> none;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IRemoteProbe, none.PutVoid()), RPC_E_DISCONNECTED);
}

TEST_F(PairTest, EventsReachSinksThroughConnectionPoints) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(probe_.As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IRemoteProbeEvents, point.Put()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__IRemoteProbeEvents);
    ComPtr<IConnectionPointContainer> again;
    EXPECT_EQ(point->GetConnectionPointContainer(again.Put()), S_OK);
    EXPECT_EQ(Identity(again.Get()).Get(), Identity(probe_.Get()).Get());
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_ITestCalc, none.Put()), CONNECT_E_NOCONNECTION);

    com::Object<remotetest::Sink>* sink = nullptr;
    ASSERT_EQ(com::Object<remotetest::Sink>::Create(&sink), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    LONG result = -1;
    ASSERT_EQ(probe_->Fire(com::Bstr(L"hello").Get(), &result), S_OK);
    EXPECT_EQ(result, S_OK);
    sink->fail = true;
    ASSERT_EQ(probe_->Fire(com::Bstr(L"refused").Get(), &result), S_OK);
    EXPECT_EQ(result, DISP_E_EXCEPTION) << "the sink's failure travels back as in process";
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(probe_->Fire(com::Bstr(L"unheard").Get(), &result), S_OK);
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_EQ(sink->texts, (std::vector<std::wstring>{L"hello", L"refused"}));
    }
    sink->Release();
}

TEST_F(PairTest, IncomingCallsRunConcurrently) {
    constexpr int kCallers = 4;
    std::vector<std::thread> threads;
    std::atomic<int> met{0};
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&] {
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (probe_->Meet(kCallers, &ok) == S_OK && ok == VARIANT_TRUE) ++met;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(met.load(), kCallers) << "all callers were inside the object at once";
}

// An object whose Add takes a while: a call-back into it outlasts a short call limit.
class SlowCalc : public comtest::Calc {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return comtest::Calc::Add(a, b, sum);
    }
};

TEST_F(PairTest, CallersSharingTheConnectionEachGetTheirOwnReply) {
    // Callers take turns reading the one socket and hand each other replies and the reader
    // role. Some wait for call-backs (calls the other way while theirs is out), one gives up
    // on its calls now and then; every other call must still get its own answer in time.
    ComPtr<ITestCalc> local, slow;
    ASSERT_EQ(com::CreateInstance<comtest::Calc>(nullptr, IID_ITestCalc, local.PutVoid()), S_OK);
    ASSERT_EQ(com::CreateInstance<SlowCalc>(nullptr, IID_ITestCalc, slow.PutVoid()), S_OK);
    ComPtr<IDispatch> localDispatch, slowDispatch;
    ASSERT_EQ(local.As(&localDispatch), S_OK);
    ASSERT_EQ(slow.As(&slowDispatch), S_OK);
    constexpr int kCallers = 6, kCalls = 300;
    std::atomic<int> wrong{0}, timedOut{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t)
        threads.emplace_back([&, t] {
            com::OutgoingCallLimit bound(20000);  // a reply that never reaches its caller fails
            for (int i = 0; i < kCalls && wrong.load() == 0; ++i) {
                const LONG mark = t * 100000 + i;
                if (t % 3 == 0 && i % 10 == 0) {
                    com::OutgoingCallLimit brief(1);
                    LONG sum = 0;
                    HRESULT hr = probe_->CallBack(slowDispatch.Get(), mark, 1, &sum);
                    if (hr == RPC_E_TIMEOUT)
                        ++timedOut;
                    else if (hr != S_OK || sum != mark + 1)
                        ++wrong;
                } else if (t % 2 == 1) {
                    LONG sum = 0;
                    if (probe_->CallBack(localDispatch.Get(), mark, 1, &sum) != S_OK || sum != mark + 1)
                        ++wrong;
                } else {
                    com::Variant copy;
                    if (probe_->Echo(com::Variant::I4(mark), &copy) != S_OK || copy.vt != VT_I4 ||
                        copy.lVal != mark)
                        ++wrong;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(timedOut.load(), 0) << "callers past their limit gave up";
    com::Variant copy;
    ASSERT_EQ(probe_->Echo(com::Variant::I4(7), &copy), S_OK) << "the connection serves on";
    EXPECT_EQ(copy.lVal, 7);
}

TEST_F(PairTest, TheCallerIsKnownDuringACallOnly) {
    ULONG pid = 0, uid = 99;
    ASSERT_EQ(probe_->Caller(&pid, &uid), S_OK);
    EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
    EXPECT_EQ(uid, static_cast<ULONG>(geteuid()));
    ComPtr<IRemoteProbe> local;
    ASSERT_EQ(com::CreateInstance<remotetest::Probe>(nullptr, IID_IRemoteProbe, local.PutVoid()), S_OK);
    EXPECT_EQ(local->Caller(&pid, &uid), RPC_E_CALL_COMPLETE);
    com::remote::CallerIdentity who;
    EXPECT_EQ(com::remote::GetCallerIdentity(&who), RPC_E_CALL_COMPLETE);
}

TEST_F(PairTest, InterfacesWithoutProxyOrImplementationAreRefused) {
    constexpr IID kUnknownIid = com::MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    ComPtr<IUnknown> p;
    EXPECT_EQ(probe_->QueryInterface(kUnknownIid, p.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(probe_->QueryInterface(IID_ITestCalc, p.PutVoid()), E_NOINTERFACE);  // asked, refused
    ComPtr<IUnknown> viaFactory;
    EXPECT_EQ(factory_->CreateInstance(nullptr, kUnknownIid, viaFactory.PutVoid()), E_NOINTERFACE);
    IUnknown* outer = probe_.Get();
    EXPECT_EQ(factory_->CreateInstance(outer, IID_IUnknown, viaFactory.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IUnknown> missing;
    EXPECT_EQ(client_->GetClassObject(com::MakeGuid("11111111-2222-3333-4444-555555555555"),
                                      IID_IClassFactory, missing.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
