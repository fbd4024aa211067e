/*
 * Gives the file tests a real server and client in one process, with helpers to make test data and
 * unpack gzip chunks. For each test the fixture empties the home root, starts the service on a
 * free local port and connects a stub to it. A call passes from a named wrapper through the
 * fixture's Call to the free Call, which makes the RPC and expects status OK. Whether the
 * operation itself worked is told by the reply's own fields and by the LastError RPC.
 */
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
#include <vector>

namespace filestest {

// Gunzips one complete gzip stream; false unless the data is exactly one stream.
inline bool Gunzip(const std::string& in, QByteArray& out)
{
    out.clear();
    z_stream s{};
    // 15 selects the largest window, and adding 16 makes zlib accept only a gzip header, not a
    // zlib or raw stream.
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return false;
    // zlib declares its input pointer non-const in default builds, but inflate does not write to
    // the input.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = uInt(in.size());
    char piece[65536];
    int rc = Z_OK;
    // Z_OK means there was progress but no end yet. Cut-off input stops with Z_BUF_ERROR and
    // damaged input with another error code, and neither passes the test after the loop.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(piece);
        s.avail_out = sizeof(piece);
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(piece, int(sizeof(piece) - s.avail_out));
        if (rc == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    // Z_STREAM_END also means that the gzip checksum and length matched. Requiring that no input
    // is left rejects trailing bytes and a second stream.
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole;
}

// Bytes that compress somewhat but not to nothing, different at every offset.
inline QByteArray Pattern(qint64 size, quint32 seed = 1)
{
    QByteArray data(int(size), Qt::Uninitialized);
    // Unsigned arithmetic wraps around by definition, so the same size and seed give the same
    // bytes everywhere.
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Three bits from the middle of x pick one of eight letters, as the low bits of such a
        // generator repeat after short periods. At each multiple of 1024 the letter moves up by
        // one, so h becomes i there.
        data[int(i)] = char("abcdefgh"[(x >> 16) & 7] + (i % 1024 == 0 ? 1 : 0));
    }
    return data;
}

// Creates missing parent folders and replaces an existing file. A failed ASSERT leaves this
// function but not the calling test, which continues and is marked as failed.
inline void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Closed when the function returns, which flushes buffered bytes, so the server sees the whole
    // file afterwards.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

using Stub = zelGrpc::ZelGrpc::Stub;

// One unary call; the call itself must succeed.
template <typename Request, typename Reply>
Reply Call(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Request&, Reply*),
           const Request& request)
{
    // A ClientContext serves a single call and cannot be reused.
    grpc::ClientContext ctx;
    Reply reply;
    EXPECT_TRUE((stub.*rpc)(&ctx, request, &reply).ok());
    return reply;
}

// A request that names one path.
template <typename Request> Request ByName(const std::string& name)
{
    Request q;
    q.set_filename(name);
    return q;
}

inline zelGrpc::FileOpenRequest OpenRequest(const std::string& name, quint32 mode)
{
    zelGrpc::FileOpenRequest q = ByName<zelGrpc::FileOpenRequest>(name);
    q.set_mode(mode);
    return q;
}

inline zelGrpc::FileMapRequest MapRequest(quint32 handle, qint64 offset, qint32 size)
{
    zelGrpc::FileMapRequest q;
    q.set_handle(handle);
    q.set_offset(offset);
    q.set_size(size);
    return q;
}

