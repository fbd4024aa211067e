// Throughput of the CSV and VCD export, with the baselines measured in the
// same run: a memcpy of the raw rows, a plain sequential write of as many
// bytes as the export wrote, the disk's durable write of as many, and (the
// floor) a minimal single-threaded VCD writer over the raw rows, written
// here.
//
//   sdf_export_bench                 both captures below
//   --capture bits16|mixed           one of them
//   --rows N                         N rows instead of the capture's own
//   --piece-rows N                   rows per piece formatted in parallel
//   --runs N                         runs of each export (5)
//   --write-back-step BYTES          the synced exports' write-back step (the
//                                    program's unless given; 0: the final
//                                    sync alone)
//   --sync-steps N                   the synced exports' data synced in the
//                                    background every N write-back steps (the
//                                    program's unless given; 0: none)
//
//   bits16   16 one-bit signals, 2^22 rows: each export on one thread (the
//            export's own, piece rows 0) and on its piece workers
//   mixed    36 signals of 1 to 64 bits over 8-byte rows, 2^24 rows: each
//            export on its piece workers
//
// The capture is encoded into a temporary sample-data file first; each
// export then runs over all of its rows into the same temporary folder.
// "CPU s" is the process's CPU time during the export, "stolen s" the CPU
// time the hypervisor took from this machine's CPUs meanwhile; "digest" is
// a hash of the file after its first line (the VCD's date), equal for equal
// output. After the runs, the median and the spread (lowest to highest) of
// each export's rate and CPU time, and for the piece workers their median
// rate over the one-thread median.
//
// Each export runs twice in each run: without syncs (VelDurable::SetSyncing(false)), its file
// stopping at the page cache as the plain write and the floor do, and synced as the program runs
// it (its text handed to the disk as it grows and its data synced in the background every few
// steps, the finished file synced before it takes its name and its folder after). After each synced export,
// the disk's durable write of as many bytes (a dd-like write in 1 MiB pieces with one fsync at the end) is
// timed: "disk MB/s". The sample-data file itself is encoded without syncs.

#include "base/VelDurable.h"
#include "bench/BenchSupport.h"
#include "sdf/bus/SdfExportJob.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/export/Export.h"
#include "sdf/export/ExportSdfLocal.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfInfoRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Capture
{
    const char* name;
    uint32_t rowWidth;
    uint64_t rows;
    bool oneThread; // also export on the export's own thread alone
};

struct SignalShape
{
    const char* name;
    uint32_t width;
    uint32_t offset;
};

// bits16: four clocks and twelve random lines (below). mixed: 24 one-bit signals in bytes 0..2 that toggle
// at rates from every 2nd to every 2^13th sample, a few of them at random; a
// counter byte, a slow counter, a sparse byte, a random byte and four 4-bit
// buses over bytes 3..7.
class Rows
{
public:
    explicit Rows(const Capture& capture) : capture_(capture), rng_(7) {}

    void Fill(uint64_t first, uint64_t count, std::vector<uint8_t>* rows)
    {
        const uint32_t width = capture_.rowWidth;
        rows->assign(size_t(count * width), 0);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t s = first + i;
            uint8_t* row = rows->data() + i * width;
            if (width == 2) {
                // Four clocks (every sample, every 2nd, 4th and 8th) and
                // twelve lines that take a random value on every sample.
                uint32_t bits = uint32_t(rng_()) & 0xFFF0;
                for (uint32_t b = 0; b < 4; ++b)
                    bits |= uint32_t((s >> b) & 1) << b;
                row[0] = uint8_t(bits);
                row[1] = uint8_t(bits >> 8);
                continue;
            }
            uint32_t bits = 0;
            for (uint32_t b = 0; b < 24; ++b) {
                const bool on = b % 6 == 5 ? (rng_() % 97 == 0) != 0 : ((s >> (b % 13 + 1)) & 1) != 0;
                bits |= uint32_t(on) << b;
            }
            if (rng_() % 4096 == 0)
                sparse_ = uint8_t(rng_());
            row[0] = uint8_t(bits);
            row[1] = uint8_t(bits >> 8);
            row[2] = uint8_t(bits >> 16);
            row[3] = uint8_t(s);
            row[4] = uint8_t(s >> 10);
            row[5] = sparse_;
            row[6] = uint8_t(rng_());
            row[7] = uint8_t((s >> 6) * 0x11);
        }
    }

    std::vector<SignalShape> Signals() const
    {
        std::vector<SignalShape> list;
        if (capture_.rowWidth == 2) {
            for (uint32_t b = 0; b < 16; ++b)
                list.push_back({"bit", 1, b});
            return list;
        }
        for (uint32_t b = 0; b < 24; ++b)
            list.push_back({"bit", 1, b});
        list.push_back({"count", 8, 24});
        list.push_back({"slow", 8, 32});
        list.push_back({"sparse", 8, 40});
        list.push_back({"noise", 8, 48});
        for (uint32_t n = 0; n < 4; ++n)
            list.push_back({"nib", 4, 56 + 4 * (n % 2)});
        list.push_back({"wide", 24, 24});
        list.push_back({"pair", 16, 40});
        list.push_back({"all", 64, 0});
        list.push_back({"top", 12, 52});
        return list;
    }

