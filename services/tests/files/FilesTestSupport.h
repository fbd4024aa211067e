#pragma once

#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsClientPath.h"
#include "services/KsGrpcMgmtFiles.h"
#include "services/KsGrpcServiceBase.h"
#include "services/RemoteFileIo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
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

// The management service's file RPCs as the server forwards them, served on an ephemeral
// loopback port.
class FilesService : public zelGrpc::ZelGrpc::Service
{
public:
    explicit FilesService(KsGrpcMgmtFiles* files) : files(files) {}

    grpc::Status FileOpen(grpc::ServerContext*, const zelGrpc::FileOpenRequest* q,
                          zelGrpc::FileOpenReply* r) override
    {
        return files->FileOpen(q, r);
    }
    grpc::Status FileClose(grpc::ServerContext*, const zelGrpc::FileCloseRequest* q,
                           zelGrpc::FileCloseReply* r) override
    {
        return files->FileClose(q, r);
    }
    grpc::Status FileIsOpen(grpc::ServerContext*, const zelGrpc::FileIsOpenRequest* q,
                            zelGrpc::FileIsOpenReply* r) override
    {
        return files->FileIsOpen(q, r);
    }
    grpc::Status FileSize(grpc::ServerContext*, const zelGrpc::FileSizeRequest* q,
                          zelGrpc::FileSizeReply* r) override
    {
        return files->FileSize(q, r);
    }
    grpc::Status FileExists(grpc::ServerContext*, const zelGrpc::FileExistsRequest* q,
                            zelGrpc::FileExistsReply* r) override
    {
        return files->FileExists(q, r);
    }
    grpc::Status FileRemove(grpc::ServerContext*, const zelGrpc::FileRemoveRequest* q,
                            zelGrpc::FileRemoveReply* r) override
    {
        return files->FileRemove(q, r);
    }
    grpc::Status FileRead(grpc::ServerContext*, const zelGrpc::FileReadRequest* q,
                          zelGrpc::FileReadReply* r) override
    {
        return files->FileRead(q, r);
    }
    grpc::Status FileWrite(grpc::ServerContext*, const zelGrpc::FileWriteRequest* q,
                           zelGrpc::FileWriteReply* r) override
    {
        return files->FileWrite(q, r);
    }
    grpc::Status FileMap(grpc::ServerContext*, const zelGrpc::FileMapRequest* q,
                         zelGrpc::FileMapReply* r) override
    {
        return files->FileMap(q, r);
    }
    grpc::Status DirInfo(grpc::ServerContext*, const zelGrpc::DirInfoRequest* q,
                         zelGrpc::DirInfoReply* r) override
    {
        return files->DirInfo(q, r);
    }
    grpc::Status DiskUsage(grpc::ServerContext*, const zelGrpc::Empty* q, zelGrpc::DiskUsageReply* r) override
    {
        return files->DiskUsage(q, r);
    }
    grpc::Status GetFolderInfo(grpc::ServerContext*, const zelGrpc::GetFolderInfoRequest* q,
                               zelGrpc::GetFolderInfoReply* r) override
    {
        return files->GetFolderInfo(q, r);
    }
    grpc::Status DownloadFile(grpc::ServerContext*, const zelGrpc::DownloadFileRequest* q,
                              grpc::ServerWriter<zelGrpc::DownloadFileReply>* w) override
    {
        return files->DownloadFile(q, w);
    }
    grpc::Status DownloadFileAbort(grpc::ServerContext*, const zelGrpc::Empty* q,
                                   zelGrpc::DownloadFileAbortReply* r) override
    {
        return files->DownloadFileAbort(q, r);
    }
    grpc::Status RemoveFile(grpc::ServerContext*, const zelGrpc::RemoveFileRequest* q,
                            zelGrpc::RemoveFileReply* r) override
    {
        return files->RemoveFile(q, r);
    }

private:
    KsGrpcMgmtFiles* files;
};

// A fresh home root, a RemoteFileIo behind the file RPCs on 127.0.0.1, and a stub.
class FilesGrpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = KsHomeRoot();
        QDir(home).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home));
        io = std::make_unique<RemoteFileIo>();
        files = std::make_unique<KsGrpcMgmtFiles>(io.get(), &base);
        service = std::make_unique<FilesService>(files.get());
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

    // The codes of the entries that LastError would report.
    QList<quint32> LastErrorCodes() const
    {
        QList<quint32> codes;
        const VelRes last = base.getLastError();
        for (int i = 0; i < last.Count(); ++i)
            codes.append(last.At(i)->getCode());
        return codes;
    }
    // Entry texts, whether or not the log has shown them already.
    QString LastErrorText() const
    {
        QStringList texts;
        const VelRes last = base.getLastError();
        for (int i = 0; i < last.Count(); ++i)
            texts << last.At(i)->getText();
        return texts.join('\n');
    }

    QString home;
    KsGrpcServiceBase base;
    std::unique_ptr<RemoteFileIo> io;
    std::unique_ptr<KsGrpcMgmtFiles> files;
    std::unique_ptr<FilesService> service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;
};

} // namespace filestest
