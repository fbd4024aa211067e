#pragma once

#include "proto/KdGrpc.pb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/support/status_code_enum.h>

namespace grpc {
class Server;
}

// Stand-in for the box's director service: a kdGrpc server on 127.0.0.1 that answers Ping,
// plays a scripted Restart stream and records what it was sent. GetIp, SetIp and SystemUpdate
// answer UNIMPLEMENTED. The server runs on gRPC's own threads, so a caller that blocks its
// thread on a call still gets its answer.
//
// Every setter and getter may be called from any thread; a script change applies to the
// calls that start after it.
class DirectorStandIn
{
public:
    enum class PingMode
    {
        Echo,    // pongId = pingId
        WrongId, // pongId = pingId + 1
    };

    struct Reply
    {
        std::string message;
        int32_t messageType = 0;
        bool done = false;
        bool success = false;
        int delayMs = 0; // pause before this reply is written
    };

    struct RestartScript
    {
        std::vector<Reply> replies;
        // After the replies, keep the stream open until the caller cancels it or gives up.
        bool neverFinish = false;
        grpc::StatusCode status = grpc::StatusCode::OK; // the stream's final status
    };

    DirectorStandIn();
    ~DirectorStandIn();
    DirectorStandIn(const DirectorStandIn&) = delete;
    DirectorStandIn& operator=(const DirectorStandIn&) = delete;

    // Listens on 127.0.0.1; port 0 takes a free port. False when the port cannot be bound.
    bool Start(int port = 0);
    // Ends open streams and stops listening; a no-op when not started.
    void Stop();
    int Port() const;
    // "127.0.0.1:<port>", the form of the server's director setting.
    std::string Endpoint() const;

    void SetPingMode(PingMode mode);
    void SetRestartScript(const RestartScript& script);

    std::vector<uint32_t> PingIds() const;
    std::vector<kdGrpc::RestartRequest> RestartRequests() const;

    struct State;

private:
    std::shared_ptr<State> state;
    class Service;
    // A service serves one server in its life, so each Start makes both anew.
    std::unique_ptr<Service> service;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
};
