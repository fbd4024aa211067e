/*
 * Runs the bus operations on small files encoded by the test itself, and checks both the bytes on
 * disk and the signals read back. Expected records are worked out from the source rows kept in
 * memory, so they do not depend on the decoder. Other tests make an operation fail, at its checks
 * or in the middle of the append, and require the file to be as it was. The journal tests cover
 * the record kept beside an append, from which the next start can undo it, and the last ones run
 * the same operations as background jobs.
 */
#include "BusExportTestFiles.h"

#include "base/tests/SyncRecorder.h"

#include "sdf/bus/SdfAppendJournal.h"
#include "sdf/bus/SdfBusJob.h"
#include "sdf/bus/SdfBusOperations.h"
#include "sdf/format/SignalDefinition.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace bustest;

namespace {

// Gives each test its own folder, a standard file and the rows it was made from. Standard must run
// before Source, which reads those rows. The journal folder is set through a static call and so
// outlives the fixture object, which is why it is set and reset around each test.
class BusOperationsTest : public ::testing::Test
{
protected:
    // The records of appends go to a folder of the test's own.
    void SetUp() override { SdfAppendJournal::SetFolder(Path("appends")); }
    void TearDown() override { SdfAppendJournal::SetFolder(QString()); }

    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // Three one-bit signals a, b, c (ids 1, 2, 41) in bits 0..2, an 8-bit bus
    // d (id 5) in byte 1 and a 12-bit bus e (id 7) over bytes 2..3.
    QString Standard(uint64_t count = 3000)
    {
        const QString path = Path("std.sdf");
        // The highest id is 41, although 3, 4 and 6 are free; operations that pick ids themselves
        // are expected to go on from 42.
        const std::vector<Sig> sigs = {
            {1, "a", 1, 0}, {2, "b", 1, 1}, {5, "d", 8, 8}, {7, "e", 12, 16}, {41, "c", 1, 2}};
        EXPECT_EQ(WriteSdf(
                      path, sigs, 4, count,
                      [](uint64_t r, uint8_t* row) {
                          // Row 338 as an example: 338 / 7 is 48 and 338 / 50 is 6, both even, so
                          // a and b are 0, and 338 % 333 is 5, so c is 1 and the byte is 0x04.
                          // Byte 1 is 30. For e, 112 * 37 is 4144, which the 12-bit mask brings to
                          // 48.
                          row[0] = uint8_t(((r / 7) & 1) | (((r / 50) & 1) << 1) | ((r % 333 == 5) << 2));
                          row[1] = uint8_t(r / 11);
                          const uint32_t e = uint32_t((r / 3) * 37) & 0xFFF;
                          row[2] = uint8_t(e);
                          row[3] = uint8_t(e >> 8);
                      },
                      &rows),
                  0);
        return path;
    }

    // Reads bits of a source row, counted from bit 0 of byte 0. The row width of 4 is fixed, so
    // this fits the rows of Standard only.
    uint64_t Source(uint64_t r, uint32_t offset, uint32_t width) const
    {
        return Bits(rows, 4, r, offset, width);
    }

