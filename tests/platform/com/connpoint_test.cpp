/*
 * Tests connection points by firing events from a Source at Sink objects that record what arrives.
 * FirePing packs the arguments and sends them either directly with InvokeAll or, when queued is
 * set, through Raise with the source's bounds. A Sink notes each event under its mutex, then runs
 * the test's onPing hook, then returns success or a reported error. MakeSource and MakeSink return
 * the owning pointer and hand out a raw one for looking inside. The global count of living sinks
 * lets tests show that connections, snapshots and queues let go of their references.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "tests/platform/com/test_idl.h"

namespace {

using com::ComPtr;

// Tests compare this with a value taken before they make sinks, not with zero. It is atomic
// because sinks are made and released on several threads.
std::atomic<int> g_sinksAlive{0};

// An event source with two connection points. EnumeratorsAreSnapshotsWithReferences expects notify
// to be enumerated second, so keep events declared before it.
class Source : public com::ObjectRoot, public com::ConnectionPointContainer {
public:
    using Interfaces = com::InterfaceList<com::Entry<IConnectionPointContainer>>;

    // As the server raises its events: arguments in reverse order, the client id as VT_I4.
    HRESULT FirePing(LONG client, const wchar_t* text) {
        // DISPPARAMS holds arguments last first: Ping(client, text) puts the text at index 0 and
        // the client at index 1.
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[1].vt = VT_I4;
        args[1].lVal = client;
        args[0].vt = VT_BSTR;
        // A null text stays a null BSTR, which is a valid value for VT_BSTR and reads as an empty
        // string.
        args[0].bstrVal = text ? SysAllocString(text) : nullptr;
        DISPPARAMS dp{args, nullptr, 2, 0};
        // The 1 is the DISPID that arrives at the sink as Ping. Both paths return a sink's failure
        // to the caller.
        HRESULT hr = queued ? events.Raise(1, &dp, LOCALE_USER_DEFAULT, bounds)
                            : events.InvokeAll(1, &dp);
        // Frees the text; args[1] is a plain number and owns nothing. A queued event may still be
        // waiting for a slow sink at this point, so the queue cannot rely on this BSTR.
        VariantClear(&args[0]);
        return hr;
    }

    bool queued = false;  // through the sinks' queues (Raise)
    // Read by FirePing only when queued is true; direct delivery ignores it.
    com::ConnectionPoint::RaiseBounds bounds;
    com::ConnectionPoint events{this, DIID__ITestEvents};
    com::ConnectionPoint notify{this, IID_IPropertyNotifySink};
};

// Records the events it gets. It supports error info for _ITestEvents so that the description of a
// refused event can travel back to the raiser along with the failure code.
class Sink : public com::ObjectRoot,
             public com::Dispatch<_ITestEvents>,
             public com::SupportErrorInfo<_ITestEvents> {
public:
    using Interfaces = com::InterfaceList<com::Entry<_ITestEvents>, com::Entry<IDispatch, _ITestEvents>,
                                          com::Entry<ISupportErrorInfo>>;
    Sink() { ++g_sinksAlive; }
    ~Sink() { --g_sinksAlive; }

    // The order matters to the tests: the event is recorded and counted before onPing runs, and
    // returned is raised only afterwards. A sink held inside onPing therefore shows calls one
    // ahead of returned. The lock is released before the hook, so TextsOf can read the texts while
    // the sink is stuck.
    HRESULT Ping(ULONG client, BSTR text) override {
        {
            std::lock_guard lock(mutex);
            clients.push_back(client);
            texts.emplace_back(com::View(text));
        }
        calls.fetch_add(1);
        if (onPing) onPing(this);
        returned.fetch_add(1);
        if (fail) return com::ReportError(E_FAIL, L"sink refused the event", DIID__ITestEvents);
        return S_OK;
    }
    HRESULT Flag(ULONG, VARIANT_BOOL) override { return S_OK; }

    // Guards clients and texts only. The tests set fail and onPing before they fire an event at
    // the sink.
    std::mutex mutex;
    std::vector<ULONG> clients;
    std::vector<std::wstring> texts;
    std::atomic<int> calls{0};     // events that reached the sink
    std::atomic<int> returned{0};  // of them, those whose onPing has returned
    bool fail = false;
    // Runs inside Ping, on whichever thread delivers the event.
    std::function<void(Sink*)> onPing;
};

// Adopt takes over the reference made by Create without adding one. The pointer in raw owns
// nothing and is good only while some reference keeps the source alive.
ComPtr<Source> MakeSource(Source** raw) {
    com::Object<Source>* p = nullptr;
    EXPECT_EQ(com::Object<Source>::Create(&p), S_OK);
    *raw = p;
    return ComPtr<Source>::Adopt(p);
}

// The raw pointer is borrowed, as in MakeSource. Setting fail here, before the sink can be
// connected, means no event can see it change.
ComPtr<IUnknown> MakeSink(Sink** raw, bool fail = false) {
    com::Object<Sink>* p = nullptr;
    EXPECT_EQ(com::Object<Sink>::Create(&p), S_OK);
    p->fail = fail;
    *raw = p;
    // Sink reaches IUnknown through more than one base, so a direct conversion would be ambiguous;
    // going through IDispatch picks one path.
    return ComPtr<IUnknown>::Adopt(static_cast<IDispatch*>(p));
}

ComPtr<IConnectionPoint> Find(Source* source, REFIID iid) {
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(source->FindConnectionPoint(iid, cp.Put()), S_OK);
    return cp;
}

// Direct delivery: the failing sink is connected first, so the good sink's record shows that
// delivery went on past the failure.
TEST(ConnectionPoint, EventReachesEverySinkAndAFailingOneIsReported) {
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    EXPECT_EQ(source->FirePing(1, L"nobody listens"), S_OK);

    Sink *failing, *good;
    ComPtr<IUnknown> s1 = MakeSink(&failing, true);
    ComPtr<IUnknown> s2 = MakeSink(&good);
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(cp->Advise(s1.Get(), &c1), S_OK);
    ASSERT_EQ(cp->Advise(s2.Get(), &c2), S_OK);
    EXPECT_NE(c1, 0u);
    EXPECT_NE(c2, 0u);
    EXPECT_NE(c1, c2);

    // Clears whatever error info the thread still holds, so the description read below can only
    // come from this event.
    SetErrorInfo(0, nullptr);
    // The sink returned E_FAIL, but the raiser sees DISP_E_EXCEPTION, the dispatch code for a
    // failure whose details are in an EXCEPINFO.
    EXPECT_EQ(source->FirePing(4242, L"hello"), DISP_E_EXCEPTION);
    EXPECT_EQ(failing->calls, 1);
    EXPECT_EQ(good->calls, 1);  // the failure did not stop the second sink
    EXPECT_EQ(good->clients, std::vector<ULONG>{4242u});
    EXPECT_EQ(good->texts, std::vector<std::wstring>{L"hello"});
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_EQ(text.View(), L"sink refused the event");

    // A null text arrives as an empty BSTR view.
    EXPECT_EQ(cp->Unadvise(c1), S_OK);
    EXPECT_EQ(source->FirePing(0, nullptr), S_OK);
    EXPECT_EQ(failing->calls, 1);  // no longer connected
    EXPECT_EQ(good->texts.back(), L"");
    // A cookie works once: the second Unadvise with c1 finds nothing. Zero is refused too, in line
    // with the check above that cookies are not 0.
    EXPECT_EQ(cp->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(c2), S_OK);
}

// Polls every 2 ms for up to 30 seconds. The condition is tested first, so one that already holds
// costs no wait, and the full limit is spent only when the test fails. Needed wherever a delivery
// thread does the work.
bool Eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Copies under the lock, because a delivery thread may be appending while the test compares.
std::vector<std::wstring> TextsOf(Sink* sink) {
    std::lock_guard lock(sink->mutex);
    return sink->texts;
}

// Three sinks play different parts here: one fails, one keeps up, and one blocks inside its
// handler until the test lets it go.
TEST(ConnectionPoint, RaisedEventsGoThroughEachSinksQueueAndASinkFarBehindIsDropped) {
    const int before = g_sinksAlive;
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    source->queued = true;
    // The last bound, 3, decides the drop below: a, b and c take up the stuck sink's room, d is
    // one too many, and e is raised after the sink is gone.
    source->bounds = com::ConnectionPoint::RaiseBounds{100, 60000, 3};
    std::mutex dropMutex;
    std::vector<std::pair<DWORD, HRESULT>> dropped;
    // The hook writes to locals of this test and may be called on another thread, hence dropMutex.
    source->events.SetDroppedSinkHook([&](DWORD cookie, IUnknown*, HRESULT why) {
        std::lock_guard lock(dropMutex);
        dropped.emplace_back(cookie, why);
    });
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);

    // A failing sink's EXCEPINFO comes back to the raising thread as its error info.
    Sink *failing, *good, *stuck;
    ComPtr<IUnknown> s1 = MakeSink(&failing, true), s2 = MakeSink(&good), s3 = MakeSink(&stuck);
    DWORD c1 = 0, c2 = 0, c3 = 0;
    ASSERT_EQ(cp->Advise(s1.Get(), &c1), S_OK);
    ASSERT_EQ(cp->Advise(s2.Get(), &c2), S_OK);
    SetErrorInfo(0, nullptr);
    // The failure of a queued delivery still comes back from this very call, so Raise gives the
    // sinks some time to answer before it returns. A sink that takes too long counts as no
    // failure, as the stuck one shows later.
    EXPECT_EQ(source->FirePing(7, L"first"), DISP_E_EXCEPTION);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    com::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_EQ(text.View(), L"sink refused the event");
    EXPECT_EQ(TextsOf(good), std::vector<std::wstring>{L"first"});
    ASSERT_EQ(cp->Unadvise(c1), S_OK);

    // A sink that does not come back holds up neither the raiser nor the other sink.
    // The gate is shared with the delivery thread: it is still inside the wait (re-locking
    // the mutex) for a while after the gate opened.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    stuck->onPing = [gate](Sink*) {
        std::unique_lock lock(gate->mutex);
        // The predicate covers a gate that is already open and wake-ups without cause. The limit
        // of 30 seconds lets the thread go even if the test never opens the gate.
        gate->opened.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
    };
    ASSERT_EQ(cp->Advise(s3.Get(), &c3), S_OK);
    const std::vector<std::wstring> sent = {L"a", L"b", L"c", L"d", L"e"};
    for (const std::wstring& t : sent)
        EXPECT_EQ(source->FirePing(8, t.c_str()), S_OK) << "the stuck sink is no failure";
    // The good sink was connected before the first event, so that text precedes the five sent
    // here.
    std::vector<std::wstring> all = {L"first"};
    all.insert(all.end(), sent.begin(), sent.end());
    EXPECT_TRUE(Eventually([&] { return TextsOf(good) == all; })) << "in the order raised";

    // Its queue filled up (a in its hands, b and c waiting; d found no room): it was dropped.
    {
        std::lock_guard lock(dropMutex);
        // Exactly one entry, although both d and e came after the queue was full: the drop
        // disconnects the sink, so e no longer finds it.
        EXPECT_EQ(dropped, (std::vector<std::pair<DWORD, HRESULT>>{{c3, E_OUTOFMEMORY}}));
    }
    EXPECT_EQ(cp->Unadvise(c3), CONNECT_E_NOCONNECTION) << "unadvised by the drop";
    {
        // Changing open under the mutex keeps the waiting thread from missing the signal between
        // its check and its sleep.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Only a was ever handed over, so returned stops at 1; b and c were discarded with the queue.
    EXPECT_TRUE(Eventually([&] { return stuck->returned.load() == 1; }));
    EXPECT_EQ(source->FirePing(9, L"later"), S_OK);
    EXPECT_TRUE(Eventually([&] { return TextsOf(good).back() == L"later"; }));
    EXPECT_EQ(TextsOf(stuck), std::vector<std::wstring>{L"a"}) << "what waited for it was let go";
    EXPECT_EQ(cp->Unadvise(c2), S_OK);

    // The deliveries end and let go of every sink; none of them can call the hook (which
    // refers to this frame) after that.
    s1.Reset();
    s2.Reset();
    s3.Reset();
    // The test's own references are gone, so any sink still counted is held by a delivery that has
    // not ended. That can take a moment, hence the polling.
    EXPECT_TRUE(Eventually([&] { return g_sinksAlive == before; })) << "a queue kept a sink";

    // By-reference arguments cannot be queued.
    LONG value = 0;
    VARIANT arg;
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = &value;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    // A queued event can be delivered after Raise returns, when the LONG behind the pointer may be
    // gone. All sinks are disconnected by now, so the refusal does not depend on having a
    // listener.
    EXPECT_EQ(source->events.Raise(1, &dp, LOCALE_USER_DEFAULT), E_INVALIDARG);
}

TEST(ConnectionPoint, RefusesSinksWithoutTheInterfaceAndBadPointers) {
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);
    // Starts at a value other than 0 so that the check below proves the failed Advise reset it.
    DWORD cookie = 77;
    // The source is a proper COM object but does not offer _ITestEvents, so the refusal comes from
    // the interface query and not from a bad pointer.
    EXPECT_EQ(cp->Advise(static_cast<IConnectionPointContainer*>(source), &cookie),
              CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);
    Sink* sink;
    ComPtr<IUnknown> s = MakeSink(&sink);
    EXPECT_EQ(cp->Advise(s.Get(), nullptr), E_POINTER);

    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(source->FindConnectionPoint(IID_ITestCalc, none.Put()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(source->FindConnectionPoint(IID_ITestCalc, nullptr), E_POINTER);

    IID iid;
    ASSERT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__ITestEvents);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(cp->GetConnectionPointContainer(container.Put()), S_OK);
    EXPECT_EQ(container.Get(), static_cast<IConnectionPointContainer*>(source));
}

// Direct delivery, so the handler runs on this thread inside FirePing and changes the list of
// connections while an event is being sent.
TEST(ConnectionPoint, SinksMayConnectAndDisconnectFromInsideAnEvent) {
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);
    Sink *self, *late;
    ComPtr<IUnknown> selfSink = MakeSink(&self);
    ComPtr<IUnknown> lateSink = MakeSink(&late);
    DWORD selfCookie = 0, lateCookie = 0;
    ASSERT_EQ(cp->Advise(selfSink.Get(), &selfCookie), S_OK);
    self->onPing = [&](Sink*) {
        EXPECT_EQ(cp->Unadvise(selfCookie), S_OK);  // would deadlock if called under the lock
        EXPECT_EQ(cp->Advise(lateSink.Get(), &lateCookie), S_OK);
    };
    // When the handler disconnects itself, that reference goes while Ping is still running and
    // about to touch its members. The delivery has to hold its own reference until Ping returns.
    selfSink.Reset();  // the connection holds the only reference now
    ASSERT_EQ(source->FirePing(1, L"first"), S_OK);
    EXPECT_EQ(late->calls, 0);  // joined after the copy was taken
    // Only the late sink hears this one. Were the first still connected, its handler would run
    // again and its Unadvise would fail on the used cookie.
    ASSERT_EQ(source->FirePing(2, L"second"), S_OK);
    EXPECT_EQ(late->calls, 1);
    EXPECT_EQ(cp->Unadvise(lateCookie), S_OK);
}

// Two sinks are connected and one leaves after the enumerator is made; the enumerator must go on
// showing both.
TEST(ConnectionPoint, EnumeratorsAreSnapshotsWithReferences) {
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);
    Sink *a, *b;
    ComPtr<IUnknown> sa = MakeSink(&a), sb = MakeSink(&b);
    DWORD ca, cb;
    ASSERT_EQ(cp->Advise(sa.Get(), &ca), S_OK);
    ASSERT_EQ(cp->Advise(sb.Get(), &cb), S_OK);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(cp->EnumConnections(e.Put()), S_OK);
    ASSERT_EQ(cp->Unadvise(ca), S_OK);  // the snapshot still holds it
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three were asked for and two exist, so Next returns S_FALSE and reports the number it filled
    // in.
    EXPECT_EQ(e->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cb);
    // Next adds a reference to each pUnk it hands out, and the caller has to release them.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    // The fetched count may be left out only when a single element is asked for; the Next(1) on
    // the clone below shows the allowed case.
    EXPECT_EQ(e->Next(2, data, nullptr), E_POINTER);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumConnections> clone;
    // A clone starts at the position of the original, here past the first entry, so its next
    // element is cb.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, cb);
    data[0].pUnk->Release();
    EXPECT_EQ(clone->Skip(1), S_FALSE);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* cps[3] = {};
    ASSERT_EQ(points->Next(3, cps, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    IID iid;
    // Index 1 is notify, the second point declared in Source.
    cps[1]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IPropertyNotifySink);
    for (ULONG i = 0; i < fetched; ++i) cps[i]->Release();
    EXPECT_EQ(cp->Unadvise(cb), S_OK);
}

TEST(ConnectionPoint, ConnectionPointKeepsItsContainerAliveAndSinksAreReleased) {
    int before = g_sinksAlive;
    ComPtr<IConnectionPoint> cp;
    {
        // Leaving this block drops both keep and s. After it, cp is the only thing holding the
        // source, and the connection the only thing holding the sink.
        Source* source;
        ComPtr<Source> keep = MakeSource(&source);
        cp = Find(source, DIID__ITestEvents);
        Sink* sink;
        ComPtr<IUnknown> s = MakeSink(&sink);
        DWORD cookie;
        ASSERT_EQ(cp->Advise(s.Get(), &cookie), S_OK);
    }
    // The container lives on through the connection point; its sink is still connected.
    EXPECT_EQ(g_sinksAlive, before + 1);
    cp.Reset();  // last reference: the container goes, and releases its sink
    EXPECT_EQ(g_sinksAlive, before);
}

// Three threads fire without pause while three others connect and disconnect a sink 200 times
// each, 600 connections in all.
TEST(ConnectionPoint, FiringWhileSinksComeAndGoOnOtherThreads) {
    Source* source;
    ComPtr<Source> keep = MakeSource(&source);
    ComPtr<IConnectionPoint> cp = Find(source, DIID__ITestEvents);
    int before = g_sinksAlive;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> fired{0};
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!stop) {
                HRESULT hr = source->FirePing(9, L"busy");
                EXPECT_TRUE(SUCCEEDED(hr));
                fired.fetch_add(1);
            }
        });
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                Sink* sink;
                ComPtr<IUnknown> s = MakeSink(&sink);
                DWORD cookie = 0;
                // A failed ASSERT inside the lambda returns from the lambda only, so it ends this
                // thread's rounds and not the whole test.
                ASSERT_EQ(cp->Advise(s.Get(), &cookie), S_OK);
                // From here the connection holds the test's last reference, so the Unadvise below
                // may drop a sink that a firing thread is just calling.
                s.Reset();
                std::this_thread::yield();
                ASSERT_EQ(cp->Unadvise(cookie), S_OK);
            }
        });
    // Threads 3 to 5 end by themselves, while 0 to 2 loop until stop is set. Joining the firing
    // threads first would wait for ever.
    for (size_t i = 3; i < threads.size(); ++i) threads[i].join();
    stop = true;
    for (size_t i = 0; i < 3; ++i) threads[i].join();
    EXPECT_GT(fired.load(), 0);
    // Read only after all threads are joined, since a delivery still running could hold a
    // reference.
    EXPECT_EQ(g_sinksAlive, before);  // every sink was released, none twice
}

}  // namespace
