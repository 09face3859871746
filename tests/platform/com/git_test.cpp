/*
 * Checks the Global Interface Table through the public COM calls, using stack objects whose
 * reference count the tests read directly. A registration hands out a nonzero cookie and takes one
 * reference, a fetch takes one more for its caller, and a revoke gives the table's own back.
 * Counts therefore carry most of the proof: 1 is an object's starting reference, 2 means that one
 * table entry holds it as well. The later tests call the table from inside a revoke and from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "tests/platform/com/test_idl.h"

namespace {

using com::ComPtr;

// Declared first in each test, so it is destroyed last: the pointers to the table are released
// before CoUninitialize runs.
struct ApartmentScope {
    ApartmentScope() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~ApartmentScope() { CoUninitialize(); }
};

// Uses EXPECT_EQ because the ASSERT macros return void and cannot stand in a function with a
// result. After a failure the caller still goes on with whatever pointer is in git.
ComPtr<IGlobalInterfaceTable> Table() {
    ComPtr<IGlobalInterfaceTable> git;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, git.PutVoid()),
              S_OK);
    return git;
}

// Counts references; its IDispatch is all it offers besides IUnknown.
class Counted final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero only runs onLast and never deletes, since the tests keep these objects on the
    // stack. The local n makes the test for zero and the returned value come from this thread's
    // own decrement.
    ULONG Release() override {
        ULONG n = --refs;
        if (n == 0 && onLast) onLast();
        return n;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // Starts at 1 for the test itself, and is atomic because several threads count on the same
    // object.
    std::atomic<ULONG> refs{1};
    // Runs inside the Release that reaches zero, and so inside whatever call dropped the last
    // reference.
    std::function<void()> onLast;
};

TEST(GlobalInterfaceTable, OneTableForTheProcess) {
    ApartmentScope apartment;
    ComPtr<IGlobalInterfaceTable> a = Table(), b = Table();
    EXPECT_EQ(a.Get(), b.Get());
    std::thread([&] {
        ComPtr<IGlobalInterfaceTable> c = Table();  // implicitly in the apartment of the process
        EXPECT_EQ(c.Get(), a.Get());
    }).join();
    ComPtr<IUnknown> aggregate;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_StdGlobalInterfaceTable, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(a.Get(), IID_IUnknown, aggregate.PutVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST(GlobalInterfaceTable, RegisterFetchRevokeCountReferences) {
    ApartmentScope apartment;
    ComPtr<IGlobalInterfaceTable> git = Table();
    Counted object;
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IDispatch, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(object.refs, 2u);  // the table's

    IDispatch* first = nullptr;
    IDispatch* second = nullptr;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&second)),
              S_OK);
    // Within one apartment the fetch yields the object's own pointer, not a proxy.
    EXPECT_EQ(first, &object);
    EXPECT_EQ(object.refs, 4u);  // one more on every fetch
    first->Release();
    second->Release();
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, unknown.PutVoid()), S_OK);
    unknown.Reset();
    ComPtr<ITestCalc> wrong;
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_ITestCalc, wrong.PutVoid()), E_NOINTERFACE);
    // Both fetched pointers and the IUnknown were released and the refused ITestCalc fetch added
    // nothing, so 4 - 2 leaves the test's reference and the table's.
    EXPECT_EQ(object.refs, 2u);

    ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    // Starts non-null, so the check below proves that the failed fetch cleared it.
    void* p = &object;
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IDispatch, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
}

TEST(GlobalInterfaceTable, BadInputIsRefused) {
    ApartmentScope apartment;
    ComPtr<IGlobalInterfaceTable> git = Table();
    Counted object;
    // Any nonzero start would do; it shows that a refused registration writes 0.
    DWORD cookie = 5;
    EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IDispatch, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IDispatch, nullptr), E_POINTER);
    // Registration already asks the object for the interface, so an unsupported one fails here and
    // not at the first fetch.
    EXPECT_EQ(git->RegisterInterfaceInGlobal(&object, IID_ITestCalc, &cookie), E_NOINTERFACE);
    EXPECT_EQ(git->GetInterfaceFromGlobal(1, IID_IDispatch, nullptr), E_POINTER);
    void* out = &object;
    EXPECT_EQ(git->GetInterfaceFromGlobal(0, IID_IDispatch, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(0), E_INVALIDARG);
    EXPECT_EQ(object.refs, 1u);
}

// The hook calls the table from within RevokeInterfaceFromGlobal. A table that kept a
// non-recursive lock while releasing the object would hang here.
TEST(GlobalInterfaceTable, AnObjectMayUseTheTableWhileItIsRevoked) {
    ApartmentScope apartment;
    ComPtr<IGlobalInterfaceTable> git = Table();
    Counted other;
    DWORD otherCookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&other, IID_IDispatch, &otherCookie), S_OK);
    Counted object;
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IDispatch, &cookie), S_OK);
    object.Release();  // now the table holds the only reference
    bool ran = false;
    object.onLast = [&] {  // as a project closing down revokes its own entries
        ComPtr<IDispatch> fetched;
        // Traced for other: 2 after registration, 3 after this fetch, 2 after the revoke, and 1
        // once fetched goes out of scope.
        EXPECT_EQ(git->GetInterfaceFromGlobal(otherCookie, IID_IDispatch, fetched.PutVoid()), S_OK);
        EXPECT_EQ(git->RevokeInterfaceFromGlobal(otherCookie), S_OK);
        ran = true;
    };
    ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(other.refs, 1u);
}

TEST(GlobalInterfaceTable, ManyThreadsRegisterFetchAndRevokeAtOnce) {
    ApartmentScope apartment;
    ComPtr<IGlobalInterfaceTable> git = Table();
    Counted shared;
    DWORD sharedCookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&shared, IID_IDispatch, &sharedCookie), S_OK);

    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::mutex mutex;
    std::set<DWORD> live;  // cookies currently registered, across threads
    std::atomic<int> duplicates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            Counted mine;
            for (int round = 0; round < kRounds; ++round) {
                DWORD cookie = 0;
                // A failed ASSERT in this lambda ends only its own thread; the test still joins
                // the rest.
                ASSERT_EQ(git->RegisterInterfaceInGlobal(&mine, IID_IDispatch, &cookie), S_OK);
                ASSERT_NE(cookie, 0u);
                {
                    std::lock_guard lock(mutex);
                    // A failed insert means that the table gave out a cookie which another thread
                    // still has registered.
                    if (!live.insert(cookie).second) duplicates.fetch_add(1);
                }
                ComPtr<IDispatch> a, b;
                ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IDispatch, a.PutVoid()), S_OK);
                ASSERT_EQ(git->GetInterfaceFromGlobal(sharedCookie, IID_IDispatch, b.PutVoid()), S_OK);
                EXPECT_EQ(a.Get(), &mine);
                EXPECT_EQ(b.Get(), &shared);
                {
                    std::lock_guard lock(mutex);
                    // Must come before the revoke. Once revoked, the number may be handed to
                    // another thread, whose insert would then count as a false duplicate.
                    live.erase(cookie);
                }
                ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
            }
            // Each round dropped its fetched pointer and its entry, so the table no longer refers
            // to this object when the thread's stack goes away.
            EXPECT_EQ(mine.refs, 1u);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(shared.refs, 2u);
    ASSERT_EQ(git->RevokeInterfaceFromGlobal(sharedCookie), S_OK);
    EXPECT_EQ(shared.refs, 1u);
}

}  // namespace
