/*
 * Exercises the object layer: creation with and without a factory, QueryInterface, aggregation,
 * and how objects and factories count in the server process lock. Part raises global counters as
 * it is built, finally released and destroyed, and a Counts made at the start of a test turns them
 * into differences. The tests drop references one by one and look at these numbers in between, so
 * the order of the Reset and Release calls is part of what they check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "tests/platform/com/test_idl.h"
#include "tests/platform/com/test_objects.h"

namespace {

using com::ComPtr;
using comtest::Calc;

// These run on through all tests of the process and are not reset, so a test compares against a
// Counts and not against fixed values.
std::atomic<int> g_constructed{0};
std::atomic<int> g_finalReleased{0};
std::atomic<int> g_destroyed{0};

// Calc that counts its life, and may be aggregated.
class Part : public Calc {
public:
    // Lets CreateInstance accept an outer object for this class; plain Calc is refused with
    // CLASS_E_NOAGGREGATION.
    static constexpr bool kAggregatable = true;
    Part() { ++g_constructed; }
    ~Part() { ++g_destroyed; }
    void FinalRelease() { ++g_finalReleased; }
};

// An outer object that offers IPropertyNotifySink itself and ITestCalc through an aggregated Part.
class Holder : public com::ObjectRoot, public IPropertyNotifySink {
    // Owns one reference, taken in FinalConstruct and given back in FinalRelease. The alias below
    // names &Holder::inner_, and a name used there must already be declared in the class.
    IUnknown* inner_ = nullptr;  // the inner object's non-delegating IUnknown (declared before the table)

public:
    using Interfaces =
        com::InterfaceList<com::Entry<IPropertyNotifySink>, com::AggregateEntry<ITestCalc, &Holder::inner_>,
                           com::AggregateEntry<IDispatch, &Holder::inner_>>;
    HRESULT FinalConstruct() {
        // An aggregated object can be created only with IID_IUnknown, which yields the
        // non-delegating IUnknown that Holder needs to control the inner life. The result is
        // returned as it is, so a failure here also fails the creation of Holder.
        return com::CreateInstance<Part>(ControllingUnknown(), IID_IUnknown,
                                         reinterpret_cast<void**>(&inner_));
    }
    void FinalRelease() {
        // Non-delegating, so this ends the Part itself. A Release through the inner ITestCalc
        // would count on Holder instead.
        if (inner_) inner_->Release();
    }
    HRESULT OnChanged(DISPID) override { return S_OK; }
    HRESULT OnRequestEdit(DISPID) override { return S_FALSE; }
};

// The member initializers take the snapshot when the object is made, and the methods return the
// change since then. With g_constructed at 7 on creation and 10 later, Constructed() gives 3.
struct Counts {
    int constructed = g_constructed, finalReleased = g_finalReleased, destroyed = g_destroyed;
    int Constructed() const { return g_constructed - constructed; }
    int FinalReleased() const { return g_finalReleased - finalReleased; }
    int Destroyed() const { return g_destroyed - destroyed; }
};

TEST(Object, QueryInterfaceAnswersTheTableAndOneIdentity) {
    ComPtr<ITestCalc> calc;
    ASSERT_EQ(com::CreateInstance<Calc>(nullptr, IID_ITestCalc, calc.PutVoid()), S_OK);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(calc.As(&dispatch), S_OK);
    ComPtr<IUnknown> u1, u2;
    ASSERT_EQ(calc.As(&u1), S_OK);
    ASSERT_EQ(dispatch.As(&u2), S_OK);
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked,
    // so that clients can tell whether two pointers mean one object.
    EXPECT_EQ(u1.Get(), u2.Get());
    ComPtr<IConnectionPointContainer> none;
    EXPECT_EQ(calc.As(&none), E_NOINTERFACE);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(calc->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    ComPtr<ITestCalc> direct;
    EXPECT_EQ(com::CreateInstance<Calc>(nullptr, IID_ITestCalc, nullptr), E_POINTER);
    EXPECT_EQ(com::CreateInstance<Calc>(nullptr, IID_IConnectionPoint, direct.PutVoid()),
              E_NOINTERFACE);
}

TEST(Object, EveryObjectHoldsTheServerProcessLockForItsLife) {
    // Something else in the process may already hold the lock, so only the difference from this
    // value counts.
    ULONG before = com::ServerProcessLockCount();
    {
        ComPtr<ITestCalc> a, b;
        ASSERT_EQ(com::CreateInstance<Calc>(nullptr, IID_ITestCalc, a.PutVoid()), S_OK);
        ASSERT_EQ(com::CreateInstance<Calc>(nullptr, IID_ITestCalc, b.PutVoid()), S_OK);
        EXPECT_EQ(com::ServerProcessLockCount(), before + 2);
        ComPtr<ITestCalc> c = a;  // more references, same object
        EXPECT_EQ(com::ServerProcessLockCount(), before + 2);
    }
    EXPECT_EQ(com::ServerProcessLockCount(), before);
    // This variant leaves the lock count alone. Create hands over one reference in a raw pointer,
    // which the Release below gives back.
    com::ObjectNoLock<Calc>* quiet = nullptr;
    ASSERT_EQ(com::ObjectNoLock<Calc>::Create(&quiet), S_OK);
    EXPECT_EQ(com::ServerProcessLockCount(), before);
    quiet->Release();
}

// The constructor succeeds and only the second step fails, so the object counts as constructed and
// has to be destroyed again.
class FailingConstruct : public Part {
public:
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
};
// An exception must not leave through a COM call; creation turns this one into E_UNEXPECTED.
class ThrowingConstruct : public Part {
public:
    HRESULT FinalConstruct() { throw std::runtime_error("no"); }
};
// Throws after the Part base is complete, so the language runs ~Part but no destructor of this
// class.
class OutOfMemory : public Part {
public:
    OutOfMemory() { throw std::bad_alloc(); }
};

TEST(Object, FailedConstructionReportsAndLeavesNothing) {
    ULONG before = com::ServerProcessLockCount();
    Counts counts;
    ComPtr<ITestCalc> calc;
    EXPECT_EQ(com::CreateInstance<FailingConstruct>(nullptr, IID_ITestCalc, calc.PutVoid()),
              E_ACCESSDENIED);
    EXPECT_EQ(com::CreateInstance<ThrowingConstruct>(nullptr, IID_ITestCalc, calc.PutVoid()),
              E_UNEXPECTED);
    EXPECT_EQ(com::CreateInstance<OutOfMemory>(nullptr, IID_ITestCalc, calc.PutVoid()), E_OUTOFMEMORY);
    EXPECT_EQ(calc.Get(), nullptr);
    // One Part for each of the three failed attempts.
    EXPECT_EQ(counts.Constructed(), 3);
    EXPECT_EQ(counts.Destroyed(), 3);      // OutOfMemory's Part base was built, then unwound
    EXPECT_EQ(counts.FinalReleased(), 0);  // FinalRelease only follows a FinalConstruct that succeeded
    EXPECT_EQ(com::ServerProcessLockCount(), before);
}

// Registers itself in the Global Interface Table in FinalConstruct, as a project object does.
class SelfRegistered : public Part {
public:
    HRESULT FinalConstruct() {
        ComPtr<IGlobalInterfaceTable> git;
        HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGlobalInterfaceTable, git.PutVoid());
        if (FAILED(hr)) return hr;
        // The table takes its reference while creation is still under way. That reference has to
        // count after CreateInstance returns, or the table would be left with a pointer to a
        // destroyed object.
        return git->RegisterInterfaceInGlobal(static_cast<ITestCalc*>(this), IID_ITestCalc, &cookie);
    }
    DWORD cookie = 0;
};

TEST(Object, ReferencesHandedOutInFinalConstructKeepTheObject) {
    // Needed before the object is made, because its FinalConstruct calls CoCreateInstance.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    Counts counts;
    ComPtr<ITestCalc> calc;
    ASSERT_EQ(com::CreateInstance<SelfRegistered>(nullptr, IID_ITestCalc, calc.PutVoid()), S_OK);
    // Read while calc still holds the object; after the Reset the cookie is the test's only way to
    // reach it.
    DWORD cookie = static_cast<SelfRegistered*>(static_cast<Calc*>(calc.Get()))->cookie;
    ASSERT_NE(cookie, 0u);
    calc.Reset();
    EXPECT_EQ(counts.Destroyed(), 0);  // the table holds it
    ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, git.PutVoid()),
              S_OK);
    // Drops the last reference, so FinalRelease and the destructor have both run by the time this
    // returns.
    ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(counts.FinalReleased(), 1);
    EXPECT_EQ(counts.Destroyed(), 1);
    CoUninitialize();
}

TEST(Aggregation, InnerObjectAnswersThroughTheOuterOne) {
    Counts counts;
    ComPtr<IPropertyNotifySink> outer;
    ASSERT_EQ(com::CreateInstance<Holder>(nullptr, IID_IPropertyNotifySink, outer.PutVoid()), S_OK);
    // Only Part counts itself, so this is the inner object that Holder made in FinalConstruct.
    EXPECT_EQ(counts.Constructed(), 1);

    ComPtr<ITestCalc> calc;
    ASSERT_EQ(outer.As(&calc), S_OK);  // the outer object hands out the inner interface
    LONG sum = 0;
    ASSERT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);

    // From the inner interface, QueryInterface reaches the outer object's interfaces and identity.
    ComPtr<IPropertyNotifySink> back;
    ASSERT_EQ(calc.As(&back), S_OK);
    EXPECT_EQ(back.Get(), outer.Get());
    ComPtr<IUnknown> id1, id2;
    ASSERT_EQ(calc.As(&id1), S_OK);
    ASSERT_EQ(outer.As(&id2), S_OK);
    EXPECT_EQ(id1.Get(), id2.Get());
    ComPtr<IProvideClassInfo2> notOffered;  // the inner object has it, the outer does not hand it out
    EXPECT_EQ(calc.As(&notOffered), E_NOINTERFACE);

    // Reference counts go to the outer object.
    ULONG viaOuter = outer->AddRef();
    ULONG viaInner = calc->AddRef();
    // Both calls raise one counter: if the outer call returns n, the inner one returns n + 1. The
    // two Release calls that follow may therefore go through either pointer.
    EXPECT_EQ(viaInner, viaOuter + 1);
    calc->Release();
    outer->Release();

    back.Reset();
    id1.Reset();
    id2.Reset();
    calc.Reset();
    // back, id1, id2 and calc all counted on Holder, and outer still keeps it and its Part alive.
    EXPECT_EQ(counts.Destroyed(), 0);
    // The last reference to Holder; its FinalRelease releases inner_, which ends the Part within
    // this call.
    outer.Reset();
    EXPECT_EQ(counts.FinalReleased(), 1);
    EXPECT_EQ(counts.Destroyed(), 1);
}

TEST(Aggregation, RefusedForOtherClassesAndInterfaces) {
    ComPtr<IPropertyNotifySink> outer;
    ASSERT_EQ(com::CreateInstance<Holder>(nullptr, IID_IPropertyNotifySink, outer.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(com::CreateInstance<Calc>(outer.Get(), IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    // Part allows aggregation, but with an outer object anything except IUnknown is refused: the
    // first pointer has to be the non-delegating one.
    EXPECT_EQ(com::CreateInstance<Part>(outer.Get(), IID_ITestCalc, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner.Get(), nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::ClassFactory<Part>::Create(factory.Put()), S_OK);
    // The factory follows the same rule as CreateInstance. Holder knows nothing of this second
    // Part, so inner alone owns it.
    ASSERT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.PutVoid()), S_OK);
    // The non-delegating IUnknown is its own identity, not the outer one.
    ComPtr<IUnknown> self;
    ASSERT_EQ(inner.As(&self), S_OK);
    EXPECT_EQ(self.Get(), inner.Get());
}

TEST(SingletonFactory, SameObjectEveryTimeAndNoAggregation) {
    Counts counts;
    ULONG before = com::ServerProcessLockCount();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::SingletonFactory<Part>::Create(factory.Put()), S_OK);
    EXPECT_EQ(com::ServerProcessLockCount(), before);  // a factory keeps no server alive

    ComPtr<ITestCalc> a;
    ComPtr<IDispatch> b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, a.PutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, b.PutVoid()), S_OK);
    // ITestCalc converts to IDispatch, so equal pointers show that both calls reached one object.
    EXPECT_EQ(static_cast<IDispatch*>(a.Get()), b.Get());
    EXPECT_EQ(counts.Constructed(), 1);
    // Unlike an ordinary object, which counts once for its life, the shared one counts for each
    // reference held outside: a and b make 2.
    EXPECT_EQ(com::ServerProcessLockCount(), before + 2);  // one per outside reference

    ComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(a.Get(), IID_IUnknown, aggregated.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated.Get(), nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, nullptr), E_POINTER);

    a.Reset();
    b.Reset();
    EXPECT_EQ(com::ServerProcessLockCount(), before);  // the factory's own hold does not count
    // The factory still holds the object, so the next CreateInstance returns it and Constructed()
    // stays at 1.
    EXPECT_EQ(counts.Destroyed(), 0);
    ComPtr<ITestCalc> again;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, again.PutVoid()), S_OK);
    EXPECT_EQ(counts.Constructed(), 1);

    factory.Reset();  // revoked: the object outlives its factory while a client holds it
    EXPECT_EQ(counts.Destroyed(), 0);
    again.Reset();
    EXPECT_EQ(counts.FinalReleased(), 1);
    EXPECT_EQ(counts.Destroyed(), 1);
    EXPECT_EQ(com::ServerProcessLockCount(), before);
}

// Eight threads ask for the object before it exists; a factory that created it without
// synchronization could build more than one.
TEST(SingletonFactory, ConcurrentFirstCallsMakeOneObject) {
    Counts counts;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::SingletonFactory<Part>::Create(factory.Put()), S_OK);
    // Sized before the threads start and never resized, so each thread writes its own slot without
    // a lock.
    std::vector<ITestCalc*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, reinterpret_cast<void**>(&got[i])),
                      S_OK);
        });
    for (auto& t : threads) t.join();
    std::set<ITestCalc*> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(counts.Constructed(), 1);
    // Each slot carries one reference. After these eight the factory's own hold remains, and its
    // Reset destroys the object.
    for (ITestCalc* p : got) p->Release();
    factory.Reset();
    EXPECT_EQ(counts.Destroyed(), 1);
}

TEST(ClassFactory, LockServerCountsInTheServerProcessLock) {
    // Taken before the factory exists: the exact + 1 below shows that LockServer counts and the
    // factory itself does not.
    ULONG before = com::ServerProcessLockCount();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::ClassFactory<Calc>::Create(factory.Put()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(com::ServerProcessLockCount(), before + 1);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(com::ServerProcessLockCount(), before);
    ComPtr<IClassFactory> same;
    ASSERT_EQ(factory.As(&same), S_OK);
    EXPECT_EQ(same.Get(), factory.Get());
}

}  // namespace