    QTemporaryDir dir;
    std::vector<uint8_t> rows;
};

TEST_F(BusOperationsTest, CreateBusJoinsBitsInListOrderUnderTheNextFreeId)
{
    const QString path = Standard();
    const QByteArray before = ReadAll(path);
    SignalDataBaseDecoder dec;
    ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
    // One past the header's end tag, so headerEnd - 1 is the byte where the new link record
    // begins.
    const int headerEnd = int(dec.HeaderEnd());
    SdfBusOperations ops(&dec);
    // Zero asks for an id to be chosen; the call writes the chosen one back.
    uint32_t newId = 0;
    std::atomic<int8_t> progress{0};
    ASSERT_EQ(ops.CreateBus({1, 2, 41}, &newId, &progress), 0) << ops.LastError().toStdString();
    EXPECT_EQ(newId, 42u);

    // The file grew at its end only; the header gained one index link record
    // over its old end tag: 03, the offset of the new index section, 00.
    const QByteArray after = ReadAll(path);
    EXPECT_EQ(after.left(headerEnd - 1), before.left(headerEnd - 1));
    EXPECT_EQ(after.mid(Sdf::HeaderAreaSize, before.size() - Sdf::HeaderAreaSize),
              before.mid(Sdf::HeaderAreaSize));
    ASSERT_EQ(uint8_t(after[headerEnd - 1]), Sdf::TagIndexOffset);
    uint64_t indexOffset = 0;
    const int n =
        VarInt::Decode(reinterpret_cast<const uint8_t*>(after.constData()) + headerEnd, 9, &indexOffset);
    ASSERT_GT(n, 0);
    EXPECT_EQ(uint8_t(after[headerEnd + n]), Sdf::TagEnd);
    EXPECT_GE(indexOffset, uint64_t(before.size()));
    EXPECT_EQ(uint8_t(after[int(indexOffset)]), Sdf::IndexTagSection);
    EXPECT_EQ(uint8_t(after[0]), Sdf::StateComplete);

    SignalDataBaseDecoder back;
    ASSERT_EQ(back.Open(SdfFileLocal(path)), 0);
    const SignalDefinition* bus = back.FindSignal(42);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->name, QStringLiteral("a[2..0]"));
    EXPECT_EQ(bus->kind, Sdf::KindComposedBus);
    EXPECT_EQ(bus->width, 3u);
    EXPECT_EQ(bus->memberIds, QVector<uint32_t>({1, 2, 41}));
    // a is bit 0, b bit 1 and c bit 2, in the order of the list. Changes keeps a row only when its
    // value differs from the last one kept, so the records begin with 0 at row 0, 4 at row 5, 0 at
    // row 6 and 1 at row 7.
    const Records expected = Changes(
        3000, [&](uint64_t r) { return Source(r, 0, 1) | Source(r, 1, 1) << 1 | Source(r, 2, 1) << 2; });
    EXPECT_EQ(ReadRecords(back, 42), expected);
    // The sources are as they were.
    EXPECT_EQ(ReadRecords(back, 5), Changes(3000, [&](uint64_t r) { return Source(r, 8, 8); }));
}

// An empty list is filled with one new id per bit, the lowest bit first; a filled one is used as
// given, here with 12 ids for the 12-bit bus 7. The second call runs on the same decoder, after
// the first has changed the file.
TEST_F(BusOperationsTest, ExpandBusGeneratesNamedBitsOrUsesAListOfTheRightLength)
{
    const QString path = Standard();
    SignalDataBaseDecoder dec;
    ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
    SdfBusOperations ops(&dec);
    QList<uint32_t> ids;
    ASSERT_EQ(ops.ExpandBus(5, &ids, nullptr), 0) << ops.LastError().toStdString();
    EXPECT_EQ(ids, QList<uint32_t>({42, 43, 44, 45, 46, 47, 48, 49}));
    QList<uint32_t> given = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71};
    ASSERT_EQ(ops.ExpandBus(7, &given, nullptr), 0) << ops.LastError().toStdString();
    EXPECT_EQ(given.first(), 60u);

    SignalDataBaseDecoder back;
    ASSERT_EQ(back.Open(SdfFileLocal(path)), 0);
    for (uint32_t i = 0; i < 8; ++i) {
        const SignalDefinition* bit = back.FindSignal(42 + i);
        ASSERT_NE(bit, nullptr);
        EXPECT_EQ(bit->name, QStringLiteral("d[%1]").arg(i));
        EXPECT_EQ(bit->kind, Sdf::KindExpandedBit);
        EXPECT_EQ(bit->parentId, 5u);
        // Bit i of d lies at row bit 8 + i, as d begins at byte 1.
        EXPECT_EQ(ReadRecords(back, 42 + i), Changes(3000, [&](uint64_t r) { return Source(r, 8 + i, 1); }))
            << "bit " << i;
    }
    EXPECT_EQ(ReadRecords(back, 71), Changes(3000, [&](uint64_t r) { return Source(r, 16 + 11, 1); }));
}

