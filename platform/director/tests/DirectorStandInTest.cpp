#include "platform/director/DirectorStandIn.h"

#include "proto/KdGrpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

std::unique_ptr<kdGrpc::KdGrpc::Stub> StubOf(const DirectorStandIn& director)
{
    return kdGrpc::KdGrpc::NewStub(
        grpc::CreateChannel(director.Endpoint(), grpc::InsecureChannelCredentials()));
}

TEST(DirectorStandInTest, PingEchoesOrNotAndOtherCallsAreUnimplemented)
{
    DirectorStandIn director;
    ASSERT_TRUE(director.Start());
    EXPECT_GT(director.Port(), 0);
    auto stub = StubOf(director);
    kdGrpc::PingRequest request;
    request.set_pingid(77);
    kdGrpc::PingReply reply;
    {
        // A ClientContext serves a single call, so each call gets a new one.
        grpc::ClientContext context;
        ASSERT_TRUE(stub->Ping(&context, request, &reply).ok());
        EXPECT_EQ(reply.pongid(), 77u);
    }
    director.SetPingMode(DirectorStandIn::PingMode::WrongId);
    {
        grpc::ClientContext context;
        ASSERT_TRUE(stub->Ping(&context, request, &reply).ok());
        EXPECT_NE(reply.pongid(), 77u);
    }
    // Both entries are 77: the record holds what was sent, not the altered answer.
    EXPECT_EQ(director.PingIds(), (std::vector<uint32_t>{77, 77}));
    grpc::ClientContext context;
    kdGrpc::GetIpReply ip;
    EXPECT_EQ(stub->GetIp(&context, kdGrpc::GetIpRequest(), &ip).error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
}

TEST(DirectorStandInTest, AStreamThatNeverFinishesEndsWhenTheStandInStops)
{
    DirectorStandIn director;
    ASSERT_TRUE(director.Start());
    DirectorStandIn::RestartScript script;
    script.replies = {{"Rebooting", 0, false, false, 0}};
    script.neverFinish = true;
    director.SetRestartScript(script);
    auto stub = StubOf(director);

    grpc::ClientContext context;
    // A limit that keeps the test from hanging if Stop fails to end the stream.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    auto reader = stub->Restart(&context, kdGrpc::RestartRequest());
    kdGrpc::RestartReply reply;
    // Reading the scripted reply first proves that the handler is running before the stop.
    ASSERT_TRUE(reader->Read(&reply));
    EXPECT_EQ(reply.message(), "Rebooting");
    const auto before = std::chrono::steady_clock::now();
    // Stop runs on a second thread so that this one can be waiting in Read when the stream ends.
    std::thread stopper([&] { director.Stop(); });
    EXPECT_FALSE(reader->Read(&reply));
    EXPECT_FALSE(reader->Finish().ok());
    stopper.join();
    // Five seconds is well below the 20-second deadline, so passing means that the stop ended the
    // stream and not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(director.RestartRequests().size(), 1u);
}

} // namespace
