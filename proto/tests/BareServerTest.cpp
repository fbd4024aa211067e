// The generated service bases on a real gRPC server on a loopback port that
// the system picks, called by generated stubs and by raw calls: method paths,
// kinds, the UNIMPLEMENTED default, and what gRPC and protobuf refuse before
// a handler runs.

#include "RpcTables.h"
#include "proto/KdGrpc.grpc.pb.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using grpc::experimental::ServerRpcInfo;
using uls_proto_test::Kind;

// Registered methods seen by the server, by path, as the library matched them.
class CallLog
{
public:
    // The server calls this from its own threads while the test thread reads, hence the lock
    // around each access.
    void Add(const std::string& path, ServerRpcInfo::Type type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(path, type);
    }
    // Returns a copy, so the caller can walk through it without holding the lock while further
    // calls arrive.
    std::vector<std::pair<std::string, ServerRpcInfo::Type>> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, ServerRpcInfo::Type>> calls_;
};

// Has the library call it for each incoming RPC and notes the path and kind before any handler
// runs. The log is shared with LoopbackServer, so it stays alive as long as either of them needs
// it.
class RecordingFactory : public grpc::experimental::ServerInterceptorFactoryInterface
{
public:
    explicit RecordingFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(ServerRpcInfo* info) override
    {
        // The method name may be null, and a std::string must not be built from a null pointer.
        log_->Add(info->method() ? info->method() : "", info->type());
        return nullptr; // observe only
    }

private:
    std::shared_ptr<CallLog> log_;
};

// Runs one service on a free loopback port and offers a channel to it. The service is only
// borrowed and must outlive this object, which is why the tests declare it first. If the server
// doesn't start, the channel stays null, so check Started before making a call.
class LoopbackServer
{
public:
    explicit LoopbackServer(grpc::Service* service) : log_(std::make_shared<CallLog>())
    {
        grpc::ServerBuilder builder;
        // Port 0 lets the system choose. The builder keeps the address of port_ and fills in the
        // real number in BuildAndStart, so the port can't be read any earlier.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        builder.RegisterService(service);
        std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> factories;
        factories.push_back(std::make_unique<RecordingFactory>(log_));
        // Interceptor creators are part of the builder's setup and have to be in place before
        // BuildAndStart.
        builder.experimental().SetInterceptorCreators(std::move(factories));
        server_ = builder.BuildAndStart();
        if (server_ && port_ > 0)
            channel_ =
                grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
    }
    ~LoopbackServer()
    {
        // Calls still running get five seconds to finish and are then cancelled, so a stuck call
        // can't block the end of a test for good.
        if (server_)
            server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    }
    bool Started() const { return channel_ != nullptr; }
    const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }
    CallLog& Log() { return *log_; }

private:
    std::shared_ptr<CallLog> log_;
    int port_ = 0;
    std::unique_ptr<grpc::Server> server_;
    std::shared_ptr<grpc::Channel> channel_;
};

// An absolute point in time, so each call needs a fresh one. It turns a hanging call into a failed
// status.
std::chrono::system_clock::time_point Deadline()
{
    return std::chrono::system_clock::now() + std::chrono::seconds(20);
}

// One request message of raw bytes on any path, one reply expected: lets a
// test send bytes that no generated message would produce.
grpc::Status RawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                     const std::string& requestBytes)
{
    // The generic stub takes the path as a string and the message as bytes, so neither the
    // client's generated code nor protobuf checks what is sent. An empty string is a valid message
    // with all fields at their defaults.
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    context.set_deadline(Deadline());
    grpc::Slice slice(requestBytes);
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer reply;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&context, path, grpc::StubOptions(), &request, &reply,
                   [&done](grpc::Status status) { done.set_value(std::move(status)); });
    // The callback runs on a library thread and refers to the locals of this function. Waiting
    // here keeps the context, request and reply alive until the call is over.
    return done.get_future().get();
}

ServerRpcInfo::Type TypeOf(Kind kind)
{
    switch (kind) {
    case Kind::ServerStreaming:
        return ServerRpcInfo::Type::SERVER_STREAMING;
    case Kind::Bidi:
        return ServerRpcInfo::Type::BIDI_STREAMING;
    // Unary leaves the switch for the return below, which also gives the compiler a value on every
    // path.
    case Kind::Unary:
        break;
    }
    return ServerRpcInfo::Type::UNARY;
}

