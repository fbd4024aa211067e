// Throughput of a capture's raw files to its sample-data file, beside the SDF encoder alone on
// the same rows, measured in the same run:
//
//   transfer     the rows written into the ".rawd" and a ".rawt" through the raw data stores,
//                in 64 KiB packets, as the download writes them;
//   encode       EncodeRawSamples on the global pool: the raw files read back and encoded;
//   end to end   both stages one after the other;
//   encoder      SignalDataBaseEncoderForSamples fed the same rows from memory, same signals.
//
// 16-byte rows, 32 probe signals (8 of 1 bit, 8 of 3, 8 of 4, 8 of 8), mixed data: a quarter
// of the row constant, sparse, counting and random each. MB/s are of raw sample bytes.
//
// Without syncs (VelDurable::SetSyncing(false)): the files stop at the page cache, as the
// baselines do; capture_path_bench shows what the program's syncs cost.
//
//   raw_encode_bench [--rows N] [--runs K]     default 2^26 rows (1 GiB), 3 runs

#include "base/VelDurable.h"
#include "bench/BenchSupport.h"
#include "bench/RawEncodeSupport.h"
#include "capture/CaptureConfigKarvo.h"
#include "capture/EncodeRawSamples.h"
#include "capture/RawDataStore.h"
#include "capture/RawFiles.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kRowBytes = 16;
// The rows are generated once, this many, and written or fed round and round.
constexpr uint64_t kBlockRows = uint64_t(1) << 20;
// The block is a whole number of packets, so no packet runs over its end.
constexpr qint64 kPacketBytes = 65536;

using bench::Now;

std::vector<uint8_t> MakeRows()
{
    std::vector<uint8_t> rows(size_t(kBlockRows * kRowBytes));
    std::mt19937_64 rng(42);
    uint8_t sparse[kRowBytes] = {};
    for (uint64_t r = 0; r < kBlockRows; ++r) {
        uint8_t* row = &rows[size_t(r * kRowBytes)];
        for (uint32_t b = 0; b < kRowBytes; ++b) {
            switch (b * 4 / kRowBytes) {
            case 0:
                row[b] = 0x5A;
                break;
            case 1:
                if ((rng() & 1023) == 0)
                    sparse[b] ^= uint8_t(1u << (rng() & 7));
                row[b] = sparse[b];
                break;
            case 2:
                row[b] = uint8_t(r >> (8 * (b % 4)));
                break;
            default:
                row[b] = uint8_t(rng());
                break;
            }
        }
    }
    return rows;
}

