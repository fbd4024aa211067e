#include "EncTestSupport.h"

#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalValue.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <random>
#include <sys/resource.h>

using namespace enctest;

namespace {

struct SigSpec
{
    uint32_t id;
    uint32_t width;
    uint32_t offset;
};

// Rows whose bytes follow different patterns, so that signals over them are
// constant, change now and then, count, or change at random.
std::vector<uint8_t> MakeRows(uint32_t rowWidth, uint64_t rows, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> out(rowWidth * rows);
    std::vector<uint8_t> sparse(rowWidth, 0);
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint32_t b = 0; b < rowWidth; ++b) {
            uint8_t v = 0;
            switch (b % 4) {
            case 0:
                v = 0xA5;
                break;
            case 1:
                if (rng() % 3000 == 0)
                    sparse[b] ^= uint8_t(1u << (rng() % 8));
                v = sparse[b];
                break;
            case 2:
                v = uint8_t(r >> (b % 11));
                break;
            case 3:
                v = uint8_t(rng());
                break;
            }
            out[r * rowWidth + b] = v;
        }
    }
    return out;
}

std::vector<SigSpec> MakeSignals(uint32_t rowWidth, uint32_t count, uint32_t maxWidth, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<SigSpec> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t width = 1 + rng() % std::min(maxWidth, rowWidth * 8);
        const uint32_t offset = rng() % (rowWidth * 8 - width + 1);
        out.push_back(SigSpec{i + 1, width, offset});
    }
    return out;
}

void FillMap(const std::vector<SigSpec>& sigs, SampleSignalMap* map)
{
    for (const SigSpec& s : sigs) {
        SampleSignal sig;
        sig.setId(s.id);
        sig.setName(QStringLiteral("s%1").arg(s.id));
        sig.setKind(s.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        sig.SetWidth(s.width);
        sig.SetBitOffset(s.offset);
        map->Insert(sig);
    }
}

SdfCloseOptions Defaults()
{
    SdfCloseOptions o;
    o.SetDefaults();
    return o;
}

// Encodes rows in uneven pieces; the encoder's result of Finish.
int Encode(const QString& file, const std::vector<SigSpec>& sigs, uint32_t rowWidth,
           const std::vector<uint8_t>& rows, uint64_t count)
{
    SampleSignalMap map;
    FillMap(sigs, &map);
    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(file);
    enc.SetRowWidth(rowWidth);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0)
        return -100;
    const uint64_t pieces[] = {1, 999, 70000, 3};
    uint64_t done = 0;
    for (int i = 0; done < count; ++i) {
        const uint64_t n = std::min(count - done, pieces[i % 4]);
        enc.AddSamples(rows.data() + done * rowWidth, n);
        done += n;
    }
    enc.Flush();
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    return enc.Finish(Defaults());
}

// The file's level-0 records of every signal are the changes of the input.
void ExpectRawMatchesInput(const Series& s, const std::vector<SigSpec>& sigs, uint32_t rowWidth,
                           const std::vector<uint8_t>& rows, uint64_t count)
{
    for (const SigSpec& sig : sigs) {
        auto it = s.find({sig.id, 0});
        ASSERT_NE(it, s.end()) << "signal " << sig.id;
        EXPECT_TRUE(it->second == ExpectedChanges(rows, rowWidth, count, sig.offset, sig.width))
            << "signal " << sig.id << " width " << sig.width << " offset " << sig.offset;
    }
}

class EncoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(EncoderTest, RoundTripOfRandomRowsGivesTheInputValueAtEverySample)
{
    const uint32_t rowWidth = 21;
    const uint64_t count = 2 * 65536 + 1234; // a partly filled last buffer
    const std::vector<SigSpec> sigs = MakeSignals(rowWidth, 40, 130, 3);
    const std::vector<uint8_t> rows = MakeRows(rowWidth, count, 9);
    ASSERT_EQ(Encode(Path("rt.sdf"), sigs, rowWidth, rows, count), 0);