// Calls each table row with an empty message and compares the path and kind that the server
// matched. The status can't prove a registration, because an unknown path is answered with
// UNIMPLEMENTED too; the entry in the log does. The table is taken by reference so that its length
// N comes from the type.
template <size_t N>
void ExpectEveryRpcRegistered(LoopbackServer& server, const std::string& servicePath,
                              const uls_proto_test::RpcRow (&rows)[N])
{
    for (const auto& row : rows) {
        const std::string path = "/" + servicePath + "/" + row.name;
        SCOPED_TRACE(path);
        // Emptied for every row, so that exactly one entry must belong to this call.
        server.Log().Clear();
        // One request and the end of the client's side are enough for streaming methods as well,
        // since only the final status counts here.
        grpc::Status status = RawCall(server.Channel(), path, "");
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        EXPECT_EQ(status.error_message(), "");
        auto calls = server.Log().Calls();
        // A failed ASSERT leaves this helper, so the rows after it are not checked; it also guards
        // the access to the first entry.
        ASSERT_EQ(calls.size(), 1u) << "the server did not match the path to a registered method";
        EXPECT_EQ(calls[0].first, path);
        EXPECT_EQ(calls[0].second, TypeOf(row.kind));
    }
}

TEST(BareZelGrpcServer, RegistersEveryRpcUnderItsPathWithItsKind)
{
    zelGrpc::ZelGrpc::Service service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());
    ExpectEveryRpcRegistered(server, "zelGrpc.ZelGrpc", uls_proto_test::kZelGrpcRpcs);

    // The counterpart: an unknown method gets the same status but must not show up in the log
    // under its path.
    server.Log().Clear();
    EXPECT_EQ(RawCall(server.Channel(), "/zelGrpc.ZelGrpc/NoSuchRpc", "").error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
    for (const auto& call : server.Log().Calls())
        EXPECT_NE(call.first, "/zelGrpc.ZelGrpc/NoSuchRpc");
}

TEST(BareKdGrpcServer, RegistersEveryRpcUnderItsPathWithItsKind)
{
    kdGrpc::KdGrpc::Service service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());
    ExpectEveryRpcRegistered(server, "kdGrpc.KdGrpc", uls_proto_test::kKdGrpcRpcs);
}

// Goes through a unary, a server-streaming and a bidirectional call. Each has its own block
// because a ClientContext serves a single call.
TEST(BareZelGrpcServer, GeneratedStubGetsUnimplementedForEachKindOfRpc)
{
    zelGrpc::ZelGrpc::Service service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());
    auto stub = zelGrpc::ZelGrpc::NewStub(server.Channel());

    {
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        zelGrpc::PingRequest request;
        request.set_pingid(7);
        zelGrpc::PingReply reply;
        grpc::Status status = stub->Ping(&context, request, &reply);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        EXPECT_EQ(status.error_message(), "");
        // The reply keeps its default, as no message arrives with an error status.
        EXPECT_EQ(reply.pongid(), 0u);
    }
    {
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        zelGrpc::DownloadFileRequest request;
        request.set_filename("HOME/a.sdf");
        auto reader = stub->DownloadFile(&context, request);
        zelGrpc::DownloadFileReply reply;
        // On a stream the error isn't visible in Read, which just returns false; the status comes
        // from Finish.
        EXPECT_FALSE(reader->Read(&reply));
        EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
    }
    {
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        auto stream = stub->ProgramFlash(&context);
        zelGrpc::ProgramFlashRequest chunk;
        chunk.set_data(std::string(600, '\x5a'));
        // The result is ignored on purpose: the server may have ended the call before the chunk
        // goes out, and both outcomes are fine.
        stream->Write(chunk); // may already see the server's end
        stream->WritesDone();
        zelGrpc::ProgramFlashReply reply;
        EXPECT_FALSE(stream->Read(&reply));
        EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
    }
}

