// Latency and throughput of a late-bound call (IDispatch::Invoke with three VARIANT arguments
// and a result) between two processes through the remoting layer, and of a raw Unix-socket
// ping-pong that moves the same bytes per round trip between two processes, in one run.
// The throughput baseline is like for like: the callers share one socket, as they share the
// one connection of the remoting layer (each sends its request and takes one answer).
//
//   bench_remoting [calls] [threads] [rounds]
//   bench_remoting --only remote|raw [calls] [threads]
//   bench_remoting --soak SECONDS [threads]
//
// Each round measures the four figures in turn (remote and raw alternate, so a drift of the
// machine's speed touches both); the ratios are printed per round and as the median and
// minimum over the rounds. --only runs one side's loop, for a profiler or perf stat: the round
// trip with one thread, the throughput with more.
//
// The soak runs for SECONDS: each thread makes calls and passes an object of its own to the
// server, which keeps it until the next one arrives (references and proxies come and go).
// Every 10 s it prints the server's resident memory; at the end the growth per minute over
// the second half of the run, which levels off (about 0) when nothing accumulates.
//
// The process starts itself as the local server ("-Embedding") through activation, with a
// registry and runtime folder of its own under /tmp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_dir.h"
#include "platform/com/com.h"
#include "platform/com/remote/endpoint.h"
#include "platform/com/remote/registration.h"
#include "platform/com/remote/remote.h"
#include "platform/com/remote/wire.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"

#define QOR_IDL_FILE "bench/remoting/bench_idl.def"
#include "platform/com/idl_declare.inc"
#define QOR_IDL_FILE "bench/remoting/bench_idl.def"
#include "platform/com/idl_define.inc"
#define QOR_IDL_FILE "bench/remoting/bench_idl.def"
#include "platform/com/remote/idl_proxy.inc"

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = com::remote::wire;

class Bench : public com::ObjectRoot, public com::Dispatch<IBench> {
public:
    using Interfaces = com::InterfaceList<com::Entry<IBench>, com::Entry<IDispatch, IBench>>;
    HRESULT Call(VARIANT a, VARIANT b, VARIANT c, LONG* result) override {
        *result = a.lVal + static_cast<LONG>(SysStringLen(b.bstrVal)) + static_cast<LONG>(c.dblVal);
        return S_OK;
    }
    HRESULT Pid(ULONG* pid) override {
        *pid = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT Keep(IDispatch* object, IDispatch** previous) override {
        std::lock_guard lock(mutex_);
        *previous = kept_.Detach();
        kept_ = object;
        return S_OK;
    }

private:
    std::mutex mutex_;
    com::ComPtr<IDispatch> kept_;  // guarded by mutex_
};

long RssKb(unsigned long pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof(line), f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

int Serve() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::QorRemotingBench();
    if (FAILED(com::remote::Start())) return 4;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    com::SetServerReleasedHook([done] { SetEvent(done); });
    IClassFactory* factory = nullptr;
    com::ClassFactory<Bench>::Create(&factory);
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_Bench, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    WaitForSingleObject(done, 600000);
    CoRevokeClassObject(cookie);
    com::remote::Stop();
    return 0;
}

// The arguments of the call, in rgvarg order.
struct Args {
    com::Variant v[3];
    Args() {
        v[2] = com::Variant::I4(42);
        v[1] = com::Variant::Str(L"a drawing name.dwg");
        v[0] = com::Variant::R8(2.5);
    }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `calls` round trips on each of `threads` threads; returns the total time.
template <class F>
Clock::duration Run(int threads, int calls, F&& call) {
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i)
                if (!call(t)) ++failures;
        });
    for (auto& th : pool) th.join();
    auto took = Clock::now() - start;
    if (failures) std::fprintf(stderr, "%d calls failed\n", failures.load());
    return took;
}

// The bytes of one round trip as the remoting layer frames them.
void FrameSizes(size_t* request, size_t* reply) {
    Args args;
    DISPPARAMS dp{args.v, nullptr, 3, 0};
    wire::Writer w;
    w.U32(0);
    wire::PutCall(w, 1, 2, IID_IBench, wire::Op::Invoke);
    wire::PutInvokeRequest(w, 1, LOCALE_USER_DEFAULT, DISPATCH_METHOD, dp, nullptr, true, nullptr);
    *request = w.Size();
    wire::Writer r;
    r.U32(0);
    wire::PutReply(r, 1, wire::Op::Invoke, S_OK, true);
    com::Variant result = com::Variant::I4(62);
    wire::PutInvokeReply(r, &result, {}, nullptr, 0, nullptr);
    *reply = r.Size();
}

