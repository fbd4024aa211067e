// Ping round trips through the real server's management port against a bare gRPC server of
// the same generated service, both in this process, the clients on threads of their own, all
// on loopback. The bare server answers Ping as the management service does (the id copied)
// and is built as the server builds its own: "[::]:port", insecure credentials, gRPC's
// default thread and size limits. Each client has its own channel and connection and calls
// one Ping after the other. The two servers take turns, each round in the other order.
//
// Target: the server's p50 at most 1.3 times the bare server's, with 1 client and with 64.

#include "bench/BenchSupport.h"
#include "bench/InProcessServer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kTarget = 1.3;

class BarePing final : public zelGrpc::ZelGrpc::Service
{
public:
    grpc::Status Ping(grpc::ServerContext*, const zelGrpc::PingRequest* request,
                      zelGrpc::PingReply* reply) override
    {
        reply->set_pongid(request->pingid());
        return grpc::Status::OK;
    }
};

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double callsPerSecond = 0;
    uint64_t failed = 0;
    uint64_t calls = 0; // that succeeded: the figures are theirs
};

// clients threads, each with its own connection, calling Ping for the given time after a
// warm-up that opens the connections.
Figures RunClients(int port, int clients, double seconds)
{
    std::vector<std::unique_ptr<zelGrpc::ZelGrpc::Stub>> stubs;
    for (int i = 0; i < clients; ++i)
        stubs.push_back(zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(port)));
    std::vector<bench::Latencies> latencies(static_cast<size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<uint64_t> failed{0};
    double stopAt = 0; // written before go
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            zelGrpc::ZelGrpc::Stub& stub = *stubs[size_t(i)];
            auto call = [&](uint32_t id) {
                grpc::ClientContext context;
                context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
                zelGrpc::PingRequest request;
                request.set_pingid(id);
                zelGrpc::PingReply reply;
                return stub.Ping(&context, request, &reply).ok() && reply.pongid() == id;
            };
            for (uint32_t k = 0; k < 200; ++k)
                call(k);
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            uint32_t id = uint32_t(i) << 20;
            latencies[size_t(i)].ns.reserve(1 << 16);
            while (bench::NowNs() < stopAt) {
                const double start = bench::NowNs();
                if (call(++id))
                    latencies[size_t(i)].Add(bench::NowNs() - start);
                else
                    ++failed;
            }
        });
    }
    while (ready.load() < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double begin = bench::NowNs();
    stopAt = begin + seconds * 1e9;
    go = true;
    for (std::thread& t : threads)
        t.join();
    const double elapsed = bench::NowNs() - begin;
    bench::Latencies all;
    for (const bench::Latencies& l : latencies)
        all.Merge(l);
    Figures f;
    f.callsPerSecond = double(all.ns.size()) / (elapsed / 1e9);
    f.p50 = all.Quantile(0.50);
    f.p99 = all.Quantile(0.99);
    f.failed = failed;
    f.calls = all.ns.size();
    return f;
}

void Usage(FILE* to)
{
    std::fprintf(to,
                 "Usage: ping_bench [--seconds S] [--rounds N]\n"
                 "  Ping round trips with 1 and with 64 clients, S seconds per server and case (default 2),\n"
                 "  N rounds (default 3): the server's management port in this process against a bare\n"
                 "  gRPC server of the same service in this process.\n");
}

} // namespace

int main(int argc, char** argv)
{
    const char* const name = "ping_bench";
    double seconds = 2;
    int rounds = 3;
    if (const int rc = bench::ReadOptions(
            argc, argv, name, {bench::Seconds("--seconds", seconds), bench::Count("--rounds", rounds)},
            Usage);
        rc >= 0)
        return rc;
    rounds = std::max(1, rounds);

    bench::InProcessServer server;
    QCoreApplication app(argc, argv);
    if (!server.Start())
        return 1;

    BarePing bare;
    grpc::ServerBuilder builder;
    int barePort = 0;
    builder.AddListeningPort("[::]:0", grpc::InsecureServerCredentials(), &barePort);
    builder.RegisterService(&bare);
    std::unique_ptr<grpc::Server> bareServer = builder.BuildAndStart();
    if (!bareServer || barePort == 0) {
        std::fprintf(bench::Out(), "the bare server did not start\n");
        return 1;
    }

    // A failed call is no round trip: a run with one has figures that were not all measured.
    uint64_t failedCalls = 0;
    bool noCalls = false;
    const int code = bench::RunBeside(app, [&] {
        FILE* out = bench::Out();
        std::fprintf(out, "Ping round trips, %g s per server and case, %d rounds; %ld CPUs\n", seconds,
                     rounds, sysconf(_SC_NPROCESSORS_ONLN));
        for (int clients : {1, 64}) {
            std::vector<double> ratios50, ratios99;
            for (int round = 0; round < rounds; ++round) {
                bench::CpuMeter meter;
                Figures ofBare, ofServer;
                if (round % 2 == 0) {
                    ofBare = RunClients(barePort, clients, seconds);
                    ofServer = RunClients(5000, clients, seconds);
                } else {
                    ofServer = RunClients(5000, clients, seconds);
                    ofBare = RunClients(barePort, clients, seconds);
                }
                failedCalls += ofBare.failed + ofServer.failed;
                noCalls = noCalls || ofBare.calls == 0 || ofServer.calls == 0;
                ratios50.push_back(ofServer.p50 / ofBare.p50);
                ratios99.push_back(ofServer.p99 / ofBare.p99);
                std::fprintf(out,
                             "%2d client%s round %d: bare p50 %.1f us p99 %.1f us (%.0f calls/s); server p50 "
                             "%.1f us p99 %.1f us (%.0f calls/s); server/bare p50 %.2f p99 %.2f; failed "
                             "%llu/%llu; stolen CPU %.2f s\n",
                             clients, clients == 1 ? " " : "s", round + 1, ofBare.p50 / 1e3, ofBare.p99 / 1e3,
                             ofBare.callsPerSecond, ofServer.p50 / 1e3, ofServer.p99 / 1e3,
                             ofServer.callsPerSecond, ratios50.back(), ratios99.back(),
                             (unsigned long long)ofBare.failed, (unsigned long long)ofServer.failed,
                             meter.Stolen());
                std::fflush(out);
            }
            const bench::Spread r50 = bench::SpreadOf(ratios50);
            const bench::Spread r99 = bench::SpreadOf(ratios99);
            std::fprintf(out,
                         "%2d client%s: server/bare p50 median %.2f (%.2f to %.2f), p99 median %.2f (%.2f to "
                         "%.2f); target p50 at most %.1f: %s\n",
                         clients, clients == 1 ? " " : "s", r50.median, r50.min, r50.max, r99.median, r99.min,
                         r99.max, kTarget, r50.median <= kTarget ? "met" : "missed");
        }
        return 0;
    });
    bareServer->Shutdown();
    server.Stop();
    if (code == 0 && (failedCalls > 0 || noCalls)) {
        std::fprintf(bench::Out(), "not every figure above was measured: %llu calls failed%s\n",
                     (unsigned long long)failedCalls, noCalls ? ", and a case in which none succeeded" : "");
        return 1;
    }
    return code;
}
