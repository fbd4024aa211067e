// Throughput of the SDF sample encoder against a plain memcpy of the same
// input and a plain write of the file's bytes, measured in the same run.
// Each case runs in a child process of its own so that its peak memory is
// its own.
//
//   sdf_encode_bench            every case at 2^20 rows, then a selection at 2^24
//   sdf_encode_bench --quick    2^20 rows only
//   sdf_encode_bench --target   only the 16-byte-row, 32-signal mixed case at 2^24 rows
//
// The target case (16-byte rows, 32 signals, mixed data, 2^24 rows) is
// encoded five times in its child: the first run meets memory the process
// and the page cache touch for the first time, the later ones memory given
// back by the run before; a run's peak is the process's peak so far.
// After several runs of a case, their median and spread (lowest to highest).
// "stolen s" is the CPU time the hypervisor took from this machine's CPUs
// during the encoding (0 outside a virtual machine); runs with much of it
// are slow for reasons outside the encoder.
//
// Without syncs (VelDurable::SetSyncing(false)): the files stop at the page cache, as the
// baselines do; capture_path_bench shows what the program's syncs cost.

#include "base/VelDurable.h"
#include "bench/BenchSupport.h"
#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfInfoRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum Data
{
    Constant,
    Sparse,
    Counter,
    Random,
    Mixed
};
const char* const kDataNames[] = {"constant", "sparse", "counter", "random", "mixed"};

// The input is generated once, up to this size, and fed round and round.
constexpr uint64_t kMaxInputBytes = uint64_t(256) << 20;
// Rows are fed in pieces of this many, as a capture's raw file reader would.
constexpr uint64_t kPieceRows = 16384;

void FillRows(Data data, uint32_t rowWidth, uint64_t rows, std::vector<uint8_t>* out)
{
    out->assign(size_t(rows * rowWidth), 0);
    std::mt19937_64 rng(42);
    std::vector<uint8_t> sparse(rowWidth, 0);
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = out->data() + r * rowWidth;
        for (uint32_t b = 0; b < rowWidth; ++b) {
            Data d = data;
            if (data == Mixed)
                d = Data((b * 4 / rowWidth) % 4); // a quarter of the row each
            switch (d) {
            case Constant:
                row[b] = 0x5A;
                break;
            case Sparse:
                if ((rng() & 1023) == 0)
                    sparse[b] ^= uint8_t(1u << (rng() & 7));
                row[b] = sparse[b];
                break;
            case Counter: {
                // One little-endian counter per 8-byte word of the row.
                const uint32_t k = b % 8;
                row[b] = k < 8 ? uint8_t(r >> (8 * k)) : 0;
                break;
            }
            case Random:
                row[b] = uint8_t(rng());
                break;
            case Mixed:
                break;
            }
        }
    }
}

struct Encoded
{
    double mbPerSec = 0;
    double cpuSeconds = 0;
    double stolenSeconds = 0;
    qint64 fileBytes = 0;
};

// Encodes the rows into a new file in its own directory, which is removed
// afterwards; false if the encoding failed.
bool EncodeOnce(const std::vector<uint8_t>& input, uint32_t rowWidth, const SampleSignalMap& map,
                uint64_t rows, Encoded* out)
{
    const uint64_t inRows = input.size() / rowWidth;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sdf"));
    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(file);
    enc.SetRowWidth(rowWidth);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(file));
        return false;
    }
    const bench::CpuMeter meter;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < rows;) {
        const uint64_t at = done % inRows;
        const uint64_t n = std::min({kPieceRows, rows - done, inRows - at});
        enc.AddSamples(input.data() + at * rowWidth, n);
        done += n;
    }
    enc.Flush();
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    SdfCloseOptions options;
    options.SetDefaults();
    const int rc = enc.Finish(options);
    const auto t1 = std::chrono::steady_clock::now();
    out->cpuSeconds = meter.Cpu();
    out->stolenSeconds = meter.Stolen();
    if (rc != 0) {
        std::fprintf(stderr, "encoding failed\n");
        return false;
    }
    out->mbPerSec = double(rows) * rowWidth / 1e6 / std::chrono::duration<double>(t1 - t0).count();
    out->fileBytes = QFileInfo(file).size();
    return true;
}

// Seconds to write bytes to a new file in 1 MiB pieces, up to the page cache; -1 when the
// file could not be written whole.
double PlainWriteSeconds(qint64 bytes)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain.bin")));
    std::vector<char> buffer(size_t(1) << 20, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = std::min<qint64>(qint64(buffer.size()), bytes - done);
        if (file.write(buffer.data(), n) != n)
            return -1;
        done += n;
    }
    if (!file.flush())
        return -1;
    file.close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs one case `runs` times in this process; prints one line per run,
