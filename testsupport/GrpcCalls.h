#pragma once

#include "proto/ZelGrpc.grpc.pb.h"

#include <QCryptographicHash>
#include <QString>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

// A password as ConnectUser, AddUser and ChangePassword take it: its SHA-512 digest in hex.
inline std::string PasswordDigest(const char* password)
{
    return QCryptographicHash::hash(password, QCryptographicHash::Sha512).toHex().toStdString();
}

// ConnectUser of an account by a client on 127.0.0.1, to the management port.
inline zelGrpc::ConnectUserRequest ConnectRequest(const char* user, const char* password,
                                                  quint32 managementPort)
{
    zelGrpc::ConnectUserRequest connect;
    connect.set_username(user);
    connect.set_password(PasswordDigest(password));
    connect.set_ipaddress("127.0.0.1");
    connect.set_portnr(managementPort);
    return connect;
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

// The answer to one call of any kind of RPC made by its name: the status and the bytes of the
// replies read.
struct GenericAnswer
{
    grpc::Status status;
    std::vector<std::string> replies;
};

// One call of any kind (unary, either stream) by its full name ("/zelGrpc.ZelGrpc/Ping") with
// the request's bytes, written as the one request a client sends: the replies are read to the
// stream's end, or at most maxReplies of them, after which the call is cancelled. Every step ends
// by the call's deadline at the latest. The queue is the caller's, and stays open.
inline GenericAnswer CallGeneric(grpc::GenericStub& stub, grpc::CompletionQueue& queue,
                                 const std::string& method, const std::string& request, int seconds,
                                 int maxReplies)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
    auto await = [&queue](void* tag) {
        void* got = nullptr;
        bool ok = false;
        while (queue.Next(&got, &ok)) {
            if (got == tag)
                return ok;
        }
        return false;
    };
    GenericAnswer answer;
    int tags[4];
    auto call = stub.PrepareCall(&context, method, &queue);
    call->StartCall(&tags[0]);
    if (await(&tags[0])) {
        grpc::Slice slice(request);
        grpc::ByteBuffer buffer(&slice, 1);
        call->WriteLast(buffer, grpc::WriteOptions(), &tags[1]);
        await(&tags[1]);
        grpc::ByteBuffer reply;
        bool ended = false;
        while (int(answer.replies.size()) < maxReplies) {
            call->Read(&reply, &tags[2]);
            if (!await(&tags[2])) {
                ended = true;
                break;
            }
            std::vector<grpc::Slice> slices;
            reply.Dump(&slices);
            std::string bytes;
            for (const grpc::Slice& part : slices)
                bytes.append(reinterpret_cast<const char*>(part.begin()), part.size());
            answer.replies.push_back(std::move(bytes));
        }
        if (!ended)
            context.TryCancel();
    }
    call->Finish(&answer.status, &tags[3]);
    await(&tags[3]);
    return answer;
}

} // namespace grpccalls
