#pragma once

// One client application on the main road, as a user's tool plays it against a running server:
// its management channel, its user connection, the notifications it receives and the session it
// takes up with that session's capture port. Everything is per instance, so that several
// clients can drive one server (or several boards) from several threads at once.

#include "proto/ZelGrpc.grpc.pb.h"
#include "testsupport/TestNotificationClient.h"

#include <QString>

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using Stub = zelGrpc::ZelGrpc::Stub;

// Where a server's management port listens; its capture ports are on the same host.
struct ServerAddress
{
    std::string host = "127.0.0.1";
    uint16_t port = 5000;

    // "HOST:PORT" with a port of 1 to 65535; false (and out untouched) for anything else.
    static bool Parse(const std::string& text, ServerAddress& out);
    std::string At(uint32_t otherPort) const;
    std::string Text() const { return At(port); }
    // Notifications come back to a receiver on this machine's loopback only.
    bool IsLoopback() const;
};

// What a client receives once it has enabled notifications: the five notification RPCs served
// on a loopback port of its own, each request recorded in arrival order.
class NotificationReceiver : public testirq::NotificationClient
{
public:
    bool WaitForLinkState(uint32_t logicalUnit, bool up, int timeoutMs);
    bool WaitForIpInfo(uint32_t logicalUnit, int timeoutMs);
    // Hardware-unit messages from the from-th on whose texts hold the texts given, in that
    // order (others may come between).
    bool WaitForHwUnitMsgs(size_t from, const std::vector<std::string>& texts, int timeoutMs);
    size_t HwUnitMsgCount() const;
    // How many hardware-unit messages from the from-th on hold text.
    size_t HwUnitMsgsHolding(size_t from, const std::string& text) const;
    bool WaitForUsbProbeEvent(bool attached, int timeoutMs);
    // Every hardware-unit message so far, one a line, for failure output.
    std::string HwUnitMsgText() const;
};

struct RoadUser
{
    std::string name = "user";
    std::string password = "user";
    std::string clientName = "road client";
    std::string clientUuid = "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}";
};

class RoadClient
{
public:
    explicit RoadClient(ServerAddress server, RoadUser user = RoadUser());
    ~RoadClient();
    RoadClient(const RoadClient&) = delete;
    RoadClient& operator=(const RoadClient&) = delete;

    const ServerAddress& Server() const { return server; }
    const RoadUser& User() const { return user; }
    Stub& Management() { return *management; }
    NotificationReceiver& Notifications() { return receiver; }

    // Each step's checks are gtest assertions; the calls return what later steps need.
    zelGrpc::VersionReply Version();
    void ConnectUser();
    void EnableIrq();
    // The session at index of the server's list (with its first logical unit), opened to all
    // users (unless an administrator has given it to this client's user already), then taken
    // up: the capture port and target folder it gives.
    void TakeUpSession(uint32_t index = 0, bool openToAll = true);
    void LeaveSession();
    void DisconnectUser();
    // DisconnectUser that may be refused: whether it succeeded.
    bool TryDisconnectUser();
    // ShutDown: the pid the server answers with.
    int64_t ShutDown(int delaySeconds = 0);
    // Whether the server turns this client's management calls away for want of a user
    // connection (SessionCount answers -1 with that code).
    bool Refused();

    // The taken-up session; the capture port's stub is null before TakeUpSession.
    uint32_t Session() const { return session; }
    uint32_t LogicalUnit() const { return logicalUnit; }
    uint32_t UnitPort() const { return unitPort; }
    Stub* Unit() { return unit.get(); }
    // The target folder as the server names it, and as a client path ("HOME/...").
    const QString& TargetFolder() const { return targetFolder; }
    QString ClientFolder() const;

    std::string LastError();
    std::string UnitLastError();

private:
    ServerAddress server;
    RoadUser user;
    std::unique_ptr<Stub> management;
    NotificationReceiver receiver;
    uint32_t connection = 0; // ConnectUser's uuid
    uint32_t session = 0;
    uint32_t logicalUnit = 0;
    uint32_t unitPort = 0;
    std::unique_ptr<Stub> unit;
    QString targetFolder;
};

} // namespace e2e
