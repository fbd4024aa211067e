// Throughput of the CSV and VCD export of a large capture against a plain
// sequential write of the same number of bytes, measured in the same run.
//
//   sdf_export_bench            2^24 rows, 36 signals
//   sdf_export_bench --rows N   N rows instead
//   --piece-rows N              rows per piece formatted in parallel (0: one thread)
//
// The capture is encoded into a temporary sample-data file first; each
// export then runs over all of its rows into the same temporary folder, and
// the baseline writes as many bytes there in 1 MiB pieces.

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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kRowWidth = 8;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// 24 one-bit signals in bytes 0..2 that toggle at rates from every 2nd to
// every 2^13th sample, a few of them at random; a counter byte, a slow
// counter, a sparse byte, a random byte and four 4-bit buses over bytes 3..7.
void FillRows(uint64_t first, uint64_t count, std::mt19937_64& rng, uint8_t* sparse,
              std::vector<uint8_t>* rows)
{
    rows->assign(size_t(count * kRowWidth), 0);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t s = first + i;
        uint8_t* row = rows->data() + i * kRowWidth;
        uint32_t bits = 0;
        for (uint32_t b = 0; b < 24; ++b) {
            const bool on = b % 6 == 5 ? (rng() % 97 == 0) != 0 : ((s >> (b % 13 + 1)) & 1) != 0;
            bits |= uint32_t(on) << b;
        }
        if (rng() % 4096 == 0)
            *sparse = uint8_t(rng());
        row[0] = uint8_t(bits);
        row[1] = uint8_t(bits >> 8);
        row[2] = uint8_t(bits >> 16);
        row[3] = uint8_t(s);
        row[4] = uint8_t(s >> 10);
        row[5] = *sparse;
        row[6] = uint8_t(rng());
        row[7] = uint8_t((s >> 6) * 0x11);
    }
}

int Encode(const QString& path, uint64_t rows)
{
    SampleSignalMap map;
    uint32_t id = 1;
    auto add = [&](const char* name, uint32_t width, uint32_t offset) {
        SampleSignal s;
        s.setId(id++);
        s.setName(QString::fromLatin1(name) + QString::number(id - 1));
        s.setKind(width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        s.SetWidth(width);
        s.SetBitOffset(offset);
        map.Insert(s);
    };
    for (uint32_t b = 0; b < 24; ++b)
        add("bit", 1, b);
    add("count", 8, 24);
    add("slow", 8, 32);
    add("sparse", 8, 40);
    add("noise", 8, 48);
    for (uint32_t n = 0; n < 4; ++n)
        add("nib", 4, 56 + 4 * (n % 2));
    add("wide", 24, 24);
    add("pair", 16, 40);
    add("all", 64, 0);
    add("top", 12, 52);

    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(path);
    enc.SetRowWidth(kRowWidth);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0)
        return -1;
    std::mt19937_64 rng(7);
    uint8_t sparse = 0;
    std::vector<uint8_t> chunk;
    const uint64_t piece = 1 << 16;
    for (uint64_t first = 0; first < rows; first += piece) {
        const uint64_t n = std::min(piece, rows - first);
        FillRows(first, n, rng, &sparse, &chunk);
        enc.AddSamples(chunk.data(), n);
    }
    enc.Flush();
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    SdfCloseOptions options;
    options.SetDefaults();
    std::printf("signals: %u, row width %u bytes\n", map.Count(), kRowWidth);
    return enc.Finish(options);
}

struct Figures
{
    double seconds = 0;
    uint64_t bytes = 0;
};

Figures RunExport(const QString& sdf, const QString& folder, int format, uint64_t rows)
{
    SdfExportJob job;
    job.GetExport()->SetFormat(format);
    job.GetExport()->SetRadix(1);
    job.GetExport()->SetOutputFolder(folder);
    job.GetExport()->SetOutputName(QStringLiteral("capture.sdf"));
    job.SetFileName(sdf);
    job.SetRanges(QStringLiteral("0-%1").arg(rows - 1));
    bool aborted = false;
    const Clock::time_point start = Clock::now();
    VelRes result = job.Run(&aborted);
    Figures f;
    f.seconds = Seconds(start);
    if (result.HasError()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.ToString()));
        std::exit(1);
    }
    f.bytes = uint64_t(QFileInfo(job.OutputFileName()).size());
    QFile::remove(job.OutputFileName());
    return f;
}

// sync: the time includes writing the bytes out to the disk (fsync), which
// the exports do not wait for; without it both stop at the page cache.
Figures PlainWrite(const QString& folder, uint64_t bytes, bool sync)
{
    const QString name = folder + QStringLiteral("/plain.bin");
    std::vector<char> buffer(size_t(1) << 20, 'x');
    const Clock::time_point start = Clock::now();
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(1);
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t n = std::min<uint64_t>(buffer.size(), bytes - done);
        file.write(buffer.data(), qint64(n));
        done += n;
    }
    file.flush();
    if (sync)
        fsync(file.handle());
    file.close();
    Figures f;
    f.seconds = Seconds(start);
    f.bytes = bytes;
    QFile::remove(name);
    return f;
}

void Print(const char* what, uint64_t rows, const Figures& f, const Figures& cached, const Figures& synced)
{
    const double mb = double(f.bytes) / 1e6;
    std::printf("%s: %.0f rows/s, %.1f MB in %.2f s = %.1f MB/s\n", what, double(rows) / f.seconds, mb,
                f.seconds, mb / f.seconds);
    std::printf("     plain write of the same bytes: %.1f MB/s to the page cache (export at %.0f%% of it), "
                "%.1f MB/s with fsync (export at %.0f%% of it)\n",
                mb / cached.seconds, 100.0 * cached.seconds / f.seconds, mb / synced.seconds,
                100.0 * synced.seconds / f.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    uint64_t rows = uint64_t(1) << 24;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--piece-rows") == 0)
            ExportSdfLocal::SetPieceRows(std::strtoull(argv[i + 1], nullptr, 10));
    }
    std::printf("rows per piece: %llu\n", static_cast<unsigned long long>(ExportSdfLocal::PieceRows()));
    QTemporaryDir dir;
    const QString sdf = dir.filePath(QStringLiteral("capture.sdf"));
    const Clock::time_point start = Clock::now();
    if (Encode(sdf, rows) != 0) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    std::printf("rows: %llu, sample-data file %.1f MB encoded in %.2f s\n",
                static_cast<unsigned long long>(rows), double(QFileInfo(sdf).size()) / 1e6, Seconds(start));

    const Figures vcd = RunExport(sdf, dir.path(), Export::Vcd, rows);
    Print("VCD", rows, vcd, PlainWrite(dir.path(), vcd.bytes, false),
          PlainWrite(dir.path(), vcd.bytes, true));
    const Figures csv = RunExport(sdf, dir.path(), Export::Csv, rows);
    Print("CSV", rows, csv, PlainWrite(dir.path(), csv.bytes, false),
          PlainWrite(dir.path(), csv.bytes, true));

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
