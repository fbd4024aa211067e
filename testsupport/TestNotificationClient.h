#pragma once

// A client application's side of the notifications: a zelGrpc server on 127.0.0.1 that
// records every notification the server sends it, and a listener that accepts
// connections but never answers (a client that hangs or vanished behind an open port).

#include "proto/ZelGrpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testirq {

struct Received
{
    std::vector<zelGrpc::UsbProbeEventRequest> usbProbeEvents;
    std::vector<zelGrpc::HwUnitMsgRequest> hwUnitMsgs;
    std::vector<zelGrpc::SendIrqRequest> irqs;
    std::vector<zelGrpc::IpLinkStateRequest> linkStates;
    std::vector<zelGrpc::IpInfoRequest> ipInfos;
};

class NotificationClient : public zelGrpc::ZelGrpc::Service
{
public:
    NotificationClient()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(this);
        server = builder.BuildAndStart();
    }
    ~NotificationClient() override { Stop(); }

    void Stop()
    {
        if (server) {
            server->Shutdown(std::chrono::system_clock::now());
            server->Wait();
            server.reset();
        }
    }

    int getPort() const { return port; }

    Received Snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    // Waits until what() holds for the received notifications.
    template <typename Pred> bool WaitFor(Pred what, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return what(received); });
    }

    grpc::Status UsbProbeEvent(grpc::ServerContext*, const zelGrpc::UsbProbeEventRequest* request,
                               zelGrpc::Empty*) override
    {
        return Record(received.usbProbeEvents, *request);
    }
    grpc::Status HwUnitMsg(grpc::ServerContext*, const zelGrpc::HwUnitMsgRequest* request,
                           zelGrpc::HwUnitMsgReply*) override
    {
        return Record(received.hwUnitMsgs, *request);
    }
    grpc::Status SendIrq(grpc::ServerContext*, const zelGrpc::SendIrqRequest* request,
                         zelGrpc::SendIrqReply*) override
    {
        return Record(received.irqs, *request);
    }
    grpc::Status IpLinkState(grpc::ServerContext*, const zelGrpc::IpLinkStateRequest* request,
                             zelGrpc::IpLinkStateReply*) override
    {
        return Record(received.linkStates, *request);
    }
    grpc::Status IpInfo(grpc::ServerContext*, const zelGrpc::IpInfoRequest* request,
                        zelGrpc::IpInfoReply*) override
    {
        return Record(received.ipInfos, *request);
    }

private:
    template <typename T> grpc::Status Record(std::vector<T>& list, const T& request)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(request);
        }
        arrived.notify_all();
        return grpc::Status::OK;
    }

    int port = 0;
    std::unique_ptr<grpc::Server> server;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    Received received;
};

// A TCP port on 127.0.0.1 whose connections complete (the kernel's backlog accepts them)
// but that never reads or writes a byte.
class SilentListener
{
public:
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(fd, 16) != 0)
            return;
        socklen_t len = sizeof(addr);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int getPort() const { return port; }

private:
    int fd = -1;
    int port = 0;
};

// A port on 127.0.0.1 that nothing listens on (taken and given back at once).
inline int ClosedPort()
{
    int port = 0;
    {
        SilentListener probe;
        port = probe.getPort();
    }
    return port;
}

} // namespace testirq