double MbPerSec(uint64_t bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

// Writes the raw files as the download does; seconds, or -1.
double Transfer(const std::vector<uint8_t>& block, uint64_t rows, const QString& samplesFile)
{
    const double t0 = Now();
    RawDataStore samples;
    RawDataStore timing;
    if (samples.Open(RawFiles::SamplesName(samplesFile)).HasError() ||
        timing.Open(RawFiles::TimingName(samplesFile)).HasError())
        return -1;
    const uint64_t total = rows * kRowBytes;
    const uint64_t blockBytes = block.size();
    for (uint64_t at = 0; at < total; at += kPacketBytes) {
        const uint64_t n = std::min<uint64_t>(kPacketBytes, total - at);
        const char* data = reinterpret_cast<const char*>(block.data()) + at % blockBytes;
        if (samples.Write(data, qint64(n)).HasError())
            return -1;
    }
    TimestampEntry entry;
    entry.firstValue = 1;
    const QByteArray record = RawTimingRecord::Encode(QVector<TimestampEntry>{entry});
    if (timing.Write(record.constData(), record.size()).HasError())
        return -1;
    samples.Close();
    timing.Close();
    return Now() - t0;
}

// The raw encoding on the global pool; seconds, or -1.
double EncodeRaw(const CaptureConfigKarvo& config)
{
    EncodeRawSamples encoder;
    const double t0 = Now();
    QFuture<VelRes> run = encoder.Start(1, config, false);
    run.waitForFinished();
    const double seconds = Now() - t0;
    const VelRes res = run.result();
    if (res.HasError()) {
        std::fprintf(stderr, "encoding failed: %s\n", qPrintable(VelRes(res).ToString()));
        return -1;
    }
    return seconds;
}

void Print(const char* name, const std::vector<double>& figures)
{
    const bench::Spread s = bench::SpreadOf(figures);
    std::printf("%-12s %8.0f MB/s  (%.0f to %.0f)\n", name, s.median, s.min, s.max);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VelDurable::SetSyncing(false);
    const char* const name = "raw_encode_bench";
    const auto usage = [](FILE* to) {
        std::fputs("Usage: raw_encode_bench [--rows N] [--runs K]\n"
                   "  raw files -> SDF (transfer, encode, end to end) beside the encoder alone;\n"
                   "  16-byte rows, 32 signals, mixed data; default 2^26 rows (1 GiB), 3 runs\n",
                   to);
    };
    uint64_t rows = uint64_t(1) << 26;
    int runs = 3;
    if (const int rc = bench::ReadOptions(
            argc, argv, name, {bench::Count("--rows", rows), bench::Count("--runs", runs)}, usage);
        rc >= 0)
        return rc;
    runs = std::max(1, runs);
    const uint64_t bytes = rows * kRowBytes;
    std::printf("%llu rows of %u bytes: %.0f MB of samples, %d runs\n", static_cast<unsigned long long>(rows),
                kRowBytes, double(bytes) / 1e6, runs);
    const std::vector<uint8_t> block = MakeRows();

    QTemporaryDir dir(QDir::current().filePath("raw_encode_bench-XXXXXX"));
    if (!dir.isValid())
        return 1;
    const QString samplesFile = dir.filePath("capture.sdf");
    const CaptureConfigKarvo config = bench::MixedConfig(samplesFile);

    std::vector<double> transfer, encode, endToEnd, alone;
    bench::CpuMeter meter;
    for (int run = 0; run < runs; ++run) {
        // Each encoding starts with the page cache written back (sync, not timed), so neither pays
        // for the writes before it; the two encodings alternate their order.
        const double tTransfer = Transfer(block, rows, samplesFile);
        double tAlone = -1;
        double tEncode = -1;
        for (int k = 0; k < 2; ++k) {
            ::sync();
            if ((run + k) % 2 == 0) {
                tAlone =
                    bench::EncodeAlone(block.data(), kBlockRows, rows, config, dir.filePath("alone.sdf"));
                QFile::remove(dir.filePath("alone.sdf"));
            } else if (tTransfer >= 0) {
                tEncode = EncodeRaw(config);
            }
        }
        if (tAlone < 0 || tTransfer < 0 || tEncode < 0) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        const qint64 sdfBytes = QFileInfo(EncodeRawSamples::TempName(samplesFile)).size();
        QFile::remove(EncodeRawSamples::TempName(samplesFile));
        QFile::remove(RawFiles::SamplesName(samplesFile));
        QFile::remove(RawFiles::TimingName(samplesFile));
        std::printf("run %d: encoder %.0f, transfer %.0f, encode %.0f, end to end %.0f MB/s; SDF %.0f MB\n",
                    run + 1, MbPerSec(bytes, tAlone), MbPerSec(bytes, tTransfer), MbPerSec(bytes, tEncode),
                    MbPerSec(bytes, tTransfer + tEncode), double(sdfBytes) / 1e6);
        alone.push_back(MbPerSec(bytes, tAlone));
        transfer.push_back(MbPerSec(bytes, tTransfer));
        encode.push_back(MbPerSec(bytes, tEncode));
        endToEnd.push_back(MbPerSec(bytes, tTransfer + tEncode));
    }
    std::printf("median of %d runs (lowest to highest):\n", runs);
    Print("encoder", alone);
    Print("transfer", transfer);
    Print("encode", encode);
    Print("end to end", endToEnd);
    std::printf("cpu %.1f s, stolen %.1f s, peak memory %ld MiB\n", meter.Cpu(), meter.Stolen(),
                bench::PeakRssKb() / 1024);
    return 0;
}