private:
    Capture capture_;
    std::mt19937_64 rng_;
    uint8_t sparse_ = 0;
};

int Encode(const Capture& capture, const QString& path, std::vector<uint8_t>* raw)
{
    Rows source(capture);
    SampleSignalMap map;
    uint32_t id = 1;
    for (const SignalShape& shape : source.Signals()) {
        SampleSignal s;
        s.setId(id);
        s.setName(QString::fromLatin1(shape.name) + QString::number(id));
        s.setKind(shape.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        s.SetWidth(shape.width);
        s.SetBitOffset(shape.offset);
        map.Insert(s);
        ++id;
    }
    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(path);
    enc.SetRowWidth(capture.rowWidth);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0)
        return -1;
    std::vector<uint8_t> chunk;
    const uint64_t piece = 1 << 16;
    // The floor's input: the raw rows of a small capture are kept.
    const bool keep = uint64_t(capture.rowWidth) * capture.rows <= (uint64_t(64) << 20);
    for (uint64_t first = 0; first < capture.rows; first += piece) {
        const uint64_t n = std::min(piece, capture.rows - first);
        source.Fill(first, n, &chunk);
        if (enc.AddSamples(chunk.data(), n) != 0)
            return -1;
        if (keep)
            raw->insert(raw->end(), chunk.begin(), chunk.end());
    }
    if (enc.Flush() != 0)
        return -1;
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    SdfCloseOptions options;
    options.SetDefaults();
    return enc.Finish(options);
}

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    double stolen = 0;
    uint64_t bytes = 0;
    uint64_t digest = 0;
};

// FNV-1a over the file after its first line; a file that cannot be read ends the program.
uint64_t Digest(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the export %s cannot be read\n", qPrintable(name));
        std::exit(1);
    }
    file.readLine();
    uint64_t h = 1469598103934665603ull;
    std::vector<char> buffer(size_t(1) << 20);
    for (qint64 n; (n = file.read(buffer.data(), qint64(buffer.size()))) > 0;) {
        for (qint64 i = 0; i < n; ++i)
            h = (h ^ uint8_t(buffer[size_t(i)])) * 1099511628211ull;
    }
    return h;
}

Figures RunExport(const QString& sdf, const QString& folder, int format, uint64_t rows, bool synced)
{
    SdfExportJob job;
    job.GetExport()->SetFormat(format);
    job.GetExport()->SetRadix(1);
    job.GetExport()->SetOutputFolder(folder);
    job.GetExport()->SetOutputName(QStringLiteral("capture.sdf"));
    job.SetFileName(sdf);
    job.SetRanges(QStringLiteral("0-%1").arg(rows - 1));
    bool aborted = false;
    VelDurable::SetSyncing(synced);
    const bench::CpuMeter meter;
    const Clock::time_point start = Clock::now();
    VelRes result = job.Run(&aborted);
    Figures f;
    f.seconds = Seconds(start);
    VelDurable::SetSyncing(false);
    f.cpu = meter.Cpu();
    f.stolen = meter.Stolen();
    if (result.HasError()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.ToString()));
        std::exit(1);
    }
    f.bytes = uint64_t(QFileInfo(job.OutputFileName()).size());
    f.digest = Digest(job.OutputFileName());
    QFile::remove(job.OutputFileName());
    return f;
}

// Writes bytes in 1 MiB pieces; the time stops at the page cache.
double PlainWrite(const QString& folder, uint64_t bytes)
{
    const QString name = folder + QStringLiteral("/plain.bin");
    std::vector<char> buffer(size_t(1) << 20, 'x');
    const Clock::time_point start = Clock::now();
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(1);
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t n = std::min<uint64_t>(buffer.size(), bytes - done);
        if (file.write(buffer.data(), qint64(n)) != qint64(n))
            std::exit(1);
        done += n;
    }
    if (!file.flush())
        std::exit(1);
    file.close();
    const double seconds = Seconds(start);
    QFile::remove(name);
    return seconds;
}