// Swapping mirrors the bits within the bus width: 0001 becomes 1000 and 0110 stays as it is. The
// result keeps the name and carries a reversed mark, which a swap of the swapped bus takes off
// again.
TEST_F(BusOperationsTest, SwapBusReversesTheBitsAndASecondSwapClearsTheMark)
{
    const QString path = Path("four.sdf");
    // A 4-bit bus that is 0x01 and later 0x06, and a 12-bit bus.
    ASSERT_EQ(WriteSdf(path, {{1, "q", 4, 0}, {2, "w", 12, 8}}, 3, 100,
                       [](uint64_t r, uint8_t* row) {
                           row[0] = r < 40 ? 0x01 : 0x06;
                           // Bus w takes this byte as its low eight bits and the lower half of the
                           // next as its top four, so it alternates between 0xABC and 0xABB from
                           // row to row.
                           row[1] = uint8_t(0xBC - r % 2);
                           row[2] = 0x0A;
                       }),
              0);
    SignalDataBaseDecoder dec;
    ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
    SdfBusOperations ops(&dec);
    uint32_t swapped = 0, again = 0, wide = 0;
    ASSERT_EQ(ops.SwapBus(1, &swapped, nullptr), 0);
    ASSERT_EQ(ops.SwapBus(swapped, &again, nullptr), 0) << ops.LastError().toStdString();
    ASSERT_EQ(ops.SwapBus(2, &wide, nullptr), 0);
    EXPECT_EQ(swapped, 3u);
    EXPECT_EQ(again, 4u);

    SignalDataBaseDecoder back;
    ASSERT_EQ(back.Open(SdfFileLocal(path)), 0);
    ASSERT_NE(back.FindSignal(3), nullptr);
    EXPECT_EQ(back.FindSignal(3)->kind, Sdf::KindSwappedBus | Sdf::KindReversed);
    EXPECT_EQ(back.FindSignal(3)->sourceId, 1u);
    EXPECT_EQ(back.FindSignal(3)->name, QStringLiteral("q"));
    EXPECT_EQ(ReadRecords(back, 3), Records({{0, 0x8}, {40, 0x6}}));
    EXPECT_EQ(back.FindSignal(4)->kind, Sdf::KindSwappedBus);
    EXPECT_EQ(ReadRecords(back, 4), Records({{0, 0x1}, {40, 0x6}}));
    // 0xABC reversed over 12 bits is 0x3D5, 0xABB is 0xDD5.
    const Records w = ReadRecords(back, wide);
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w[0], std::make_pair(uint64_t(0), uint64_t(0x3D5)));
    EXPECT_EQ(w[1], std::make_pair(uint64_t(1), uint64_t(0xDD5)));
}

// Every refused operation leaves the file byte for byte as it was.
TEST_F(BusOperationsTest, RefusedOperationsLeaveTheFileUntouched)
{
    const QString path = Standard(200);
    const QByteArray before = ReadAll(path);
    SignalDataBaseDecoder dec;
    ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
    SdfBusOperations ops(&dec);

    struct Case
    {
        const char* what;
        std::function<int()> run;
        const char* text;
    };
    uint32_t id = 0;
    uint32_t existing = 5;
    // Each of these three lists has eight ids, the width of bus 5, so it is the bad id and not the
    // length that gets refused.
    QList<uint32_t> twice = {50, 51, 52, 53, 54, 55, 56, 50};
    QList<uint32_t> taken = {50, 51, 52, 53, 54, 55, 56, 2};
    QList<uint32_t> itself = {5, 51, 52, 53, 54, 55, 56, 57};
    const Case cases[] = {
        {"no sources", [&] { return ops.CreateBus({}, &id, nullptr); }, "No source signals"},
        {"unknown source",
         [&] {
             return ops.CreateBus({1, 99}, &id, nullptr);
         },
         "Signal id 99 is not defined"},
        {"source twice",
         [&] {
             return ops.CreateBus({1, 2, 1}, &id, nullptr);
         },
         "listed twice"},
        {"new id exists",
         [&] {
             return ops.CreateBus({1, 2}, &existing, nullptr);
         },
         "Signal id 5 exists already"},
        {"unknown bus", [&] { return ops.ExpandBus(99, &twice, nullptr); }, "Signal id 99 is not defined"},
        {"new bit ids twice", [&] { return ops.ExpandBus(5, &twice, nullptr); }, "given twice"},
        {"new bit id exists", [&] { return ops.ExpandBus(5, &taken, nullptr); },
         "Signal id 2 exists already"},
        {"new bits over the bus", [&] { return ops.ExpandBus(5, &itself, nullptr); },
         "Signal id 5 is the bus being expanded: none of its bits can take that id."},
        {"unknown swap", [&] { return ops.SwapBus(99, &id, nullptr); }, "Signal id 99 is not defined"},
        {"swap id exists", [&] { return ops.SwapBus(5, &existing, nullptr); }, "exists already"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), -1) << c.what;
        EXPECT_TRUE(ops.LastError().contains(QLatin1String(c.text)))
            << c.what << ": " << ops.LastError().toStdString();
        EXPECT_EQ(ReadAll(path), before) << c.what;
    }

    SdfBusOperations closed(nullptr);
    EXPECT_EQ(closed.SwapBus(5, &id, nullptr), -1);
}

