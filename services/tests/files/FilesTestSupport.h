#pragma once

#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsClientPath.h"
#include "services/KsGrpcServiceMangement.h"
#include "services/RemoteFileIo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QString>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

namespace filestest {

// Gunzips one complete gzip stream; false unless the data is exactly one stream.
inline bool Gunzip(const std::string& in, QByteArray& out)
{
    out.clear();
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = uInt(in.size());
    char piece[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(piece);
        s.avail_out = sizeof(piece);
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(piece, int(sizeof(piece) - s.avail_out));
        if (rc == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole;
}

// Bytes that compress somewhat but not to nothing, different at every offset.
inline QByteArray Pattern(qint64 size, quint32 seed = 1)
{
    QByteArray data(int(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[int(i)] = char("abcdefgh"[(x >> 16) & 7] + (i % 1024 == 0 ? 1 : 0));
    }
    return data;
}

inline void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// A fresh home root, and the management service with a RemoteFileIo of its own on an
// ephemeral 127.0.0.1 port, with a stub whose address is admitted.
class FilesGrpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = KsHomeRoot();
        QDir(home).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home));
        io = std::make_unique<RemoteFileIo>();
        service = std::make_unique<KsGrpcServiceMangement>(0, nullptr);
        service->setRemoteFileIo(io.get());
        // The remote-file RPCs answer only a client that holds a user connection: this one
        // holds one, as after a ConnectUser.
        service->getPeerConnections().Add(1, QHostAddress(QHostAddress::LocalHost));
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(service.get());
        server = builder.BuildAndStart();
        ASSERT_TRUE(server);
        ASSERT_GT(port, 0);
        grpc::ChannelArguments args;
        args.SetMaxReceiveMessageSize(-1);
        stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                                   grpc::InsecureChannelCredentials(), args));
    }

    void TearDown() override
    {
        server->Shutdown();
        server.reset();
        service.reset();
        io.reset();
        QDir(home).removeRecursively();
    }

    zelGrpc::FileOpenReply Open(const std::string& name, quint32 mode)
    {
        grpc::ClientContext ctx;
        zelGrpc::FileOpenRequest q;
        q.set_filename(name);
        q.set_mode(mode);
        zelGrpc::FileOpenReply r;
        EXPECT_TRUE(stub->FileOpen(&ctx, q, &r).ok());
        return r;
    }

    bool Close(quint32 handle)
    {
        grpc::ClientContext ctx;
        zelGrpc::FileCloseRequest q;
        q.set_handle(handle);
        zelGrpc::FileCloseReply r;
        EXPECT_TRUE(stub->FileClose(&ctx, q, &r).ok());
        return r.success();
    }

    zelGrpc::FileReadReply Read(quint32 handle, qint64 maxLen)
    {
        grpc::ClientContext ctx;
        zelGrpc::FileReadRequest q;
        q.set_handle(handle);
        q.set_maxlen(maxLen);
        zelGrpc::FileReadReply r;
        EXPECT_TRUE(stub->FileRead(&ctx, q, &r).ok());
        return r;
    }

    zelGrpc::LastErrorReply LastError()
    {
        grpc::ClientContext ctx;
        zelGrpc::LastErrorRequest q;
        zelGrpc::LastErrorReply r;
        EXPECT_TRUE(stub->LastError(&ctx, q, &r).ok());
        return r;
    }

    // The codes of the entries that the LastError RPC reports.
    QList<quint32> LastErrorCodes()
    {
        QList<quint32> codes;
        const zelGrpc::LastErrorReply last = LastError();
        for (const zelGrpc::ErrorReply& e : last.error())
            codes.append(quint32(e.error()));
        return codes;
    }
    // Entry texts as the LastError RPC reports them.
    QString LastErrorText()
    {
        QStringList texts;
        const zelGrpc::LastErrorReply last = LastError();
        for (const zelGrpc::ErrorReply& e : last.error())
            texts << QString::fromStdString(e.errormessage());
        return texts.join('\n');
    }

    QString home;
    std::unique_ptr<RemoteFileIo> io;
    std::unique_ptr<KsGrpcServiceMangement> service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;
};

} // namespace filestest
