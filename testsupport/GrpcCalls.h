#pragma once

#include "proto/ZelGrpc.grpc.pb.h"

#include <QString>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// A client's calls to the program's ports on 127.0.0.1, each with a deadline of 20 s.
namespace grpccalls {

using Stub = zelGrpc::ZelGrpc::Stub;

inline std::unique_ptr<Stub> StubOn(quint32 port)
{
    return zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                         grpc::InsecureChannelCredentials()));
}

template <typename Req, typename Rep>
grpc::Status CallOn(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
                    const Req& req, Rep* reply)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return (stub.*rpc)(&context, req, reply);
}

// The reply of a call that must reach the program (status OK).
template <typename Req, typename Rep>
Rep Call(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*), const Req& req)
{
    Rep reply;
    const grpc::Status status = CallOn(stub, rpc, req, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

// The program's last error on that port, one entry a line with its code.
inline std::string LastError(Stub& stub)
{
    const auto reply = Call(stub, &Stub::LastError, zelGrpc::LastErrorRequest());
    std::string all;
    for (const zelGrpc::ErrorReply& e : reply.error())
        all += QString("0x%1 ").arg(quint32(e.error()), 8, 16, QChar('0')).toStdString() + e.errormessage() +
               "\n";
    return all;
}

// The first session and its first logical unit, opened to all users as an administrator
// would: a default session admits no one by name.
inline void OpenFirstSessionToAll(Stub& management, quint32& session, quint32& logicalUnit)
{
    zelGrpc::GetSessionInfoRequest byIndex;
    byIndex.set_byindex(true);
    byIndex.set_index(0);
    const auto info = Call(management, &Stub::GetSessionInfo, byIndex);
    ASSERT_TRUE(info.success()) << LastError(management);
    ASSERT_GT(info.sessioninfo().logicalunit_size(), 0);
    session = info.sessioninfo().uuid();
    logicalUnit = info.sessioninfo().logicalunit(0).uuid();

    zelGrpc::SessionUpdateRequest update;
    update.mutable_sessionupdate()->set_uuid(session);
    update.mutable_sessionupdate()->set_name(info.sessioninfo().name());
    update.mutable_usersupdate()->set_allowallusers(true);
    ASSERT_TRUE(Call(management, &Stub::SessionUpdate, update).success()) << LastError(management);
}

} // namespace grpccalls