// Cuts the append short by limiting the file size of the process, so that a real write fails while
// the bits of e are being added. The operation has to report -1 with a text and take back what it
// had written.
TEST_F(BusOperationsTest, AFailedAppendPutsTheFileBackAsItWas)
{
    const QString path = Standard(60000);
    const QByteArray before = ReadAll(path);

    // Writes beyond a few bytes past the current end fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A write past this limit raises SIGXFSZ, which by default ends the process; with the signal
    // ignored the write returns an error instead, which is what the operation has to handle.
    small.rlim_cur = rlim_t(before.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = 0;
    QString error;
    {
        SignalDataBaseDecoder dec;
        // EXPECT and not ASSERT: an ASSERT would return here with the small limit still set for
        // the tests that follow.
        EXPECT_EQ(dec.Open(SdfFileLocal(path)), 0);
        SdfBusOperations ops(&dec);
        QList<uint32_t> ids;
        result = ops.ExpandBus(7, &ids, nullptr);
        error = ops.LastError();
    }
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(path), before);
    SignalDataBaseDecoder back;
    EXPECT_EQ(back.Open(SdfFileLocal(path)), 0);
}

// Adds a view of the journal folder to the standard fixture; an append under way or cut short
// shows as a *.append file there.
class AppendJournalTest : public BusOperationsTest
{
protected:
    QStringList Records() const { return QDir(Path("appends")).entryList({"*.append"}, QDir::Files); }
};

// Three files get a record each: one is left in the appending state, one has completed its append
// and one is deleted. Recovery puts back the first, leaves the second alone and reports only the
// first, yet all three records are gone afterwards.
TEST_F(AppendJournalTest, AnAppendCutShortIsUndoneAtTheNextStartAndAnEndedOneIsLeftAsItIs)
{
    const QString cut = Standard(20000);
    const QByteArray before = ReadAll(cut);
    const QString ended = Path("ended.sdf");
    ASSERT_TRUE(QFile::copy(cut, ended));
    const QString gone = Path("gone.sdf");
    ASSERT_TRUE(QFile::copy(cut, gone));
    for (const QString& name : {cut, ended, gone}) {
        // An append writes past the old end and into the header, so the old size and the old
        // header area are what it takes to undo it.
        SdfAppendJournal journal(name, before.size(), before.left(Sdf::HeaderAreaSize));
        ASSERT_TRUE(journal.IsKept());
        journal.Keep();
    }
    EXPECT_EQ(Records().size(), 3);

    // Where the program ended: blocks appended, the link to them written over the header's
    // end, the state byte still saying the file is being appended to.
    auto append = [&](const QString& name, char state) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size());
        file.write(QByteArray(70000, '\x5a'));
        file.seek(1000);
        // The length is given because the last byte is zero, which a plain string would lose.
        file.write(QByteArray("\x03\x80\x01\x00", 4));
        file.seek(0);
        file.write(&state, 1);
    };
    append(cut, char(Sdf::StateAppending));
    append(ended, char(Sdf::StateComplete));
    const QByteArray endedAfter = ReadAll(ended);
    ASSERT_TRUE(QFile::remove(gone));
    // A file in the appending state must not open until it is recovered.
    SignalDataBaseDecoder incomplete;
    EXPECT_NE(incomplete.Open(SdfFileLocal(cut)), 0);

    const QStringList lines = SdfAppendJournal::RecoverAll();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.front().contains("put back as it was")) << lines.front().toStdString();
    EXPECT_EQ(ReadAll(cut), before);
    SignalDataBaseDecoder back;
    EXPECT_EQ(back.Open(SdfFileLocal(cut)), 0);
    EXPECT_EQ(ReadAll(ended), endedAfter);
    EXPECT_TRUE(Records().isEmpty()) << Records().join(' ').toStdString();
}

// Polls the journal folder from this thread while the operation runs in another. The 400000 rows
// are there to make the append last long enough for the poll to catch the record.
TEST_F(AppendJournalTest, ABusOperationKeepsItsRecordForAsLongAsItAppends)
{
    const QString path = Standard(400000);
    std::atomic<bool> running{true};
    int result = -2;
    std::thread operation([&] {
        SignalDataBaseDecoder dec;
        EXPECT_EQ(dec.Open(SdfFileLocal(path)), 0);
        SdfBusOperations ops(&dec);
        QList<uint32_t> ids;
        result = ops.ExpandBus(7, &ids, nullptr);
        // Ends the poll even if no record was ever seen, so that a missing record shows as a
        // failed check and not as a hang.
        running = false;
    });
    bool seen = false;
    while (running && !seen)
        seen = !Records().isEmpty();
    operation.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Records().isEmpty());
    // Nothing is to be undone after an append that ended.
    EXPECT_TRUE(SdfAppendJournal::RecoverAll().isEmpty());
}