// "encMBs memcpyMBs peakKB inputKB fileBytes encCpuSeconds stolenSeconds
// writeSeconds", the last the time a plain write of the file's bytes takes.
// The first run meets memory that the process touches for the first time,
// the later ones memory the process (or the page cache) has used and given
// back.
int RunChild(uint32_t rowWidth, uint32_t signalCount, Data data, uint64_t rows, int runs)
{
    const uint64_t inputRows = std::min<uint64_t>(rows, kMaxInputBytes / rowWidth) / 65536 * 65536;
    std::vector<uint8_t> input;
    FillRows(data, rowWidth, std::max<uint64_t>(inputRows, 65536), &input);
    const uint64_t inRows = input.size() / rowWidth;

    const uint32_t rowBits = rowWidth * 8;
    const uint32_t width = std::max<uint32_t>(1, rowBits / signalCount);
    SampleSignalMap map;
    for (uint32_t i = 0; i < signalCount; ++i) {
        SampleSignal s;
        s.setId(i + 1);
        s.setName(QStringLiteral("s%1").arg(i + 1));
        s.setKind(width == 1 ? 1 : 2);
        s.SetWidth(width);
        s.SetBitOffset((i * width) % (rowBits - width + 1));
        map.Insert(s);
    }

    // Baseline buffer: the same bytes copied in the same pieces into a
    // buffer the size of one encoder sample buffer.
    std::vector<uint8_t> dst(size_t(65536) * rowWidth);
    for (int run = 0; run < runs; ++run) {
        Encoded e;
        if (!EncodeOnce(input, rowWidth, map, rows, &e))
            return 1;
        const long peak = bench::PeakRssKb();

        const auto m0 = std::chrono::steady_clock::now();
        uint64_t off = 0;
        for (uint64_t done = 0; done < rows;) {
            const uint64_t at = done % inRows;
            const uint64_t n = std::min({kPieceRows, rows - done, inRows - at});
            if (off + n > 65536)
                off = 0;
            std::memcpy(dst.data() + off * rowWidth, input.data() + at * rowWidth, size_t(n * rowWidth));
            off += n;
            done += n;
        }
        const auto m1 = std::chrono::steady_clock::now();
        volatile uint8_t sink = dst[size_t(rows) % dst.size()];
        (void)sink;
        const double cpySec = std::chrono::duration<double>(m1 - m0).count();
        const double mb = double(rows) * rowWidth / 1e6;
        const double writeSec = PlainWriteSeconds(e.fileBytes);
        if (writeSec < 0) {
            std::fprintf(stderr, "the plain write failed\n");
            return 1;
        }
        std::printf("%.1f %.1f %ld %ld %lld %.3f %.3f %.4f\n", e.mbPerSec, mb / cpySec, peak,
                    long(input.size() / 1024), static_cast<long long>(e.fileBytes), e.cpuSeconds,
                    e.stolenSeconds, writeSec);
        std::fflush(stdout);
    }
    return 0;
}

struct Case
{
    uint32_t rowWidth;
    uint32_t signalCount;
    Data data;
    uint64_t rows;
    int runs = 1;
};