// A child process per thread that answers each request of `request` bytes with `reply` bytes.
struct RawPeers {
    std::vector<int> fds;
    std::vector<pid_t> children;
    RawPeers(int threads, size_t request, size_t reply) {
        for (int t = 0; t < threads; ++t) {
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            pid_t child = fork();
            if (child == 0) {
                close(sv[0]);
                std::vector<char> in(request), out(reply, 'r');
                while (com::remote::RecvAll(sv[1], in.data(), in.size()) &&
                       com::remote::SendAll(sv[1], out.data(), out.size())) {
                }
                _exit(0);
            }
            close(sv[1]);
            fds.push_back(sv[0]);
            children.push_back(child);
        }
    }
    ~RawPeers() {
        for (int fd : fds) close(fd);
        for (pid_t c : children) waitpid(c, nullptr, 0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-Embedding") == 0) return Serve();
    const bool soak = argc > 1 && std::strcmp(argv[1], "--soak") == 0;
    const bool only = argc > 2 && std::strcmp(argv[1], "--only") == 0;
    const std::string side = only ? argv[2] : "";
    if (only && side != "remote" && side != "raw") {
        std::fprintf(stderr, "--only takes remote or raw\n");
        return 2;
    }
    const int first = soak ? 2 : only ? 3 : 1;  // the first number's place
    auto number = [&](int at, int fallback) {
        return argc > first + at ? std::max(1, std::atoi(argv[first + at])) : fallback;
    };
    const int calls = number(0, 20000);
    const int threads = number(1, 4);
    const int rounds = soak || only ? 1 : number(2, 5);

    const std::string dir = qor_bench::MakeBenchDir("qor-bench-");
    if (dir.empty()) return 1;
    setenv("QOR_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    setenv("QOR_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[n > 0 ? n : 0] = 0;

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    proxies::QorRemotingBench();
    com::remote::LocalServerClass cls =
        com::remote::ClassFromCoclass(coclass::Bench(), LIBID_QorRemotingBench, win::FromUtf8(self));
    if (FAILED(com::remote::RegisterLocalServer(cls, true)) || FAILED(com::remote::Start()))
        return 1;
    com::ComPtr<IDispatch> bench;
    HRESULT hr =
        CoCreateInstance(CLSID_Bench, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, bench.PutVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr, "activation failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (soak) {
        com::ComPtr<IBench> typed;
        ULONG server = 0;
        if (FAILED(bench.As(&typed)) || FAILED(typed->Pid(&server))) return 1;
        std::atomic<bool> stop{false};
        std::atomic<long> done{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                Args args;
                while (!stop.load()) {
                    com::ComPtr<IBench> mine;
                    com::CreateInstance<Bench>(nullptr, IID_IBench, mine.PutVoid());
                    com::ComPtr<IDispatch> previous;
                    LONG result = 0;
                    typed->Call(args.v[2], args.v[1], args.v[0], &result);
                    typed->Keep(static_cast<IDispatch*>(mine.Get()), previous.Put());
                    ++done;
                }
            });
        std::vector<long> samples;
        for (int s = 0; s <= calls; s += 10) {
            long kb = RssKb(server);
            samples.push_back(kb);
            std::printf("%5d s  server RSS %8ld kB  calls %ld\n", s, kb, done.load());
            std::fflush(stdout);
            if (s + 10 <= calls) std::this_thread::sleep_for(std::chrono::seconds(10));
        }
        stop = true;
        for (auto& th : pool) th.join();
        size_t half = samples.size() / 2;
        double minutes = (samples.size() - 1 - half) * 10 / 60.0;
        if (minutes > 0)
            std::printf("growth over the second half: %.1f kB/min (goal: levels off, about 0)\n",
                        (samples.back() - samples[half]) / minutes);
        typed.Reset();
        bench.Reset();
        com::remote::Stop();
        std::system(("rm -rf " + dir).c_str());
        return 0;
    }
    auto invoke = [&](int) {
        Args args;
        DISPPARAMS dp{args.v, nullptr, 3, 0};
        com::Variant result;
        return bench->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result,
                             nullptr, nullptr) == S_OK &&
               result.lVal == 62;
    };
    size_t request = 0, reply = 0;
    FrameSizes(&request, &reply);
    RawPeers raw(1, request, reply);
    std::mutex sendMutex, recvMutex;
    auto ping = [&](int) {
        std::vector<char> out(request, 'q'), in(reply);
        {
            std::lock_guard lock(sendMutex);
            if (!com::remote::SendAll(raw.fds[0], out.data(), out.size())) return false;
        }
        std::lock_guard lock(recvMutex);
        return com::remote::RecvAll(raw.fds[0], in.data(), in.size());
    };

    Run(1, calls / 10, invoke);  // warm up
    Run(1, calls / 10, ping);
    if (only) {
        auto measure = [&](auto& call) {
            if (threads == 1) {
                double latency = Seconds(Run(1, calls, call)) / calls;
                std::printf("%s: latency %.2f us\n", side.c_str(), latency * 1e6);
                return;
            }
            double rate = threads * calls / Seconds(Run(threads, calls, call));
            std::printf("%s: throughput %.0f /s with %d threads\n", side.c_str(), rate, threads);
        };
        if (side == "remote")
            measure(invoke);
        else
            measure(ping);
    } else {
        std::printf("round trip: %zu bytes there, %zu back; %d calls, %d threads, one connection, %d rounds\n",
                    request, reply, calls, threads, rounds);
        std::vector<double> latencyRatios, rateRatios;
        for (int r = 0; r < rounds; ++r) {
            double remoteLatency = Seconds(Run(1, calls, invoke)) / calls;
            double rawLatency = Seconds(Run(1, calls, ping)) / calls;
            double remoteRate = threads * calls / Seconds(Run(threads, calls, invoke));
            double rawRate = threads * calls / Seconds(Run(threads, calls, ping));
            latencyRatios.push_back(remoteLatency / rawLatency);
            rateRatios.push_back(rawRate / remoteRate);
            std::printf(
                "round %d  latency IDispatch %7.2f us, raw %7.2f us (%.2f)   throughput IDispatch %7.0f /s, "
                "raw %7.0f /s (%.2f)\n",
                r + 1, remoteLatency * 1e6, rawLatency * 1e6, latencyRatios.back(), remoteRate,
                rawRate, rateRatios.back());
        }
        auto report = [](const char* name, std::vector<double> ratios) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("%s: ratio %.2f (goal <= 1.5); min %.2f, max %.2f over %zu rounds\n", name,
                        ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
        };
        report("remoting round trip / raw socket ping-pong (median)", latencyRatios);
        char name[128];
        std::snprintf(name, sizeof(name), "remoting throughput, %d callers / raw socket (median)",
                      threads);
        report(name, rateRatios);
    }
    bench.Reset();
    com::remote::Stop();
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
