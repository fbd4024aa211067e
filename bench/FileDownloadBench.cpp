// Download of a 256 MiB file over gRPC on loopback, against single-thread gzip level 1
// (what "gzip -1" does) of the same bytes in the same run. The download compresses its
// 1 MiB chunks in parallel on the global thread pool, so it should beat the baseline.

#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsClientPath.h"
#include "services/KsGrpcServiceMangement.h"
#include "services/KsGzip.h"
#include "services/RemoteFileIo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 256 * kMiB;

// Capture-like bytes: runs of repeated words between noisy stretches, so that level 1
// has real work to do (neither all zeros nor incompressible).
QByteArray MakeData(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    quint32 x = 0x12345678;
    qint64 i = 0;
    while (i < size) {
        x = x * 1664525u + 1013904223u;
        const int run = 16 + int((x >> 8) & 255);
        const bool noisy = (x >> 28) < 6;
        const char fill = char(x >> 20);
        for (int k = 0; k < run && i < size; ++k, ++i) {
            if (noisy) {
                x = x * 1664525u + 1013904223u;
                data[int(i)] = char(x >> 24);
            } else {
                data[int(i)] = char(fill + (k & 3));
            }
        }
    }
    return data;
}

double MBps(qint64 bytes, qint64 ns)
{
    return ns > 0 ? double(bytes) / 1e6 / (double(ns) / 1e9) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir userHome;
    if (!userHome.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(userHome.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(userHome.path() + "/share"));
    QCoreApplication app(argc, argv);

    const QString home = KsHomeRoot();
    QDir().mkpath(home);
    const QByteArray data = MakeData(kFileSize);
    {
        QFile f(home + "/bench.bin");
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write the test file\n");
            return 2;
        }
    }

    // Baseline: one thread, 1 MiB chunks, level 1, as the download compresses them.
    QElapsedTimer timer;
    timer.start();
    qint64 compressedTotal = 0;
    QByteArray out;
    for (qint64 at = 0; at < kFileSize; at += kMiB) {
        KsGzipCompress(data.constData() + at, qMin(kMiB, kFileSize - at), out);
        compressedTotal += out.size();
    }
    const qint64 zlibNs = timer.nsecsElapsed();

    RemoteFileIo io;
    KsGrpcServiceMangement service(0, nullptr);
    service.setRemoteFileIo(&io);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0)
        return 2;
    auto stub = zelGrpc::ZelGrpc::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

    const int rounds = 3;
    qint64 bestNs = 0;
    qint64 received = 0;
    int chunks = 0;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        grpc::ClientContext ctx;
        zelGrpc::DownloadFileRequest q;
        q.set_filename("HOME/bench.bin");
        timer.restart();
        auto reader = stub->DownloadFile(&ctx, q);
        zelGrpc::DownloadFileReply r;
        received = 0;
        chunks = 0;
        bool endOfFile = false;
        while (reader->Read(&r)) {
            if (r.startoffile())
                continue;
            received += qint64(r.filedata().size());
            ++chunks;
            endOfFile = r.endoffile() && r.progress() == 100;
        }
        const bool ok = reader->Finish().ok();
        const qint64 ns = timer.nsecsElapsed();
        complete = complete && ok && endOfFile && chunks == int(kFileSize / kMiB);
        if (round == 0 || ns < bestNs)
            bestNs = ns;
    }
    server->Shutdown();

    std::printf("file: %lld MiB, compressed %.1f%% at level 1, pool threads %d\n", kFileSize / kMiB,
                100.0 * double(compressedTotal) / double(kFileSize),
                QThreadPool::globalInstance()->maxThreadCount());
    std::printf("single-thread zlib level 1 (baseline): %8.1f MB/s\n", MBps(kFileSize, zlibNs));
    std::printf(
        "DownloadFile over gRPC on loopback:    %8.1f MB/s (best of %d, %d chunks, %lld bytes received)\n",
        MBps(kFileSize, bestNs), rounds, chunks, received);
    std::printf("download / baseline: %.2fx%s\n", double(zlibNs) / double(bestNs),
                complete ? "" : "  (INCOMPLETE DOWNLOAD)");
    return complete ? 0 : 1;
}
