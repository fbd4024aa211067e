// Download of a file over gRPC on loopback as a client makes it, against single-thread gzip
// level 1 (what "gzip -1" does) of the same bytes in the same run: the real server in this
// process (client mode, port 5000), the default user connected (ConnectUser), then
// DownloadFile of a file in the home root, R rounds. The download compresses its 1 MiB
// chunks in parallel on the global thread pool, so it should beat the baseline.
//
// Every round must bring the whole file: the chunks are inflated after the clock stops and
// compared with the file's bytes. A round that does not (a refused call, a missing chunk,
// other bytes) makes the program print what it got and exit with 1: a figure that was not
// measured is none.

#include "bench/BenchSupport.h"
#include "bench/InProcessServer.h"
#include "services/KsClientPath.h"
#include "services/KsGzip.h"

#include <QCryptographicHash>
#include <QThreadPool>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;

constexpr qint64 kMiB = 1024 * 1024;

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

// One gzip stream inflated and appended to out; false when it is not one whole stream.
bool Gunzip(const std::string& in, QByteArray& out)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0;
}

void Usage(FILE* to)
{
    std::fprintf(to, "Usage: file_download_bench [--size-mib N] [--rounds R]\n"
                     "  DownloadFile of an N MiB file (default 256) from the server in this process, as a\n"
                     "  connected client makes it, R rounds (default 3, the best one counts), beside\n"
                     "  single-thread zlib level 1 of the same bytes in 1 MiB chunks. Exits with 1 when a\n"
                     "  round did not bring the whole file.\n");
}

struct Round
{
    qint64 ns = 0;
    bool ok = false;
    std::string why; // when not ok
    int chunks = 0;
    qint64 compressed = 0;
};

Round DownloadOnce(Stub& management, const QByteArray& data)
{
    Round round;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    zelGrpc::DownloadFileRequest request;
    request.set_filename("HOME/bench.bin");
    std::vector<std::string> chunks;
    bool started = false;
    bool ended = false;
    bool refused = false;
    const double t0 = bench::NowNs();
    auto reader = management.DownloadFile(&context, request);
    zelGrpc::DownloadFileReply reply;
    while (reader->Read(&reply)) {
        refused = refused || !reply.success() || reply.aborted();
        started = started || reply.startoffile();
        if (!reply.filedata().empty())
            chunks.push_back(std::move(*reply.mutable_filedata()));
        ended = ended || (reply.endoffile() && reply.progress() == 100);
    }
    const grpc::Status status = reader->Finish();
    round.ns = qint64(bench::NowNs() - t0);
    round.chunks = int(chunks.size());
    QByteArray bytes;
    bytes.reserve(data.size());
    bool inflated = true;
    for (const std::string& chunk : chunks) {
        round.compressed += qint64(chunk.size());
        inflated = inflated && Gunzip(chunk, bytes);
    }
    if (!status.ok())
        round.why = "the call ended with " + status.error_message();
    else if (refused)
        round.why = "a reply said success false or aborted";
    else if (!started || !ended)
        round.why = "no start or no end of the file";
    else if (!inflated)
        round.why = "a chunk that does not inflate";
    else if (bytes != data)
        round.why = "other bytes than the file's (" + std::to_string(bytes.size()) + " bytes)";
    round.ok = round.why.empty();
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const name = "file_download_bench";
    qint64 sizeMib = 256;
    int rounds = 3;
    if (const int rc = bench::ReadOptions(
            argc, argv, name, {bench::Count("--size-mib", sizeMib), bench::Count("--rounds", rounds)}, Usage);
        rc >= 0)
        return rc;
    if (sizeMib > 1024) {
        std::fprintf(stderr, "file_download_bench: at most 1024 MiB\n");
        return 2;
    }
    const qint64 fileSize = std::max<qint64>(1, sizeMib) * kMiB;
    rounds = std::max(1, rounds);

    bench::InProcessServer server;
    QCoreApplication app(argc, argv);
    FILE* out = bench::Out();
    const QByteArray data = MakeData(fileSize);

    // Baseline: one thread, 1 MiB chunks, level 1, as the download compresses them.
    const double z0 = bench::NowNs();
    qint64 compressedTotal = 0;
    QByteArray packed;
    for (qint64 at = 0; at < fileSize; at += kMiB) {
        if (!KsGzipCompress(data.constData() + at, qMin(kMiB, fileSize - at), packed)) {
            std::fprintf(out, "the baseline's compression failed\n");
            return 1;
        }
        compressedTotal += packed.size();
    }
    const qint64 zlibNs = qint64(bench::NowNs() - z0);

    if (!server.Start())
        return 1;
    const QString home = KsHomeRoot();
    QDir().mkpath(home);
    {
        QFile file(home + "/bench.bin");
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(out, "cannot write the file to download\n");
            return 1;
        }
    }

    std::vector<Round> done;
    const int code = bench::RunBeside(app, [&] {
        auto management = zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(5000));
        // As a client does first: the default account, the address it reaches the server by.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        zelGrpc::ConnectUserRequest connect;
        connect.set_username("user");
        connect.set_password(
            QCryptographicHash::hash("user", QCryptographicHash::Sha512).toHex().toStdString());
        connect.set_ipaddress("127.0.0.1");
        connect.set_portnr(5000);
        zelGrpc::ConnectUserReply connected;
        if (!management->ConnectUser(&context, connect, &connected).ok() || !connected.success()) {
            std::fprintf(out, "ConnectUser failed\n");
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            done.push_back(DownloadOnce(*management, data));
            if (!done.back().ok)
                return 1;
        }
        return 0;
    });

    std::fprintf(out, "file: %lld MiB, compressed %.1f%% at level 1, pool threads %d\n",
                 static_cast<long long>(fileSize / kMiB), 100.0 * double(compressedTotal) / double(fileSize),
                 QThreadPool::globalInstance()->maxThreadCount());
    for (size_t r = 0; r < done.size(); ++r) {
        if (done[r].ok)
            std::fprintf(out, "round %zu: %8.1f MB/s, %d chunks, %lld bytes received\n", r + 1,
                         MBps(fileSize, done[r].ns), done[r].chunks,
                         static_cast<long long>(done[r].compressed));
        else
            std::fprintf(out, "round %zu: INCOMPLETE, %s (%d chunks, %lld bytes received)\n", r + 1,
                         done[r].why.c_str(), done[r].chunks, static_cast<long long>(done[r].compressed));
    }
    if (code != 0 || int(done.size()) != rounds) {
        std::fprintf(out, "no figure: not every round brought the whole file\n");
        return 1;
    }
    qint64 bestNs = done.front().ns;
    for (const Round& round : done)
        bestNs = std::min(bestNs, round.ns);
    std::fprintf(out, "single-thread zlib level 1 (baseline): %8.1f MB/s\n", MBps(fileSize, zlibNs));
    std::fprintf(out, "DownloadFile over gRPC on loopback:    %8.1f MB/s (best of %d)\n",
                 MBps(fileSize, bestNs), rounds);
    std::fprintf(out, "download / baseline: %.2fx\n", double(zlibNs) / double(bestNs));
    return 0;
}