// The RPCs that no port of the server serves, called as the generated stub
// calls them: each must reach the server on its own path and be refused.
TEST(BareZelGrpcServer, UnservedRpcsAnswerUnimplementedOnTheirPaths)
{
    using Stub = zelGrpc::ZelGrpc::Stub;
    using Call = std::function<grpc::Status(Stub&, grpc::ClientContext*)>;
    // Each entry wraps one generated stub method, so calls with different request and reply types
    // fit one signature. The key has to be the RPC name as it appears in the table, because the
    // path is built from it.
    const std::map<std::string, Call> calls = {
        {"UsbProbeEvent",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::UsbProbeEventRequest q;
             q.set_attached(true);
             zelGrpc::Empty r;
             return s.UsbProbeEvent(c, q, &r);
         }},
        {"SendIrq",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::SendIrqRequest q;
             zelGrpc::SendIrqReply r;
             return s.SendIrq(c, q, &r);
         }},
        {"HwUnitMsg",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::HwUnitMsgRequest q;
             zelGrpc::HwUnitMsgReply r;
             return s.HwUnitMsg(c, q, &r);
         }},
        {"IpLinkState",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::IpLinkStateRequest q;
             zelGrpc::IpLinkStateReply r;
             return s.IpLinkState(c, q, &r);
         }},
        {"IpInfo",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::IpInfoRequest q;
             zelGrpc::IpInfoReply r;
             return s.IpInfo(c, q, &r);
         }},
        {"SystemInfo",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::SystemInfoRequest q;
             zelGrpc::SystemInfoReply r;
             return s.SystemInfo(c, q, &r);
         }},
        {"LogicalUnitCount",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::LogicalUnitCountRequest q;
             zelGrpc::LogicalUnitCountReply r;
             return s.LogicalUnitCount(c, q, &r);
         }},
        {"LogicalUnitInfo",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::LogicalUnitInfoRequest q;
             zelGrpc::LogicalUnitInfoReply r;
             return s.LogicalUnitInfo(c, q, &r);
         }},
        {"LogicalUnitAdd",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::LogicalUnitAddRequest q;
             zelGrpc::LogicalUnitAddReply r;
             return s.LogicalUnitAdd(c, q, &r);
         }},
        {"LogicalUnitRemove",
         [](Stub& s, grpc::ClientContext* c) {
             zelGrpc::LogicalUnitRemoveRequest q;
             zelGrpc::LogicalUnitRemoveReply r;
             return s.LogicalUnitRemove(c, q, &r);
         }},
    };

    zelGrpc::ZelGrpc::Service service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());
    auto stub = zelGrpc::ZelGrpc::NewStub(server.Channel());
    // Equal sizes, together with the lookup of each name below, catch an RPC that was added to
    // only one of the two lists.
    ASSERT_EQ(calls.size(), std::size(uls_proto_test::kUnservedZelGrpcRpcs));
    for (const char* name : uls_proto_test::kUnservedZelGrpcRpcs) {
        SCOPED_TRACE(name);
        auto it = calls.find(name);
        ASSERT_NE(it, calls.end());
        server.Log().Clear();
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        // The stub supplies the path itself, so the comparison below checks the generated client
        // against the generated server.
        grpc::Status status = it->second(*stub, &context);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        EXPECT_EQ(status.error_message(), "");
        auto seen = server.Log().Calls();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, std::string("/zelGrpc.ZelGrpc/") + name);
    }
}

// Handlers that only count what reaches them.
class CountingService : public zelGrpc::ZelGrpc::Service
{
public:
    std::atomic<int> fileExists{0}, connectUser{0}, sessionUpdate{0}, fileWrite{0};
    std::mutex mutex;
    std::string lastPassword;
    size_t lastWriteSize = 0;

    grpc::Status FileExists(grpc::ServerContext*, const zelGrpc::FileExistsRequest*,
                            zelGrpc::FileExistsReply* reply) override
    {
        ++fileExists;
        reply->set_success(true);
        return grpc::Status::OK;
    }
    grpc::Status ConnectUser(grpc::ServerContext*, const zelGrpc::ConnectUserRequest* request,
                             zelGrpc::ConnectUserReply*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastPassword = request->password();
        ++connectUser;
        return grpc::Status::OK;
    }
    grpc::Status SessionUpdate(grpc::ServerContext*, const zelGrpc::SessionUpdateRequest*,
                               zelGrpc::SessionUpdateReply*) override
    {
        ++sessionUpdate;
        return grpc::Status::OK;
    }
    grpc::Status FileWrite(grpc::ServerContext*, const zelGrpc::FileWriteRequest* request,
                           zelGrpc::FileWriteReply* reply) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the size alone; with almost 4 MiB of payload a copy would serve no purpose.
        lastWriteSize = request->data().size();
        ++fileWrite;
        reply->set_success(true);
        return grpc::Status::OK;
    }
};