// A fresh home root, and the management service with a RemoteFileIo of its own on an
// ephemeral 127.0.0.1 port, with a stub whose address is admitted.
class FilesGrpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever lies below the home root is deleted here and again in TearDown, so no test sees
        // the files of another.
        home = KsHomeRoot();
        QDir(home).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home));
        io = std::make_unique<RemoteFileIo>();
        service = std::make_unique<KsGrpcServiceMangement>(0, nullptr);
        // The service gets a plain pointer while the fixture keeps ownership, so io must outlive
        // the service.
        service->setRemoteFileIo(io.get());
        // The remote-file RPCs answer only a client that holds a user connection: this one
        // holds one, as after a ConnectUser.
        service->getPeerConnections().Add(1, QHostAddress(QHostAddress::LocalHost));
        grpc::ServerBuilder builder;
        int port = 0;
        // Port 0 lets the system choose a free port; BuildAndStart writes the chosen number to
        // port, which is not valid before that.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(service.get());
        server = builder.BuildAndStart();
        ASSERT_TRUE(server);
        ASSERT_GT(port, 0);
        grpc::ChannelArguments args;
        // -1 lifts the client's limit on message size, which is 4 MB by default.
        args.SetMaxReceiveMessageSize(-1);
        stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                                   grpc::InsecureChannelCredentials(), args));
    }

    void TearDown() override
    {
        // Order matters: the server has to stop before the service it calls is destroyed, and the
        // service before the RemoteFileIo it points to.
        server->Shutdown();
        server.reset();
        service.reset();
        io.reset();
        QDir(home).removeRecursively();
    }

    template <typename Request, typename Reply>
    Reply Call(grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Request&, Reply*),
               const Request& request)
    {
        // The qualified name is needed because this member hides the free function of the same
        // name.
        return filestest::Call(*stub, rpc, request);
    }

    zelGrpc::FileOpenReply Open(const std::string& name, quint32 mode)
    {
        return Call(&Stub::FileOpen, OpenRequest(name, mode));
    }

    bool Close(quint32 handle)
    {
        zelGrpc::FileCloseRequest q;
        q.set_handle(handle);
        return Call(&Stub::FileClose, q).success();
    }

    zelGrpc::FileReadReply Read(quint32 handle, qint64 maxLen)
    {
        zelGrpc::FileReadRequest q;
        q.set_handle(handle);
        q.set_maxlen(maxLen);
        return Call(&Stub::FileRead, q);
    }

    zelGrpc::LastErrorReply LastError() { return Call(&Stub::LastError, zelGrpc::LastErrorRequest()); }

    // The RPCs that name one path.
    zelGrpc::FileSizeReply Size(const std::string& name)
    {
        return Call(&Stub::FileSize, ByName<zelGrpc::FileSizeRequest>(name));
    }
    zelGrpc::FileExistsReply Exists(const std::string& name)
    {
        return Call(&Stub::FileExists, ByName<zelGrpc::FileExistsRequest>(name));
    }
    zelGrpc::FileRemoveReply FileRemove(const std::string& name)
    {
        return Call(&Stub::FileRemove, ByName<zelGrpc::FileRemoveRequest>(name));
    }
    zelGrpc::RemoveFileReply RemoveFile(const std::string& name)
    {
        return Call(&Stub::RemoveFile, ByName<zelGrpc::RemoveFileRequest>(name));
    }
    zelGrpc::DirInfoReply DirInfo(const std::string& path)
    {
        // This request names its field path, not filename, so ByName does not fit.
        zelGrpc::DirInfoRequest q;
        q.set_path(path);
        return Call(&Stub::DirInfo, q);
    }
    zelGrpc::GetFolderInfoReply FolderInfo(const std::string& path)
    {
        zelGrpc::GetFolderInfoRequest q;
        q.set_foldername(path);
        return Call(&Stub::GetFolderInfo, q);
    }

    // A whole DownloadFile stream: every reply, and whether it ended with status OK.
    struct Stream
    {
        std::vector<zelGrpc::DownloadFileReply> replies;
        bool ok = false;
    };
    Stream Download(const std::string& name)
    {
        Stream s;
        grpc::ClientContext ctx;
        auto reader = stub->DownloadFile(&ctx, ByName<zelGrpc::DownloadFileRequest>(name));
        zelGrpc::DownloadFileReply r;
        // Read returns false once the stream has ended, and only then does Finish give the final
        // status without replies still waiting.
        while (reader->Read(&r))
            s.replies.push_back(r);
        s.ok = reader->Finish().ok();
        return s;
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

    // The folder on disk that HOME stands for at the start of a path in a request.
    QString home;
    // Declared before the service and the server, so that it would also be destroyed after them.
    std::unique_ptr<RemoteFileIo> io;
    std::unique_ptr<KsGrpcServiceMangement> service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;
};

} // namespace filestest
