#include "services/internal/KsGrpcServer.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::system_clock;

// A service whose download stream is held open until the server cancels it, as a client that
// keeps a stream open and reads nothing holds a call; Ping answers at once.
class HoldingService : public zelGrpc::ZelGrpc::Service
{
public:
    grpc::Status DownloadFile(grpc::ServerContext* context, const zelGrpc::DownloadFileRequest*,
                              grpc::ServerWriter<zelGrpc::DownloadFileReply>*) override
    {
        held = true;
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!context->IsCancelled() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelled = context->IsCancelled();
        return grpc::Status::CANCELLED;
    }

    grpc::Status Ping(grpc::ServerContext*, const zelGrpc::PingRequest* request,
                      zelGrpc::PingReply* reply) override
    {
        reply->set_pongid(request->pingid());
        return grpc::Status::OK;
    }

    std::atomic<bool> held{false};
    std::atomic<bool> cancelled{false};
};

std::unique_ptr<zelGrpc::ZelGrpc::Stub> StubOn(int port)
{
    return zelGrpc::ZelGrpc::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
}

bool Pings(int port)
{
    grpc::ClientContext context;
    context.set_deadline(Clock::now() + std::chrono::milliseconds(500));
    zelGrpc::PingRequest ping;
    ping.set_pingid(7);
    zelGrpc::PingReply pong;
    return StubOn(port)->Ping(&context, ping, &pong).ok() && pong.pongid() == 7;
}

} // namespace

// Servers stopped together all stop taking calls at once and share one grace time: while the
// first one's held call waits out the grace, the second takes no new call already, and both
// held calls are cancelled by the one stop.
TEST(KsGrpcServer, ServersStoppedTogetherShareOneGraceTime)
{
    HoldingService services[2];
    std::unique_ptr<KsGrpcServer> servers[2];
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stubs[2];
    grpc::ClientContext contexts[2];
    std::unique_ptr<grpc::ClientReader<zelGrpc::DownloadFileReply>> readers[2];
    for (int i = 0; i < 2; ++i) {
        servers[i] = std::make_unique<KsGrpcServer>(&services[i], nullptr);
        ASSERT_FALSE(servers[i]->Start().HasError());
        ASSERT_NE(servers[i]->getPort(), 0);
        ASSERT_TRUE(Pings(servers[i]->getPort()));
        stubs[i] = StubOn(servers[i]->getPort());
        contexts[i].set_deadline(Clock::now() + std::chrono::seconds(60));
        readers[i] = stubs[i]->DownloadFile(&contexts[i], zelGrpc::DownloadFileRequest());
        const auto by = Clock::now() + std::chrono::seconds(10);
        while (!services[i].held && Clock::now() < by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(services[i].held);
    }

    std::thread stopper([&] {
        pthread_setname_np(pthread_self(), "TestStopper");
        KsGrpcServer::StopTogether({servers[0].get(), servers[1].get()});
    });
    const int second = servers[1]->getPort();
    bool refused = false;
    const auto by = Clock::now() + std::chrono::milliseconds(KsGrpcServer::kShutdownGraceMs);
    while (!refused && Clock::now() < by)
        refused = !Pings(second);
    const bool firstCancelled = services[0].cancelled;
    stopper.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(firstCancelled) << "the second server served on through the first one's grace";
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(services[i].cancelled) << i;
        EXPECT_FALSE(servers[i]->isRunning()) << i;
        zelGrpc::DownloadFileReply reply;
        EXPECT_FALSE(readers[i]->Read(&reply));
        readers[i]->Finish();
    }
}

// gRPC's locks go without the lock-order bookkeeping of the library's debug builds once a
// server runs: two locks taken in both orders, which that bookkeeping answers by ending the
// process as a possible deadlock, pass.
TEST(KsGrpcServer, ARunningServerLeavesLockOrderBookkeepingOff)
{
    HoldingService service;
    KsGrpcServer server(&service, nullptr);
    ASSERT_FALSE(server.Start().HasError());
    absl::Mutex first;
    absl::Mutex second;
    {
        absl::MutexLock outer(&first);
        absl::MutexLock inner(&second);
    }
    {
        absl::MutexLock outer(&second);
        absl::MutexLock inner(&first);
    }
    EXPECT_TRUE(Pings(server.getPort()));
    server.Stop();
}