// The disk's durable write of bytes; the program ends when it fails.
double DiskWrite(const QString& folder, uint64_t bytes)
{
    const double seconds = bench::DurableWriteSeconds(
        QFile::encodeName(folder + QStringLiteral("/disk.bin")).constData(), bytes);
    if (seconds < 0) {
        std::fprintf(stderr, "the durable write into %s failed\n", qPrintable(folder));
        std::exit(1);
    }
    return seconds;
}

double Memcpy(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> to(std::min<size_t>(raw.size(), size_t(1) << 20));
    const Clock::time_point start = Clock::now();
    for (size_t at = 0; at < raw.size(); at += to.size())
        std::memcpy(to.data(), raw.data() + at, std::min(to.size(), raw.size() - at));
    const double seconds = Seconds(start);
    volatile uint8_t sink = to.empty() ? 0 : to[raw.size() % to.size()];
    (void)sink;
    return seconds;
}

// The floor: a VCD of one-bit signals straight from the raw rows of two
// bytes, one thread, into a file in 1 MiB writes.
Figures MinimalVcd(const QString& folder, const std::vector<uint8_t>& raw)
{
    const QString name = folder + QStringLiteral("/floor.vcd");
    const bench::CpuMeter meter;
    const Clock::time_point start = Clock::now();
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::exit(1);
    std::vector<char> buffer(size_t(1) << 20);
    size_t used = 0;
    uint64_t written = 0;
    auto flush = [&] {
        if (::write(fd, buffer.data(), used) != ssize_t(used))
            std::exit(1);
        written += used;
        used = 0;
    };
    std::string header = "$timescale 1ns $end\n$scope module DUT $end\n";
    for (int b = 0; b < 16; ++b)
        header += "$var wire 1 " + std::string(1, char('a' + b)) + " bit" + std::to_string(b + 1) + " $end\n";
    header += "$upscope $end\n$enddefinitions $end\n\n";
    std::memcpy(buffer.data(), header.data(), header.size());
    used = header.size();
    const uint64_t rows = raw.size() / 2;
    uint32_t previous = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint32_t row = uint32_t(raw[2 * r]) | uint32_t(raw[2 * r + 1]) << 8;
        uint32_t changed = r == 0 ? 0xFFFF : row ^ previous;
        previous = row;
        if (!changed)
            continue;
        if (used + 64 > buffer.size())
            flush();
        char* out = buffer.data() + used;
        *out++ = '#';
        char digits[20];
        int n = 0;
        uint64_t t = r;
        do {
            digits[n++] = char('0' + t % 10);
            t /= 10;
        } while (t);
        while (n)
            *out++ = digits[--n];
        *out++ = '\n';
        while (changed) {
            const int b = __builtin_ctz(changed);
            changed &= changed - 1;
            *out++ = char('0' + ((row >> b) & 1));
            *out++ = char('a' + b);
            *out++ = '\n';
        }
        used = size_t(out - buffer.data());
    }
    flush();
    ::close(fd);
    Figures f;
    f.seconds = Seconds(start);
    f.cpu = meter.Cpu();
    f.stolen = meter.Stolen();
    f.bytes = written;
    QFile::remove(name);
    return f;
}

void PrintHead()
{
    std::printf("%-7s %-6s %7s %-6s %3s %11s %8s %8s %12s %9s %9s %10s %9s %9s  %s\n", "capture", "format",
                "threads", "synced", "run", "rows/s", "wall s", "CPU s", "CPU s/M rows", "MB", "MB/s",
                "plain MB/s", "disk MB/s", "stolen s", "digest");
}

void PrintLine(const char* capture, const char* format, int threads, bool synced, int run, uint64_t rows,
               const Figures& f, double plainSeconds, double diskSeconds)
{
    const double mb = double(f.bytes) / 1e6;
    char disk[16] = "-";
    if (diskSeconds > 0)
        std::snprintf(disk, sizeof disk, "%.1f", mb / diskSeconds);
    std::printf("%-7s %-6s %7d %-6s %3d %11.0f %8.2f %8.2f %12.3f %9.1f %9.1f %10.1f %9s %9.2f  %016llx\n",
                capture, format, threads, synced ? "yes" : "no", run, double(rows) / f.seconds, f.seconds,
                f.cpu, f.cpu / (double(rows) / 1e6), mb, mb / f.seconds,
                plainSeconds > 0 ? mb / plainSeconds : 0.0, disk, f.stolen,
                static_cast<unsigned long long>(f.digest));
    std::fflush(stdout);
}