// The number of cases or runs that failed: their figures are missing.
int RunParent(const std::vector<Case>& cases, const QString& self)
{
    int failed = 0;
    std::printf("encoder depth %d\n", EncoderDepth());
    // "write-bound MB/s": the input rate at which writing the file's bytes
    // alone, plainly and on one thread, would take the encoding's time.
    std::printf("%-5s %-7s %-9s %-9s %3s %10s %10s %7s %12s %10s %10s %12s %9s %10s %9s\n", "row B",
                "signals", "data", "rows", "run", "enc MB/s", "memcpy MB/s", "ratio", "write-bound",
                "peak MiB", "input MiB", "file MiB", "enc CPU s", "CPU s/M", "stolen s");
    for (const Case& c : cases) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(self, {QStringLiteral("--child"), QString::number(c.rowWidth), QString::number(c.signalCount),
                       QString::number(int(c.data)), QString::number(c.rows), QString::number(c.runs)});
        p.waitForFinished(-1);
        const QStringList lines =
            QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const int log2rows = int(std::log2(double(c.rows)));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || lines.size() != c.runs) {
            std::printf("%-5u %-7u %-9s 2^%-7d failed\n", c.rowWidth, c.signalCount, kDataNames[c.data],
                        log2rows);
            ++failed;
            continue;
        }
        std::vector<double> rates, cpus, bounds;
        for (int run = 0; run < lines.size(); ++run) {
            const QStringList f = lines[run].simplified().split(' ');
            if (f.size() != 8 || f[7].toDouble() <= 0) {
                std::printf("%-5u %-7u %-9s 2^%-7d %3d failed\n", c.rowWidth, c.signalCount,
                            kDataNames[c.data], log2rows, run + 1);
                ++failed;
                continue;
            }
            const double enc = f[0].toDouble(), cpy = f[1].toDouble();
            const double inputMb = double(c.rows) * c.rowWidth / 1e6;
            const double writeSec = f[7].toDouble();
            std::printf("%-5u %-7u %-9s 2^%-7d %3d %10.0f %10.0f %7.3f %12.0f %10.1f %10.1f %12.1f %9.2f "
                        "%10.3f %9.2f\n",
                        c.rowWidth, c.signalCount, kDataNames[c.data], log2rows, run + 1, enc, cpy, enc / cpy,
                        inputMb / writeSec, f[2].toDouble() / 1024, f[3].toDouble() / 1024,
                        f[4].toDouble() / 1048576.0, f[5].toDouble(),
                        f[5].toDouble() / (double(c.rows) / 1e6), f[6].toDouble());
            rates.push_back(enc);
            cpus.push_back(f[5].toDouble() / (double(c.rows) / 1e6));
            bounds.push_back(inputMb / writeSec);
        }
        if (rates.size() > 1) {
            const bench::Spread rate = bench::SpreadOf(rates), cpu = bench::SpreadOf(cpus),
                                bound = bench::SpreadOf(bounds);
            const auto fast = std::count_if(rates.begin(), rates.end(), [](double r) { return r >= 1000; });
            std::printf(
                "      median %.0f MB/s (%.0f to %.0f), %d of %d runs at 1000 MB/s or more; median %.3f "
                "CPU s/M (%.3f to %.3f); median write-bound %.0f MB/s (%.0f to %.0f)\n",
                rate.median, rate.min, rate.max, int(fast), int(rates.size()), cpu.median, cpu.min, cpu.max,
                bound.median, bound.min, bound.max);
        }
        std::fflush(stdout);
    }
    return failed;
}

const char kUsage[] = "Usage: sdf_encode_bench [--quick | --target | --help]\n"
                      "  (none)     every case at 2^20 rows, then a selection at 2^24\n"
                      "  --quick    2^20 rows only\n"
                      "  --target   only the 16-byte-row, 32-signal mixed case at 2^24 rows\n"
                      "  --help     this text\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VelDurable::SetSyncing(false);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == QLatin1String("--child"))
        return RunChild(args[2].toUInt(), args[3].toUInt(), Data(args[4].toInt()), args[5].toULongLong(),
                        std::max(1, args[6].toInt()));

    // An option this program does not know runs nothing: a mistyped one would otherwise
    // start the whole, long benchmark.
    for (int i = 1; i < args.size(); ++i) {
        const bool help = args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h");
        if (help || (args[i] != QLatin1String("--quick") && args[i] != QLatin1String("--target"))) {
            if (!help)
                std::fprintf(stderr, "sdf_encode_bench: unknown option %s\n", qPrintable(args[i]));
            std::fputs(kUsage, help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    const bool quick = args.contains(QStringLiteral("--quick"));
    const bool targetOnly = args.contains(QStringLiteral("--target"));
    std::vector<Case> cases;
    const Case target{16, 32, Mixed, uint64_t(1) << 24, 5};
    if (!targetOnly) {
        for (uint32_t w : {2u, 16u, 128u})
            for (uint32_t n : {1u, 16u, 128u, 1024u})
                for (Data d : {Constant, Sparse, Counter, Random})
                    cases.push_back({w, n, d, uint64_t(1) << 20});
        if (!quick) {
            // At 2^24 rows: every width and data kind with 16 signals, and
            // the widest rows with many quiet signals. Many busy signals at
            // 2^24 rows would write tens of gigabytes; their rate per row is
            // the one measured at 2^20.
            for (uint32_t w : {2u, 16u, 128u})
                for (Data d : {Constant, Sparse, Counter, Random})
                    cases.push_back({w, 16, d, uint64_t(1) << 24});
            for (Data d : {Constant, Sparse})
                cases.push_back({128, 1024, d, uint64_t(1) << 24});
        }
    }
    cases.push_back({16, 32, Mixed, uint64_t(1) << 20});
    if (!quick)
        cases.push_back(target);
    const int failed = RunParent(cases, QCoreApplication::applicationFilePath());
    if (failed > 0) {
        std::printf("%d cases or runs failed: their figures were not measured\n", failed);
        return 1;
    }
    return 0;
}
