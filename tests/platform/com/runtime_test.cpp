/*
 * Tests the COM runtime within one process: apartments, class registration and activation, the
 * server lock count, error objects and task memory. The activation tests register a factory for
 * Calc, then activate it through Create, which releases the object before it returns. Class table,
 * lock count, activator and hooks outlive a single test, so the tests revoke the classes they
 * register and reset the hooks they install. An apartment has to exist before a class is
 * registered or activated. The error tests rely on a separate slot for each thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/com.h"
#include "tests/platform/com/test_idl.h"
#include "tests/platform/com/test_objects.h"

namespace {

using com::ComPtr;
using comtest::Calc;

// Pairs one successful CoInitializeEx with one CoUninitialize; S_FALSE, for a thread already
// initialised, counts as success too. Tests declare it first so that it is destroyed last, after
// their interface pointers and the ServerLock are gone.
struct ApartmentScope {
    ApartmentScope() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~ApartmentScope() { CoUninitialize(); }
};

// Keeps the server process locked, so that objects coming and going in a test do not
// suspend the class objects (as the last object of a server process does).
struct ServerLock {
    // With this lock the count goes 1, 2, 1 around each object that Create makes. Without it the
    // count would return to 0 and the next local activation would find the class suspended.
    ServerLock() { CoAddRefServerProcess(); }
    ~ServerLock() { CoReleaseServerProcess(); }
};

// Uses EXPECT because ASSERT returns without a value and can't be used in a function that returns
// one. The caller owns the reference it gets.
ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> f;
    EXPECT_EQ(com::ClassFactory<Calc>::Create(f.Put()), S_OK);
    return f;
}

// Activates an object, drops it on return and passes on only the result. Each call also checks
// that the output pointer is set exactly when activation succeeds.
HRESULT Create(REFCLSID clsid, DWORD ctx) {
    ComPtr<ITestCalc> calc;
    HRESULT hr = CoCreateInstance(clsid, nullptr, ctx, IID_ITestCalc, calc.PutVoid());
    EXPECT_EQ(SUCCEEDED(hr), calc.Get() != nullptr);
    return hr;
}

TEST(Apartment, InitialisationCountsPerThread) {
    ASSERT_FALSE(com::ApartmentActive());
    // The class is the runtime's own, so the error comes from the missing apartment and not from a
    // missing registration.
    EXPECT_EQ(Create(CLSID_StdGlobalInterfaceTable, CLSCTX_INPROC_SERVER), CO_E_NOTINITIALIZED);
    // The first parameter is reserved and has to be null.
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE still adds to the thread's count, while the refused change of mode below adds
    // nothing. The count is now 2, which is why the apartment survives the first CoUninitialize
    // and ends with the second.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_TRUE(com::ApartmentActive());
    std::thread([] {
        // Not initialised itself, but the process has an apartment: activation works here.
        ComPtr<IGlobalInterfaceTable> git;
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, git.PutVoid()),
                  S_OK);
    }).join();
    CoUninitialize();
    EXPECT_TRUE(com::ApartmentActive());
    CoUninitialize();
    EXPECT_FALSE(com::ApartmentActive());
    CoUninitialize();  // one too many: no effect
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }).join();
    EXPECT_FALSE(com::ApartmentActive());  // a thread that ended gave its count back
    DWORD cookie;
    // Registration needs an apartment just as activation does; all counts have been given back by
    // now.
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, Factory().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
}

TEST(Activation, RegisteredClassesServeInProcessAndLocally) {
    ApartmentScope apartment;
    ServerLock lock;
    ComPtr<IClassFactory> factory = Factory();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    // Suspended: hidden from local-server activation, but a multiple-use class serves this process.
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
    ComPtr<IClassFactory> remote;
    // The lookup made for other processes follows the same rule as local-server activation: a
    // suspended class is not found.
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_TestCalc, IID_IClassFactory, remote.PutVoid()),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_ALL), S_OK);
    ASSERT_EQ(com::GetClassObjectForRemote(CLSID_TestCalc, IID_IClassFactory, remote.PutVoid()), S_OK);
    // The table hands out the registered factory itself, not a wrapper around it.
    EXPECT_EQ(remote.Get(), factory.Get());

    DWORD second = 0;
    // A CLSID already registered for multiple use can't be registered again, and the refused call
    // leaves the cookie at 0.
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &second),
              CO_E_OBJISREG);
    EXPECT_EQ(second, 0u);

    ComPtr<IUnknown> aggregated;
    // The factory merely serves as a non-null outer object. IID_IUnknown is what an aggregating
    // caller has to ask for, so the refusal is about aggregation and not about the interface.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, factory.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               aggregated.PutVoid()),
              CLASS_E_NOAGGREGATION);

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
}

TEST(Activation, ContextsFlagsAndBadArguments) {
    ApartmentScope apartment;
    ServerLock lock;
    ComPtr<IClassFactory> factory = Factory();
    DWORD separate = 0, single = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTI_SEPARATE, &separate),
              S_OK);
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);  // separate: local only
    EXPECT_EQ(Create(CLSID_TestCalc, CLSCTX_LOCAL_SERVER), S_OK);
    // The factory still makes Calc objects; only the CLSID and the flags differ. This shows the
    // effect of single use apart from the class registered above.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestQuiet, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_SINGLEUSE, &single),
              S_OK);
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);  // served its one activation
    // Serving its one activation hides the class but keeps the entry, so its cookie still has to
    // be revoked.
    EXPECT_EQ(CoRevokeClassObject(single), S_OK);
    EXPECT_EQ(CoRevokeClassObject(separate), S_OK);

    // Any non-null address will do: the check for null below shows that a refused call clears its
    // output.
    void* p = &factory;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_ALL, IID_ITestCalc, nullptr), E_POINTER);
    // A context of 0 names no kind of server, so it is a bad argument and not a class that wasn't
    // found.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, 0, IID_ITestCalc, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    // The third parameter is reserved here; the factory's address only makes it non-null.
    EXPECT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_ALL, &factory, IID_IClassFactory, &p),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &single),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, nullptr),
              E_POINTER);
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_LOCAL_SERVER, 0x100, &single),
              E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(0), CO_E_OBJNOTREG);
}

TEST(Activation, LocalServerFallsBackToTheRemoteActivator) {
    ApartmentScope apartment;
    ServerLock lock;
    std::atomic<int> asked{0};
    // The lambda refers to a local counter, so the activator has to be removed before the test
    // returns.
    com::SetRemoteActivator([&](REFCLSID clsid, REFIID riid, void** ppv) -> HRESULT {
        ++asked;
        if (clsid != CLSID_TestQuiet) return REGDB_E_CLASSNOTREG;
        // Answers with a class object, from which the runtime then creates the instance.
        // QueryInterface takes the caller's reference before the temporary factory pointer lets go
        // of its own.
        return Factory()->QueryInterface(riid, ppv);
    });
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(asked, 0);  // in-process activation never leaves the process
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(asked, 1);

    // A class of this process wins over the activator.
    DWORD cookie;
    // The temporary pointer is gone after this statement; the table's own reference keeps the
    // factory alive until the class is revoked.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestQuiet, Factory().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(asked, 1);
    CoRevokeClassObject(cookie);
    com::SetRemoteActivator(nullptr);
    // With neither a registered class nor an activator left, the same request fails again.
    EXPECT_EQ(Create(CLSID_TestQuiet, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
}

// Takes no ServerLock, unlike the activation tests: the count has to start at 0 so that the
// client's object is the only thing holding the process.
TEST(ServerProcess, LastLockSuspendsTheClassesAndCallsTheHook) {
    ApartmentScope apartment;
    std::atomic<int> released{0}, changes{0};
    // Both hooks refer to local counters and are therefore removed at the end of the test.
    com::SetServerReleasedHook([&] { ++released; });
    com::SetClassTableObserver([&] { ++changes; });
    ASSERT_EQ(com::ServerProcessLockCount(), 0u);
    DWORD cookie;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, Factory().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(changes, 1);

    {
        ComPtr<ITestCalc> client;  // as a client activates the server's object
        ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                                   client.PutVoid()),
                  S_OK);
        // The count of 1 comes from the object alone; registering the class added nothing to it.
        EXPECT_EQ(com::ServerProcessLockCount(), 1u);
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);  // the last object of the process went
    EXPECT_EQ(com::ServerProcessLockCount(), 0u);
    ComPtr<IClassFactory> remote;
    // Still registered, but suspended when the count reached 0, so it can't be found from outside
    // until the classes are resumed.
    EXPECT_EQ(com::GetClassObjectForRemote(CLSID_TestCalc, IID_IClassFactory, remote.PutVoid()),
              REGDB_E_CLASSNOTREG);

    EXPECT_EQ(CoReleaseServerProcess(), 0u);  // never below 0, no second hook
    EXPECT_EQ(released, 1);
    EXPECT_EQ(CoAddRefServerProcess(), 1u);
    EXPECT_EQ(CoAddRefServerProcess(), 2u);
    // The hook runs on the step from 1 to 0 only. Going from 2 to 1 leaves released at 1; the next
    // release makes it 2.
    EXPECT_EQ(CoReleaseServerProcess(), 1u);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(CoReleaseServerProcess(), 0u);
    EXPECT_EQ(released, 2);

    // Taken afresh because the steps above may have changed the table too. From here, resuming and
    // revoking add one notification each.
    int before = changes;
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(changes, before + 2);
    com::SetServerReleasedHook(nullptr);
    com::SetClassTableObserver(nullptr);
}

// An error object that counts its references.
class CountedError final : public IErrorInfo {
public:
    // Refuses each interface, which shows that SetErrorInfo takes the object as the IErrorInfo it
    // was given.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the tests keep these objects on the stack and read the count after the
    // runtime has let go.
    ULONG Release() override { return --refs; }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own reference. Atomic because a test also changes it from a
    // second thread.
    std::atomic<int> refs{1};
};

TEST(ErrorInfo, OneSlotPerThreadTakenByGet) {
    IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);
    CountedError error;
    ASSERT_EQ(SetErrorInfo(0, &error), S_OK);
    // One reference is the test's, the other belongs to the slot.
    EXPECT_EQ(error.refs, 2);
    std::thread([] {
        IErrorInfo* other = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);  // another thread's slot is its own
    }).join();
    // Taking the object moves the slot's reference to the caller. The count stays at 2 until the
    // Release below brings it back to 1.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    EXPECT_EQ(info, &error);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);  // taken
    error.Release();

    ASSERT_EQ(SetErrorInfo(0, &error), S_OK);
    CountedError replacement;
    ASSERT_EQ(SetErrorInfo(0, &replacement), S_OK);
    EXPECT_EQ(error.refs, 1);  // the replaced one was released
    // Setting null empties the slot and releases what it held.
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(replacement.refs, 1);

    std::thread([&] { SetErrorInfo(0, &error); }).join();
    EXPECT_EQ(error.refs, 1);  // released when its thread ended

    // The first parameter is reserved and has to be 0, for both setting and getting.
    EXPECT_EQ(SetErrorInfo(1, &error), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(1, &info), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

TEST(ErrorInfo, ErrorObjectKeepsItsTexts) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
    ComPtr<IErrorInfo> info;
    // A second interface of the same object: what is set through create is read back through info.
    ASSERT_EQ(create.As(&info), S_OK);
    com::Bstr text;
    ASSERT_EQ(info->GetDescription(text.Put()), S_OK);
    // A text that was never set is a success with a null BSTR, not an error.
    EXPECT_EQ(text.Get(), nullptr);  // never set
    // The cast is needed because the parameter isn't const; the literal itself must not be written
    // to.
    create->SetDescription(const_cast<LPOLESTR>(L"the project name is not registered"));
    create->SetSource(const_cast<LPOLESTR>(L"Harbinex20"));
    create->SetGUID(IID_ITestCalc);
    create->SetHelpContext(17);
    ASSERT_EQ(info->GetDescription(text.Put()), S_OK);
    EXPECT_EQ(text.View(), L"the project name is not registered");
    ASSERT_EQ(info->GetSource(text.Put()), S_OK);
    EXPECT_EQ(text.View(), L"Harbinex20");
    GUID guid;
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, IID_ITestCalc);
    DWORD context = 0;
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 17u);
    EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);

    // Returns the code it was given, so a method can report and return in one statement. The text
    // waits in the thread's slot.
    EXPECT_EQ(com::ReportError(E_ACCESSDENIED, L"not yours"), E_ACCESSDENIED);
    ComPtr<IErrorInfo> reported;
    ASSERT_EQ(GetErrorInfo(0, reported.Put()), S_OK);
    ASSERT_EQ(reported->GetDescription(text.Put()), S_OK);
    EXPECT_EQ(text.View(), L"not yours");

    // Zeroed first, so the members not set here are null. The call takes over the strings: it
    // frees them and clears the pointers, and the caller must not free them again.
    EXCEPINFO excep{};
    excep.bstrDescription = SysAllocString(L"from a sink");
    excep.scode = E_FAIL;
    com::SetErrorInfoFromExcepInfo(&excep);
    EXPECT_EQ(excep.bstrDescription, nullptr);  // freed
    ASSERT_EQ(GetErrorInfo(0, reported.Put()), S_OK);
    ASSERT_EQ(reported->GetDescription(text.Put()), S_OK);
    EXPECT_EQ(text.View(), L"from a sink");
}

TEST(TaskMemory, AllocatesAndFrees) {
    void* p = CoTaskMemAlloc(16);
    ASSERT_NE(p, nullptr);
    // The block may move, so the returned pointer replaces the old one.
    p = CoTaskMemRealloc(p, 4096);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    // A request for 0 bytes still gives a non-null block, which has to be freed like the others.
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);
}

}  // namespace