std::string Times(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f times", ratio);
    return text;
}

void PrintSpread(const char* what, const bench::Spread& rate, const bench::Spread& cpuPerM)
{
    std::printf("%s: median %.0f rows/s (%.0f to %.0f), median %.3f CPU s/M rows (%.3f to %.3f)\n", what,
                rate.median, rate.min, rate.max, cpuPerM.median, cpuPerM.min, cpuPerM.max);
}

void RunCapture(const Capture& capture, int runs)
{
    QTemporaryDir dir;
    const QString sdf = dir.filePath(QStringLiteral("capture.sdf"));
    std::vector<uint8_t> raw;
    const Clock::time_point start = Clock::now();
    if (Encode(capture, sdf, &raw) != 0) {
        std::fprintf(stderr, "encoding failed\n");
        std::exit(1);
    }
    std::printf("\n%s: %u-byte rows, %llu rows, sample-data file %.1f MB encoded in %.2f s\n", capture.name,
                capture.rowWidth, static_cast<unsigned long long>(capture.rows),
                double(QFileInfo(sdf).size()) / 1e6, Seconds(start));
    const double millions = double(capture.rows) / 1e6;
    bench::Spread floorCpu;
    if (!raw.empty()) {
        std::printf("baseline memcpy of the raw rows: %.0f MB/s\n", double(raw.size()) / 1e6 / Memcpy(raw));
        if (capture.rowWidth == 2) {
            std::vector<double> rates, cpus;
            for (int run = 1; run <= runs; ++run) {
                const Figures f = MinimalVcd(dir.path(), raw);
                std::printf("floor, minimal VCD writer over the raw rows, run %d: %.0f rows/s, %.2f CPU s, "
                            "%.3f CPU s/M rows, %.1f MB, stolen %.2f s\n",
                            run, double(capture.rows) / f.seconds, f.cpu, f.cpu / millions,
                            double(f.bytes) / 1e6, f.stolen);
                rates.push_back(double(capture.rows) / f.seconds);
                cpus.push_back(f.cpu / millions);
            }
            floorCpu = bench::SpreadOf(cpus);
            PrintSpread("floor", bench::SpreadOf(rates), floorCpu);
        }
    }
    PrintHead();
    const uint64_t pieceRows = ExportSdfLocal::PieceRows();
    const int workers = std::min(8, std::max(2, QThread::idealThreadCount()));
    struct Summary
    {
        std::string what;
        bench::Spread rate;
        bench::Spread cpu;
    };
    std::vector<Summary> summaries;
    std::vector<std::string> targets;
    for (const int format : {int(Export::Vcd), int(Export::Csv)}) {
        const char* name = format == Export::Vcd ? "VCD" : "CSV";
        double oneThread[2] = {0, 0};
        for (const bool single : {true, false}) {
            if (single && !capture.oneThread)
                continue;
            ExportSdfLocal::SetPieceRows(single ? 0 : pieceRows);
            std::vector<double> rates[2], cpus[2], seconds[2], diskRates, diskSeconds;
            // Unsynced and synced side by side in each run, so that both see the same machine.
            for (int run = 1; run <= runs; ++run) {
                for (const bool synced : {false, true}) {
                    const Figures f = RunExport(sdf, dir.path(), format, capture.rows, synced);
                    const double disk = synced ? DiskWrite(dir.path(), f.bytes) : 0;
                    PrintLine(capture.name, name, single ? 1 : workers, synced, run, capture.rows, f,
                              PlainWrite(dir.path(), f.bytes), disk);
                    rates[synced].push_back(double(capture.rows) / f.seconds);
                    cpus[synced].push_back(f.cpu / millions);
                    seconds[synced].push_back(f.seconds);
                    if (synced) {
                        diskRates.push_back(double(f.bytes) / 1e6 / disk);
                        diskSeconds.push_back(disk);
                    }
                }
            }
            for (const bool synced : {false, true}) {
                Summary sum{std::string(name) + ", " + std::to_string(single ? 1 : workers) + " thread" +
                                (single ? "" : "s") + (synced ? ", synced" : ", without syncs"),
                            bench::SpreadOf(rates[synced]), bench::SpreadOf(cpus[synced])};
                if (single)
                    oneThread[synced] = sum.rate.median;
                else if (oneThread[synced] > 0)
                    sum.what += " (" + Times(sum.rate.median / oneThread[synced]) + " one thread)";
                if (floorCpu.median > 0)
                    sum.what += ", " + Times(sum.cpu.median / floorCpu.median) + " the floor's CPU s";
                summaries.push_back(sum);
            }
            const bench::Spread disk = bench::SpreadOf(diskRates);
            std::printf(
                "disk, durable write of as many bytes as the %s export: median %.0f MB/s (%.0f to %.0f)\n",
                name, disk.median, disk.min, disk.max);
            const double plain = bench::SpreadOf(seconds[false]).median;
            const double synced = bench::SpreadOf(seconds[true]).median;
            const double diskTime = bench::SpreadOf(diskSeconds).median;
            char line[512];
            std::snprintf(
                line, sizeof line,
                "%s on %d thread%s, medians: without syncs %.3f s, synced %.3f s (%.2f times as long, "
                "%.0f%% of the rows/s), the disk's durable write of its bytes %.3f s; synced at %.2f "
                "times the larger",
                name, single ? 1 : workers, single ? "" : "s", plain, synced, synced / plain,
                100 * plain / synced, diskTime, synced / std::max(plain, diskTime));
            targets.push_back(line);
        }
    }
    ExportSdfLocal::SetPieceRows(pieceRows);
    for (const Summary& sum : summaries)
        PrintSpread(sum.what.c_str(), sum.rate, sum.cpu);
    for (const std::string& line : targets)
        std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VelDurable::SetSyncing(false);
    std::vector<Capture> captures = {{"bits16", 2, uint64_t(1) << 22, true},
                                     {"mixed", 8, uint64_t(1) << 24, false}};
    uint64_t rows = 0;
    int runs = 5;
    QString only;
    const char* const name = "sdf_export_bench";
    const auto usage = [](FILE* to) {
        std::fputs(
            "Usage: sdf_export_bench [--capture bits16|mixed] [--rows N] [--piece-rows N] [--runs N]\n"
            "                        [--write-back-step BYTES] [--sync-steps N]\n"
            "  The CSV and VCD export of each capture (both unless --capture names one), without syncs\n"
            "  and synced, beside a memcpy, a plain write, the disk's durable write and a minimal VCD\n"
            "  writer; 5 runs each unless --runs.\n",
            to);
    };
    uint64_t pieceRows = ExportSdfLocal::PieceRows();
    qint64 writeBackStep = VelDurable::WriteBackStep();
    int syncSteps = VelDurable::BackgroundSyncSteps();
    const auto capture = [&only](const char* program, const char* option, const char* text) {
        if (std::strcmp(text, "bits16") == 0 || std::strcmp(text, "mixed") == 0) {
            only = QString::fromLatin1(text);
            return true;
        }
        std::fprintf(stderr, "%s: %s takes bits16 or mixed, not \"%s\"\n", program, option, text);
        return false;
    };
    if (const int rc = bench::ReadOptions(argc, argv, name,
                                          {{"--capture", capture, {}},
                                           bench::Count("--rows", rows),
                                           bench::Count("--piece-rows", pieceRows),
                                           bench::Count("--write-back-step", writeBackStep),
                                           bench::Count("--sync-steps", syncSteps),
                                           bench::Count("--runs", runs)},
                                          usage);
        rc >= 0)
        return rc;
    ExportSdfLocal::SetPieceRows(pieceRows);
    VelDurable::SetWriteBackStep(writeBackStep);
    VelDurable::SetBackgroundSyncSteps(syncSteps);
    runs = std::max(1, runs);
    std::printf("rows per piece: %llu, write-back step %lld bytes, background sync every %d steps\n",
                static_cast<unsigned long long>(ExportSdfLocal::PieceRows()),
                static_cast<long long>(VelDurable::WriteBackStep()), VelDurable::BackgroundSyncSteps());
    for (Capture capture : captures) {
        if (!only.isEmpty() && only != QLatin1String(capture.name))
            continue;
        if (rows)
            capture.rows = rows;
        RunCapture(capture, runs);
    }
    std::printf("peak resident memory %.1f MB\n", double(bench::PeakRssKb()) / 1024.0);
    return 0;
}