// The file is put back after the append reached the disk whole: the undo is on the disk too
// before the record that would let the next start put the file back goes.
TEST_F(AppendJournalTest, AnUndoneAppendIsOnTheDiskBeforeItsRecordGoes)
{
    const QString path = Standard();
    QList<uint32_t> bits;
    {
        SignalDataBaseDecoder dec;
        ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
        SdfBusOperations ops(&dec);
        ASSERT_EQ(ops.ExpandBus(7, &bits, nullptr), 0);
    }
    const QByteArray before = ReadAll(path);
    synctest::SyncRecorder recorder;
    recorder.Watch(Path("appends"));
    int result = 0;
    QString error;
    {
        // The bits of a bit name a bus that the file does not hold at its top: the append ends
        // whole, the file does not read back, and the append is undone.
        SignalDataBaseDecoder dec;
        ASSERT_EQ(dec.Open(SdfFileLocal(path)), 0);
        SdfBusOperations ops(&dec);
        QList<uint32_t> ids;
        result = ops.ExpandBus(bits.first(), &ids, nullptr);
        error = ops.LastError();
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(error.contains("did not read back")) << error.toStdString();
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(Records().isEmpty());

    const QList<synctest::Sync> syncs = recorder.Of(path);
    auto records = [](const synctest::Sync& sync) { return sync.watched.filter(".append").size(); };
    // Looks for the first sync of a longer file whose state byte says complete, the moment when
    // the whole append was on the disk.
    const auto appended = std::find_if(syncs.begin(), syncs.end(), [&](const synctest::Sync& sync) {
        return sync.firstByte == Sdf::StateComplete && sync.size > before.size();
    });
    ASSERT_NE(appended, syncs.end()) << "the append did not reach the disk whole";
    const synctest::Sync& undone = syncs.last();
    EXPECT_EQ(undone.size, before.size());
    EXPECT_EQ(undone.firstByte, Sdf::StateComplete);
    // One record at the last sync means the undo was on the disk before the record went; zero
    // would mean the reverse order.
    EXPECT_EQ(records(undone), 1);
}

// Starts three jobs on one file without waiting in between. If they overlapped, they could choose
// the same new ids, so the ten ids, one each from CreateBus and SwapBus and eight from ExpandBus,
// must all differ.
TEST_F(BusOperationsTest, JobsOnOneFileRunOneAfterTheOtherWithDistinctIds)
{
    const QString path = Standard(20000);
    SdfBusJob first(path), second(path), third(path);
    ASSERT_TRUE(first.CreateBus({1, 2}));
    ASSERT_TRUE(second.SwapBus(5));
    ASSERT_TRUE(third.ExpandBus(5));
    ASSERT_TRUE(first.Wait(60000) && second.Wait(60000) && third.Wait(60000));
    for (SdfBusJob* job : {&first, &second, &third})
        EXPECT_FALSE(job->Result().HasError()) << const_cast<VelRes&>(job->Result()).ToString().toStdString();
    EXPECT_EQ(first.Progress(), first.Progress()); // readable at any time

    QList<uint32_t> ids = {first.NewBusId(), second.NewBusId()};
    ids.append(third.NewIds());
    EXPECT_EQ(ids.size(), 10);
    EXPECT_EQ(QSet<uint32_t>(ids.begin(), ids.end()).size(), 10);
    SignalDataBaseDecoder back;
    ASSERT_EQ(back.Open(SdfFileLocal(path)), 0);
    for (uint32_t id : ids)
        EXPECT_NE(back.FindSignal(id), nullptr) << id;
    // Index 3 is bit 3 of d, which is row bit 8 + 3 = 11.
    EXPECT_EQ(ReadRecords(back, third.NewIds().at(3)),
              Changes(20000, [&](uint64_t r) { return Source(r, 11, 1); }));
}

// Starting a job succeeds even for a file that is missing or of another kind; the error comes with
// the result after Wait.
TEST_F(BusOperationsTest, JobsNameAMissingFileANonSdfFileAndAnUnknownSignal)
{
    const QString path = Standard(100);
    ASSERT_TRUE(WriteAll(Path("text.sdf"), QByteArray(2000, 'x')));
    struct Case
    {
        QString path;
        uint32_t bus;
        const char* text;
    };
    const Case cases[] = {
        {Path("missing.sdf"), 5, "does not exist"},
        {Path("text.sdf"), 5, "not a sample-data file"},
        {path, 77, "Signal id 77 is not defined"},
    };
    for (const Case& c : cases) {
        SdfBusJob job(c.path);
        ASSERT_TRUE(job.ExpandBus(c.bus));
        ASSERT_TRUE(job.Wait(30000));
        ASSERT_TRUE(job.Result().HasError());
        const QString text = job.Result().At(0)->getText();
        EXPECT_TRUE(text.contains(QLatin1String(c.text))) << text.toStdString();
    }
}

} // namespace