    Series s;
    std::map<uint32_t, uint32_t> widths;
    SdfInfoRecord info;
    ASSERT_EQ(ReadFileSeries(Path("rt.sdf"), &s, &widths, &info), "");
    EXPECT_EQ(info.rowCount, count);
    ExpectRawMatchesInput(s, sigs, rowWidth, rows, count);
    EXPECT_EQ(CheckFolds(s, widths, count), "");

    // The value decoder agrees at random samples.
    SignalDataBaseDecoder dec;
    ASSERT_EQ(dec.Open(SdfFile(Path("rt.sdf"))), 0);
    std::mt19937_64 rng(1);
    for (int i = 0; i < 400; ++i) {
        const SigSpec& sig = sigs[rng() % sigs.size()];
        const uint64_t sample = rng() % count;
        ValueRequest req;
        req.signalId = sig.id;
        req.sample = sample;
        SignalValue* v = dec.ValueAt(req);
        ASSERT_NE(v, nullptr);
        const std::vector<uint8_t> want = Extract(rows.data() + sample * rowWidth, sig.offset, sig.width);
        ASSERT_EQ(std::vector<uint8_t>(v->Value(), v->Value() + want.size()), want)
            << "signal " << sig.id << " at " << sample;
    }
}

TEST_F(EncoderTest, RowWidthsAndSignalCountsTable)
{
    struct Case
    {
        uint32_t rowWidth, signalCount, maxWidth;
        uint64_t rows;
    };
    const Case cases[] = {{1, 3, 8, 70000}, {2, 16, 4, 65536}, {16, 128, 1, 65537}, {17, 5, 130, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row width " << c.rowWidth << " signals " << c.signalCount);
        const std::vector<SigSpec> sigs = MakeSignals(c.rowWidth, c.signalCount, c.maxWidth, c.rowWidth);
        const std::vector<uint8_t> rows = MakeRows(c.rowWidth, c.rows, c.signalCount);
        ASSERT_EQ(Encode(Path("t.sdf"), sigs, c.rowWidth, rows, c.rows), 0);
        Series s;
        std::map<uint32_t, uint32_t> widths;
        SdfInfoRecord info;
        ASSERT_EQ(ReadFileSeries(Path("t.sdf"), &s, &widths, &info), "");
        ExpectRawMatchesInput(s, sigs, c.rowWidth, rows, c.rows);
        EXPECT_EQ(CheckFolds(s, widths, c.rows), "");
    }
}

namespace {
std::atomic<uint32_t> g_delaySeed{1};
void RandomDelay(EncStage)
{
    // A cheap per-call pseudo-random pause of 0 to 200 microseconds.
    uint32_t x = g_delaySeed.fetch_add(0x9E3779B9u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    QThread::usleep(x % 200);
}
} // namespace

TEST_F(EncoderTest, DecodedContentDoesNotDependOnThreadTiming)
{
    const uint32_t rowWidth = 6;
    const uint64_t count = 4 * 65536 + 77;
    const std::vector<SigSpec> sigs = MakeSignals(rowWidth, 12, 20, 4);
    const std::vector<uint8_t> rows = MakeRows(rowWidth, count, 4);

    std::vector<Series> runs;
    for (uint32_t seed : {0u, 7u, 1234u}) {
        g_delaySeed = seed;
        EncStageHookSlot().store(seed ? &RandomDelay : nullptr);
        const int rc = Encode(Path("timing.sdf"), sigs, rowWidth, rows, count);
        EncStageHookSlot().store(nullptr);
        ASSERT_EQ(rc, 0);
        Series s;
        std::map<uint32_t, uint32_t> widths;
        SdfInfoRecord info;
        ASSERT_EQ(ReadFileSeries(Path("timing.sdf"), &s, &widths, &info), "");
        EXPECT_EQ(CheckFolds(s, widths, count), "") << "seed " << seed;
        runs.push_back(s);
    }
    // Level-0 records are the same whatever the timing; where folded blocks
    // begin may differ, but each folded record is consistent (checked above).
    for (size_t i = 1; i < runs.size(); ++i) {
        for (const SigSpec& sig : sigs)
            EXPECT_TRUE(runs[i].at({sig.id, 0}) == runs[0].at({sig.id, 0})) << "signal " << sig.id;
    }
    ExpectRawMatchesInput(runs[0], sigs, rowWidth, rows, count);
}

TEST_F(EncoderTest, FlushWithZeroRowsGivesAValidFile)
{
    SampleSignalMap map;
    FillMap({{1, 1, 0}, {2, 12, 3}}, &map);
    SdfInfoRecord info{2, 1, 0}; // the reader wants more rows than captures
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(Path("empty.sdf"));
    enc.SetRowWidth(2);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    ASSERT_EQ(enc.Open(false), 0);
    EXPECT_EQ(enc.Flush(), 0);
    EXPECT_EQ(enc.RowCount(), 0u);
    ASSERT_EQ(enc.Finish(Defaults()), 0);

    // The reader takes no file whose signals have no values at all, so the
    // layout is checked here: complete header, then an index section with
    // the two definitions and no block list, then the info section.
    QFile f(Path("empty.sdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const auto* p = reinterpret_cast<const uint8_t*>(all.constData());
    const size_t size = size_t(all.size());
    ASSERT_GT(size, 1024u);
    EXPECT_EQ(p[0], Sdf::StateComplete);
    EXPECT_EQ(std::memcmp(p + 1, Sdf::FormatUuid, 16), 0);
    size_t pos = 1 + 16 + 1 + 4;
    ASSERT_EQ(p[pos++], Sdf::TagIndexOffset);
    uint64_t indexOffset = 0, infoOffset = 0, v = 0;
    pos += size_t(VarInt::Decode(p + pos, size - pos, &indexOffset));
    ASSERT_EQ(p[pos++], Sdf::TagInfoOffset);
    pos += size_t(VarInt::Decode(p + pos, size - pos, &infoOffset));
    EXPECT_EQ(p[pos], Sdf::TagEnd);
    EXPECT_EQ(indexOffset, 1024u) << "no data block before the index section";
    pos = size_t(indexOffset);
    ASSERT_EQ(p[pos++], Sdf::IndexTagSection);
    uint64_t len = 0;
    pos += size_t(VarInt::Decode(p + pos, size - pos, &len));
    const size_t sectionEnd = pos + size_t(len);
    EXPECT_EQ(sectionEnd, infoOffset);
    ASSERT_EQ(p[pos++], Sdf::IndexTagDefinitions);
    pos += size_t(VarInt::Decode(p + pos, size - pos, &v));
    EXPECT_EQ(v, 2u);
    for (int d = 0; d < 2; ++d) {
        uint64_t id = 0, kind = 0, width = 0, nameLen = 0;
        pos += size_t(VarInt::Decode(p + pos, size - pos, &id));
        pos += size_t(VarInt::Decode(p + pos, size - pos, &kind));
        pos += size_t(VarInt::Decode(p + pos, size - pos, &width));
        pos += size_t(VarInt::Decode(p + pos, size - pos, &nameLen));
        pos += size_t(nameLen);
        EXPECT_EQ(id, uint64_t(d + 1));
    }
    EXPECT_EQ(pos + 1, sectionEnd) << "only the end tag follows the definitions";
    EXPECT_EQ(p[pos], Sdf::TagEnd);
    const uint8_t info2[] = {0x01, 0x12, 0x02, 0x11, 0x03, 0x10, 0x00};
    ASSERT_EQ(size, sectionEnd + sizeof(info2));
    EXPECT_EQ(std::memcmp(p + sectionEnd, info2, sizeof(info2)), 0);
}

TEST_F(EncoderTest, MoreEncodingsThanGlobalPoolThreadsAllFinish)
{
    // Each encoding runs as a global-pool task and waits for its stages; the
    // stages must not need a global-pool thread themselves.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int oldMax = pool->maxThreadCount();
    pool->setMaxThreadCount(2);
    const uint32_t rowWidth = 4;
    const uint64_t count = 3 * 65536 + 5;
    const std::vector<SigSpec> sigs = MakeSignals(rowWidth, 8, 12, 8);
    const std::vector<uint8_t> rows = MakeRows(rowWidth, count, 8);
    std::atomic<int> ok{0};
    for (int i = 0; i < 5; ++i) {
        const QString name = Path("many") + QString::number(i);
        pool->start([&, name] {
            if (Encode(name, sigs, rowWidth, rows, count) == 0)
                ++ok;
        });
    }
    const bool done = pool->waitForDone(120000);
    pool->setMaxThreadCount(oldMax);
    ASSERT_TRUE(done);
    EXPECT_EQ(ok.load(), 5);
    Series s;
    std::map<uint32_t, uint32_t> widths;
    SdfInfoRecord info;
    ASSERT_EQ(ReadFileSeries(Path("many4"), &s, &widths, &info), "");
    ExpectRawMatchesInput(s, sigs, rowWidth, rows, count);
}

TEST_F(EncoderTest, WriteFailureMakesFinishFailAndLeavesTheFileIncomplete)
{
    const uint32_t rowWidth = 8;
    const uint64_t count = 4 * 65536;
    const std::vector<SigSpec> sigs = MakeSignals(rowWidth, 16, 16, 2);
    const std::vector<uint8_t> rows = MakeRows(rowWidth, count, 2);

    // Writes beyond 256 KiB fail (EFBIG instead of a signal).
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int rc = Encode(Path("full.sdf"), sigs, rowWidth, rows, count);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, -1);
    QFile f(Path("full.sdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(uint8_t(f.read(1).at(0)), Sdf::StateComplete);
}

TEST_F(EncoderTest, SignalOutsideTheRowIsRefusedAtOpen)
{
    SampleSignalMap map;
    FillMap({{1, 9, 0}, {2, 4, 13}}, &map); // bits 13..16 of a 2-byte row
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(Path("bad.sdf"));
    enc.SetRowWidth(2);
    enc.SetSignalMap(&map);
    EXPECT_EQ(enc.Open(false), -1);
    const uint8_t row[2] = {1, 2};
    EXPECT_EQ(enc.AddSamples(row, 1), 0);
    EXPECT_EQ(enc.Flush(), 0);
    EXPECT_EQ(enc.Finish(Defaults()), -1);
}

TEST_F(EncoderTest, RowWiderThanTheLimitIsRefusedAtOpen)
{
    const uint32_t widest = SignalDataBaseEncoderForSamples::kMaxRowWidth;
    for (uint32_t rowWidth : {widest, widest + 1}) {
        SCOPED_TRACE(rowWidth);
        SampleSignalMap map;
        FillMap({{1, 8, (rowWidth - 1) * 8}}, &map); // the row's last byte
        SignalDataBaseEncoderForSamples enc;
        enc.SetFileName(Path("wide.sdf"));
        enc.SetRowWidth(rowWidth);
        enc.SetSignalMap(&map);
        EXPECT_EQ(enc.Open(false), rowWidth == widest ? 0 : -1);
        EXPECT_EQ(enc.Flush(), 0);
        enc.Finish(Defaults());
    }
}

TEST_F(EncoderTest, AppendWithTimestampedRowsAddsAnIndexSection)
{
    const uint32_t rowWidth = 3;
    const uint64_t count = 70000;
    const std::vector<SigSpec> sigs = MakeSignals(rowWidth, 4, 10, 6);
    const std::vector<uint8_t> rows = MakeRows(rowWidth, count, 6);
    ASSERT_EQ(Encode(Path("app.sdf"), sigs, rowWidth, rows, count), 0);
    uint64_t headerEnd = 0;
    {
        SignalDataBaseDecoder dec;
        ASSERT_EQ(dec.Open(SdfFile(Path("app.sdf"))), 0);
        headerEnd = dec.HeaderEnd();
    }

    // A new 5-bit signal whose rows carry their own, sparse sample numbers.
    const uint32_t newWidth = 1;
    SampleSignalMap map;
    FillMap({{5, 5, 0}}, &map);
    std::vector<uint8_t> newRows;
    std::vector<uint64_t> numbers;
    for (uint64_t i = 0; i < 66000; ++i) {
        newRows.push_back(uint8_t((i / 3) & 0x1F));
        numbers.push_back(i * 2 + (i % 5 == 0));
    }
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(Path("app.sdf"));
    enc.SetRowWidth(newWidth);
    enc.SetTimestampedRows(true);
    enc.SetSignalMap(&map);
    ASSERT_EQ(enc.Open(true), 0);
    enc.AddSamplesWithTimestamps(newRows.data(), numbers.data(), 40000);
    enc.AddSamplesWithTimestamps(newRows.data() + 40000, numbers.data() + 40000, 26000);
    enc.Flush();
    EXPECT_EQ(enc.RowCount(), 0u);
    SdfCloseOptions o;
    o.Clear();
    o.SetIndex(true);
    o.SetIndexLink(true);
    o.SetLinkPosition(uint32_t(headerEnd));
    ASSERT_EQ(enc.Finish(o), 0);

    Series s;
    std::map<uint32_t, uint32_t> widths;
    SdfInfoRecord info;
    ASSERT_EQ(ReadFileSeries(Path("app.sdf"), &s, &widths, &info), "");
    ExpectRawMatchesInput(s, sigs, rowWidth, rows, count);
    EXPECT_TRUE(s.at({5, 0}) == ExpectedChanges(newRows, newWidth, numbers.size(), 0, 5, numbers.data()));
}

// Signals that change on most rows of some buffers and rarely in others: the
// split stage encodes busy buffers itself, quiet ones go through the item as
// records, and the two meet at buffer boundaries (a first row repeating the
// previous buffer's last row, level 1 with a value in progress, identical
// fold values in a row).
namespace {
void SlowStoreAndFold(EncStage stage)
{
    if (stage == EncStage::StoreAndFold)
        QThread::msleep(2);
}
} // namespace

TEST_F(EncoderTest, BusyAndQuietBuffersOfOneSignalEncodeAlike)
{
    const uint32_t rowWidth = 5;
    const uint64_t perBuffer = 65536;
    const uint64_t count = 7 * perBuffer + 500;
    // Buffer by buffer: which of the busy signals change on most rows.
    const bool busy[8] = {true, true, false, true, false, false, true, true};
    std::mt19937_64 rng(11);
    std::vector<uint8_t> rows(count * rowWidth);
    uint8_t cur[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    for (uint64_t r = 0; r < count; ++r) {
        const uint64_t b = r / perBuffer;
        const bool boundary = r % perBuffer == 0 && r > 0;
        if (!boundary || b % 2 == 1) {
            if (busy[b]) {
                cur[0] = uint8_t(rng());                            // 4 + 4 bits
                cur[1] = uint8_t((cur[1] & 0xF0) | (rng() & 0x0F)); // 1 bit, 3 bits
            } else if (rng() % 5000 == 0) {
                cur[0] ^= 0x11;
                cur[1] ^= 0x03;
            }
            // Always busy: a counter byte, and 12 bits spanning two bytes.
            cur[2] = uint8_t(r);
            const uint16_t x = uint16_t(rng());
            cur[3] = uint8_t(x);
            // Changes on 16 rows of every 32: half the rows, but too few
            // fold values for a level-1 block of its own.
            const uint8_t hi = uint8_t(r % 32 < 16 ? (cur[4] >> 4) + 1 : cur[4] >> 4);
            cur[4] = uint8_t(hi << 4 | ((x >> 8) & 0x0F));
        }
        // Even buffers after the first start with their predecessor's last
        // row: the first row repeats every value.
        std::memcpy(&rows[r * rowWidth], cur, rowWidth);
    }
    const std::vector<SigSpec> sigs = {{1, 4, 0},  {2, 4, 4},   {3, 1, 8},  {4, 3, 9},
                                       {5, 8, 16}, {6, 12, 24}, {7, 7, 33}, {8, 4, 36}};
    std::map<uint32_t, uint32_t> widths;
    // Once as it comes, and once with a store-and-fold stage slow to take
    // its items and no partial buffer at the end, so that the dispatch keeps
    // blocks back up to the end of the capture.
    for (const bool slowFold : {false, true}) {
        const uint64_t n = slowFold ? count / perBuffer * perBuffer : count;
        EncStageHookSlot().store(slowFold ? &SlowStoreAndFold : nullptr);
        const int rc = Encode(Path("busy.sdf"), sigs, rowWidth, rows, n);
        EncStageHookSlot().store(nullptr);
        ASSERT_EQ(rc, 0);
        Series s;
        SdfInfoRecord info;
        ASSERT_EQ(ReadFileSeries(Path("busy.sdf"), &s, &widths, &info), "");
        ExpectRawMatchesInput(s, sigs, rowWidth, rows, n);
        EXPECT_EQ(CheckFolds(s, widths, n), "") << (slowFold ? "slow store-and-fold" : "");
    }

    // Rows with their own sample numbers, changing on every row.
    SampleSignalMap map;
    FillMap({{1, 6, 1}}, &map);
    std::vector<uint8_t> stamped;
    std::vector<uint64_t> numbers;
    for (uint64_t i = 0; i < 2 * perBuffer + 100; ++i) {
        stamped.push_back(uint8_t((i * 7 + (i >> 5)) & 0x7E));
        numbers.push_back(i * 8 + (i % 7));
    }
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(Path("stamped.sdf"));
    enc.SetRowWidth(1);
    enc.SetTimestampedRows(true);
    enc.SetSignalMap(&map);
    SdfInfoRecord sinfo;
    enc.SetInfo(&sinfo);
    ASSERT_EQ(enc.Open(false), 0);
    enc.AddSamplesWithTimestamps(stamped.data(), numbers.data(), numbers.size());
    enc.Flush();
    sinfo.rowCount = numbers.back() + 1;
    sinfo.captureCount = 1;
    ASSERT_EQ(enc.Finish(Defaults()), 0);
    Series t;
    ASSERT_EQ(ReadFileSeries(Path("stamped.sdf"), &t, &widths, &sinfo), "");
    EXPECT_TRUE(t.at({1, 0}) == ExpectedChanges(stamped, 1, numbers.size(), 1, 6, numbers.data()));
    EXPECT_EQ(CheckFolds(t, widths, numbers.back() + 1), "");
}

// The dispatch stage keeps a busy signal's blocks while its item waits to be taken; with no
// list left, it publishes them. A flush that ends while it is at that point still finds them.
namespace {
void SlowFoldAndSlowPublishOfTheKept(EncStage stage)
{
    if (stage == EncStage::StoreAndFold)
        QThread::msleep(5);
    else if (stage == EncStage::PublishKept)
        QThread::msleep(100);
}
} // namespace

TEST_F(EncoderTest, BlocksKeptByTheDispatchStageAtTheEndReachTheFile)
{
    const std::vector<SigSpec> sigs = {{1, 8, 0}};
    const uint64_t count = 300000;
    std::vector<uint8_t> rows(count);
    for (uint64_t r = 0; r < count; ++r)
        rows[r] = uint8_t(r);
    EncStageHookSlot().store(&SlowFoldAndSlowPublishOfTheKept);
    const int rc = Encode(Path("kept.sdf"), sigs, 1, rows, count);
    EncStageHookSlot().store(nullptr);
    ASSERT_EQ(rc, 0);
    Series s;
    std::map<uint32_t, uint32_t> widths;
    SdfInfoRecord info;
    ASSERT_EQ(ReadFileSeries(Path("kept.sdf"), &s, &widths, &info), "");
    ExpectRawMatchesInput(s, sigs, 1, rows, count);
    EXPECT_EQ(CheckFolds(s, widths, count), "");
}