// Sends hand-made protobuf bytes, because the text fields are checked when the server parses the
// message. A request that fails there ends with INTERNAL, and the handler's counter must not move.
TEST(ZelGrpcServerParsing, InvalidUtf8InAStringFieldNeverReachesTheHandler)
{
    CountingService service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());

    struct Row
    {
        const char* what;
        const char* rpc;
        // Filled from a C string, so a row's bytes must not contain a zero byte; the text would
        // end there.
        std::string bytes;
        grpc::StatusCode expected;
        std::atomic<int>* handlerCalls;
    };
    // 0x0a is field 1 and 0x12 field 2, both length-delimited, each followed by the length. The
    // first literal is split after the length because a hex escape takes every hex digit that
    // follows, and "abc" would be read as part of it. In the nested row, 12 04 opens a four-byte
    // message that holds 12 02 ff fe. The bytes ff fe are never valid UTF-8; the password still
    // passes, so that field isn't checked as text.
    const Row rows[] = {
        {"valid file name", "FileExists",
         "\x0a\x03"
         "abc",
         grpc::StatusCode::OK, &service.fileExists},
        {"file name", "FileExists", "\x0a\x02\xff\xfe", grpc::StatusCode::INTERNAL, &service.fileExists},
        {"user name", "ConnectUser", "\x0a\x02\xff\xfe", grpc::StatusCode::INTERNAL, &service.connectUser},
        {"password", "ConnectUser", "\x12\x02\xff\xfe", grpc::StatusCode::OK, &service.connectUser},
        {"allowed user of a nested message", "SessionUpdate", "\x12\x04\x12\x02\xff\xfe",
         grpc::StatusCode::INTERNAL, &service.sessionUpdate},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Two rows share a counter with another row, so the difference counts and not the total.
        const int before = *row.handlerCalls;
        grpc::Status status =
            RawCall(server.Channel(), std::string("/zelGrpc.ZelGrpc/") + row.rpc, row.bytes);
        EXPECT_EQ(status.error_code(), row.expected) << status.error_message();
        EXPECT_EQ(*row.handlerCalls - before, row.expected == grpc::StatusCode::OK ? 1 : 0);
    }
    std::lock_guard<std::mutex> lock(service.mutex);
    // The only ConnectUser request that got through is the password row, and its bytes arrive
    // unchanged.
    EXPECT_EQ(service.lastPassword, "\xff\xfe");
}

// Pins gRPC's default limit for received messages on both sides of the border: exactly 4 MiB
// passes and one byte more is refused.
TEST(ZelGrpcServerLimits, RequestsAboveFourMiBAreRefusedWithResourceExhausted)
{
    constexpr size_t kLimit = 4194304;
    CountingService service;
    LoopbackServer server(&service);
    ASSERT_TRUE(server.Started());
    auto stub = zelGrpc::ZelGrpc::NewStub(server.Channel());

    // Tag (1 byte) and a 4-byte length prefix precede the data.
    zelGrpc::FileWriteRequest request;
    // 4194299 bytes of data lie between 2^21 and 2^28, so the length needs four bytes: 1 + 4 +
    // 4194299 = 4194304.
    request.set_data(std::string(kLimit - 5, 'x'));
    ASSERT_EQ(request.ByteSizeLong(), kLimit);
    {
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        zelGrpc::FileWriteReply reply;
        grpc::Status status = stub->FileWrite(&context, request, &reply);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::OK) << status.error_message();
        EXPECT_TRUE(reply.success());
    }
    EXPECT_EQ(service.fileWrite, 1);

    // One more byte leaves the length prefix at four bytes, so the whole message grows by exactly
    // one.
    request.mutable_data()->push_back('x');
    ASSERT_EQ(request.ByteSizeLong(), kLimit + 1);
    {
        grpc::ClientContext context;
        context.set_deadline(Deadline());
        zelGrpc::FileWriteReply reply;
        grpc::Status status = stub->FileWrite(&context, request, &reply);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
        EXPECT_FALSE(reply.success());
    }
    // Still 1: the server refused the message by its size, and the handler never saw it.
    EXPECT_EQ(service.fileWrite, 1);
    std::lock_guard<std::mutex> lock(service.mutex);
    // The recorded size is that of the first request, which confirms the same from the payload's
    // side.
    EXPECT_EQ(service.lastWriteSize, kLimit - 5);
}

} // namespace
