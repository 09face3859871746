// A peer that sends bad input: the connection it talks to closes (or answers an error), the
// process and its other connections go on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/rpc_pool.h"
#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/wire.h"
#include "tests/platform/com/remote_probe.h"

namespace {

using com::ComPtr;
using com::remote::Connection;
namespace wire = com::remote::wire;

bool Eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A hand-driven peer: raw bytes on one end of a socket pair, a Connection on the other.
class RawPeer {
public:
    RawPeer() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        raw_ = fds[1];
        com::remote::PeerInfo self;
        com::remote::PeerOf(fds[0], &self);
        connection = Connection::Create(fds[0], self, nullptr);
        connection->Start();
        std::string hello;
        ReadFrame(&hello);  // the connection greets first
    }
    ~RawPeer() {
        close(raw_);
        Eventually([&] { return !connection->IsOpen(); });
    }

    void SendBytes(const std::string& bytes) {
        com::remote::SendAll(raw_, bytes.data(), bytes.size());
    }
    void SendPayload(const std::string& payload) {
        uint32_t n = static_cast<uint32_t>(payload.size());
        SendBytes(std::string(reinterpret_cast<const char*>(&n), 4) + payload);
    }
    void EndOutput() { shutdown(raw_, SHUT_WR); }
    void Greet() {
        wire::Writer w;
        wire::PutHello(w);
        SendPayload(w.Bytes());
    }
    bool ReadFrame(std::string* payload) {
        uint32_t n = 0;
        if (!com::remote::RecvAll(raw_, &n, 4) || n > wire::kMaxFrame) return false;
        payload->resize(n);
        return com::remote::RecvAll(raw_, payload->data(), n);
    }
    // Sends a call and decodes its reply (references in it come back as raw ids).
    HRESULT Call(uint64_t oid, REFIID iid, wire::Op op,
                 const std::function<void(wire::Writer&)>& body, wire::ObjRef* ref = nullptr) {
        wire::Writer w;
        wire::PutCall(w, ++callId_, oid, iid, op);
        if (body) body(w);
        SendPayload(w.Bytes());
        std::string reply;
        if (!ReadFrame(&reply)) return E_ABORT;
        Recorder recorder;
        wire::Message m;
        if (FAILED(wire::Decode(reply, &recorder, &m)) || m.type != wire::Type::Reply ||
            m.callId != callId_)
            return E_ABORT;
        if (ref) *ref = recorder.last;
        return m.hr;
    }

    std::shared_ptr<Connection> connection;

private:
    // Keeps the ids of references it is handed, without making proxies.
    class Recorder final : public wire::Unmarshaler {
    public:
        HRESULT Unmarshal(const wire::ObjRef& ref, void** ppv) override {
            last = ref;
            static remotetest::Sink* dummy = [] {
                com::Object<remotetest::Sink>* s = nullptr;
                com::Object<remotetest::Sink>::Create(&s);
                return s;
            }();
            dummy->AddRef();
            *ppv = static_cast<IDispatch*>(dummy);
            return S_OK;
        }
        wire::ObjRef last;
    };

    int raw_ = -1;
    uint32_t callId_ = 0;
};

class BadInputTest : public ::testing::Test {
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
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        probes->Release();
        // A healthy connection alongside, to show that it is not disturbed.
        ASSERT_EQ(com::remote::detail::ConnectPair(&goodClient_, &goodServer_), S_OK);
    }
    void TearDown() override {
        goodClient_->Close();
        Eventually([&] { return !goodServer_->IsOpen(); });
        // What the closed connections held goes before the next test registers its class.
        com::remote::RpcPool::Instance().Drain(10000);
        CoRevokeClassObject(cookie_);
    }
    void ExpectHealthyNeighbour() {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(goodClient_->GetClassObject(CLSID_RemoteProbe, IID_IClassFactory, factory.PutVoid()),
                  S_OK);
        ComPtr<IRemoteProbe> probe;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IRemoteProbe, probe.PutVoid()), S_OK);
        ULONG pid = 0;
        EXPECT_EQ(probe->Pid(&pid), S_OK);
    }

    DWORD cookie_ = 0;
    std::shared_ptr<Connection> goodClient_, goodServer_;
};

std::string Frame(uint32_t length, const std::string& bytes) {
    return std::string(reinterpret_cast<const char*>(&length), 4) + bytes;
}

std::string CallHead(wire::Op op, uint64_t oid = 0) {
    wire::Writer w;
    wire::PutCall(w, 1, oid, IID_NULL, op);
    return w.Bytes();
}

TEST_F(BadInputTest, TruncatedOversizedOrMalformedMessagesCloseThatConnectionOnly) {
    wire::Writer hello;
    wire::PutHello(hello);
    wire::Writer badUtf8;
    wire::PutCall(badUtf8, 1, 0, IID_NULL, wire::Op::GetIDsOfNames);
    badUtf8.U32(1);
    badUtf8.U32(2);
    badUtf8.U8(0xC0);  // an overlong form
    badUtf8.U8(0x80);
    badUtf8.U32(0);
    wire::Writer deepArray;  // an array nested deeper than the codec allows
    wire::PutCall(deepArray, 1, 0, IID_NULL, wire::Op::Invoke);
    deepArray.I32(1);
    deepArray.U32(0);
    deepArray.U16(DISPATCH_METHOD);
    deepArray.U32(1);
    deepArray.U8(0);
    for (int i = 0; i < wire::kMaxDepth + 2; ++i) {
        deepArray.U16(VT_ARRAY | VT_VARIANT);
        deepArray.U8(1);
        deepArray.U16(1);
        deepArray.U32(1);
        deepArray.I32(0);
    }
    wire::Writer hugeCount;  // an element count the payload cannot hold
    wire::PutCall(hugeCount, 1, 0, IID_NULL, wire::Op::Invoke);
    hugeCount.I32(1);
    hugeCount.U32(0);
    hugeCount.U16(DISPATCH_METHOD);
    hugeCount.U32(1);
    hugeCount.U8(0);
    hugeCount.U16(VT_ARRAY | VT_I4);
    hugeCount.U8(1);
    hugeCount.U16(2);
    hugeCount.U32(0x10000);
    hugeCount.I32(0);
    hugeCount.U32(0x10000);
    hugeCount.I32(0);
    wire::Writer replyForNobody;
    wire::PutReply(replyForNobody, 77, wire::Op::Invoke, S_OK, false);

    struct Case {
        const char* what;
        bool greet;
        std::string bytes;
        bool endAfter = false;  // the peer ends its side after the bytes
    };
    const Case cases[] = {
        {"a frame cut short by the peer's end", true, Frame(100, std::string(10, 'x')), true},
        {"a length beyond the limit", true, Frame(wire::kMaxFrame + 1, "")},
        {"an empty frame", true, Frame(0, "")},
        {"a call before the greeting", false,
         Frame(static_cast<uint32_t>(CallHead(wire::Op::IsWindow).size()),
               CallHead(wire::Op::IsWindow))},
        {"a second greeting", true, Frame(static_cast<uint32_t>(hello.Size()), hello.Bytes())},
        {"an unknown message type", true, Frame(3, "\x63\x01\x02")},
        {"an unknown op", true,
         [] {
             wire::Writer w;
             w.U8(2);
             w.U32(1);
             w.U64(0);
             w.Guid(IID_NULL);
             w.U16(999);
             return Frame(static_cast<uint32_t>(w.Size()), w.Bytes());
         }()},
        {"a call whose body ends early", true,
         Frame(static_cast<uint32_t>(CallHead(wire::Op::IsWindow).size()),
               CallHead(wire::Op::IsWindow))},
        {"text that is not UTF-8", true, Frame(static_cast<uint32_t>(badUtf8.Size()), badUtf8.Bytes())},
        {"arrays nested too deep", true,
         Frame(static_cast<uint32_t>(deepArray.Size()), deepArray.Bytes())},
        {"more elements than bytes", true,
         Frame(static_cast<uint32_t>(hugeCount.Size()), hugeCount.Bytes())},
        {"a reply to no call", true,
         Frame(static_cast<uint32_t>(replyForNobody.Size()), replyForNobody.Bytes())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer;
        if (c.greet) peer.Greet();
        peer.SendBytes(c.bytes);
        if (c.endAfter) peer.EndOutput();
        EXPECT_TRUE(Eventually([&] { return !peer.connection->IsOpen(); }));
    }
    ExpectHealthyNeighbour();
}

TEST_F(BadInputTest, UnknownObjectIdsAreAnsweredNotFatal) {
    RawPeer peer;
    peer.Greet();
    // A call on an object the connection never exported.
    EXPECT_EQ(peer.Call(777, IID_IDispatch, wire::Op::GetTypeInfoCount, nullptr), RPC_E_INVALID_OBJECT);
    EXPECT_EQ(peer.Call(777, IID_IUnknown, wire::Op::QueryInterface,
                        [](wire::Writer& w) { w.Guid(IID_IDispatch); }),
              RPC_E_INVALID_OBJECT);
    // A process op addressed to an object.
    EXPECT_EQ(peer.Call(5, IID_NULL, wire::Op::IsWindow,
                        [](wire::Writer& w) {
                            w.U64(0);
                            w.U32(0);
                            w.U64(0);
                            w.I64(0);
                            w.U32(0);
                            w.U32(0);
                        }),
              RPC_E_INVALID_OBJECT);
    // A class nobody registered.
    EXPECT_EQ(peer.Call(0, IID_NULL, wire::Op::GetClassObject,
                        [](wire::Writer& w) {
                            w.Guid(com::MakeGuid("11111111-2222-3333-4444-555555555555"));
                            w.Guid(IID_IClassFactory);
                        }),
              REGDB_E_CLASSNOTREG);
    // A real object, then an argument that names an object of ours that does not exist.
    wire::ObjRef factory, probe;
    ASSERT_EQ(peer.Call(
                  0, IID_NULL, wire::Op::GetClassObject,
                  [](wire::Writer& w) {
                      w.Guid(CLSID_RemoteProbe);
                      w.Guid(IID_IClassFactory);
                  },
                  &factory),
              S_OK);
    ASSERT_EQ(factory.kind, wire::RefKind::Sender);
    ASSERT_EQ(peer.Call(
                  factory.oid, IID_IClassFactory, wire::Op::CreateInstance,
                  [](wire::Writer& w) { w.Guid(IID_IRemoteProbe); }, &probe),
              S_OK);
    EXPECT_EQ(peer.Call(probe.oid, IID_IRemoteProbe, wire::Op::Invoke,
                        [](wire::Writer& w) {
                            w.I32(1);  // Echo(VARIANT)
                            w.U32(0);
                            w.U16(DISPATCH_METHOD);
                            w.U32(1);
                            w.U8(0);
                            w.U16(VT_DISPATCH);
                            w.Ref(wire::ObjRef{wire::RefKind::Receiver, 424242, IID_IDispatch});
                            w.U32(0);
                            w.U8(1);
                        }),
              RPC_E_INVALID_OBJECT);
    // An interface of the object the peer was never given, and an op it has no interface for.
    EXPECT_EQ(peer.Call(probe.oid, IID_IConnectionPoint, wire::Op::Unadvise,
                        [](wire::Writer& w) { w.U32(1); }),
              E_NOINTERFACE);
    EXPECT_EQ(peer.Call(probe.oid, IID_IRemoteProbe, wire::Op::CreateInstance,
                        [](wire::Writer& w) { w.Guid(IID_IUnknown); }),
              E_NOINTERFACE);
    // An answer that names an object of ours that does not exist.
    HRESULT answered = S_OK;
    ComPtr<IUnknown> got;
    std::thread asking([&] {
        answered = peer.connection->GetClassObject(CLSID_RemoteProbe, IID_IClassFactory, got.PutVoid());
    });
    std::string frame;
    ASSERT_TRUE(peer.ReadFrame(&frame));
    wire::Message call;
    ASSERT_EQ(wire::Decode(frame, nullptr, &call), S_OK);
    wire::Writer answer;
    wire::PutReply(answer, call.callId, wire::Op::GetClassObject, S_OK, true);
    answer.Ref(wire::ObjRef{wire::RefKind::Receiver, 31337, IID_IClassFactory});
    peer.SendPayload(answer.Bytes());
    asking.join();
    EXPECT_EQ(answered, RPC_E_INVALID_OBJECT);
    EXPECT_FALSE(got);
    EXPECT_TRUE(peer.connection->IsOpen());
    EXPECT_EQ(peer.connection->ExportedObjects(), 2u);
    // Releasing more than it holds, or what it never had, is ignored; its real release counts.
    wire::Writer release;
    wire::PutRelease(release, 999, 5);
    peer.SendPayload(release.Bytes());
    wire::Writer all;
    wire::PutRelease(all, probe.oid, 100);
    peer.SendPayload(all.Bytes());
    EXPECT_TRUE(Eventually([&] { return peer.connection->ExportedObjects() == 1; }));
    EXPECT_TRUE(peer.connection->IsOpen());
    ExpectHealthyNeighbour();
}

}  // namespace
