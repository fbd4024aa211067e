/*
 * Checks the bytes SdfWriter produces and the order in which they reach the disk. New files and
 * appends to the golden file are written block by block, then finished by Close with options or by
 * WriteIndex and Complete, and the result is read back as raw bytes. The recorder tests also look
 * at each sync's first byte and size, since the state byte may declare a file complete after its
 * data is down and not before. Further tests cover the header items, appends from several threads
 * and reserved disk space.
 */
#include "sdf/format/SdfWriter.h"
#include "base/VelDurable.h"
#include "base/tests/SyncRecorder.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/internal/SdfHeaderBuilder.h"

#include "SdfTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#ifdef __linux__
#include <sys/stat.h>
#endif

namespace {

class SdfWriterTest : public ::testing::Test
{
protected:
    QString Path(const char* name) const { return m_dir.filePath(name); }

    struct Written
    {
        bool appended = false; // opened, and every block appended
        int closed = -1;       // what the close returned
    };
    // The blocks written into a.sdf, a new file or an append to the one there, and the file
    // closed as an encoding (a new file) or a bus operation (an append) closes it.
    Written WriteAndClose(SdfWriter& writer, const SampleSignalMap& map, const std::vector<TestBlock>& blocks,
                          bool append)
    {
        writer.SetSignalMap(&map);
        writer.SetFileName(Path("a.sdf"));
        Written written;
        // The close below runs even when this is false, so callers look at appended before they
        // judge closed.
        written.appended = writer.Open(append) == 0 && AppendBlocks(writer, map, blocks) == 0;
        SdfCloseOptions options;
        options.SetDefaults();
        // An append writes an index section of its own and links it from the header. 29 is the end
        // of the golden header, so this suits a first append to that file; after it the header
        // ends at 32.
        if (append) {
            options.Clear();
            options.SetIndex(true);
            options.SetIndexLink(true);
            options.SetLinkPosition(29);
        }
        written.closed = writer.Close(options);
        return written;
    }

    QTemporaryDir m_dir;
};

// The bytes are compared as hex text, so a mismatch prints in readable form.
TEST_F(SdfWriterTest, WritesTheOneSignalFileByteForByte)
{
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    EXPECT_EQ(ReadAll(Path("a.sdf")).toHex(' '), GoldenFile().toHex(' '));
}

TEST_F(SdfWriterTest, EmptyFileHasDefinitionsWithoutBlockLists)
{
    SampleSignalMap map;
    map.Insert(MakeSignal(1, "clk", 1));
    // In the definition bytes below, the width 9 is the 19, and the 14 after it is the length of
    // the four-letter name that follows.
    map.Insert(MakeSignal(2, "data", 9));
    SdfInfoRecord info{2, 1, 0};
    SdfWriter writer;
    writer.SetSignalMap(&map);
    writer.SetFileName(Path("e.sdf"));
    writer.SetInfo(&info);
    ASSERT_EQ(writer.Open(false), 0);
    SdfCloseOptions options;
    options.SetDefaults();
    ASSERT_EQ(writer.Close(options), 0);

    // With no blocks the index section starts at 1024, the header's 34 00. It is 3 + 0x12 = 21
    // bytes long, so the info section lies at 1045, which is 0x415 and reads 34 15 in the header.
    const QByteArray bytes = ReadAll(Path("e.sdf"));
    ASSERT_GT(bytes.size(), 1024);
    EXPECT_EQ(uint8_t(bytes[0]), Sdf::StateComplete);
    // Index section right after the header area: two definitions, no 02 item.
    EXPECT_EQ(bytes.mid(1024).toHex(' '), Hex("03 20 12 01 12 11 11 11 13 63 6C 6B 12 12 19 14 64 61 74 61 00"
                                              "01 12 02 11 03 10 00")
                                              .toHex(' '));
    // No timestamp source: no timestamp section, and no 05 item in the header.
    EXPECT_EQ(bytes.mid(17, 12).toHex(' '), Hex("02 01 00 01 01 03 34 00 04 34 15 00").toHex(' '));
}

// Takes the append through single calls in place of Close. No link to the new section goes into
// the header, so after Complete the whole old part of the file, header included, must be as it
// was.
TEST_F(SdfWriterTest, StateByteStaysIncompleteUntilComplete)
{
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    const QByteArray before = ReadAll(Path("a.sdf"));

    SampleSignalMap added;
    added.Insert(MakeSignal(2, "b", 1));
    SdfWriter writer;
    writer.SetSignalMap(&added);
    writer.SetFileName(Path("a.sdf"));
    ASSERT_EQ(writer.Open(true), 0);
    EXPECT_EQ(writer.EndPosition(), uint64_t(before.size()));
    // The open itself changes the state byte, before anything is appended.
    EXPECT_EQ(uint8_t(ReadAll(Path("a.sdf"))[0]), Sdf::StateAppending);
    ASSERT_EQ(AppendBlocks(writer, added, {{2, 0, 0, 1, Hex("10 01")}}), 0);
    uint64_t indexOffset = 0;
    ASSERT_EQ(writer.WriteIndex(&indexOffset), 0);
    // The block takes two bytes from 1056, so the section starts at 1058.
    EXPECT_EQ(indexOffset, uint64_t(before.size()) + 2);
    EXPECT_EQ(uint8_t(ReadAll(Path("a.sdf"))[0]), Sdf::StateAppending);
    ASSERT_EQ(writer.Complete(), 0);

    const QByteArray after = ReadAll(Path("a.sdf"));
    EXPECT_EQ(uint8_t(after[0]), Sdf::StateComplete);
    EXPECT_EQ(after.left(before.size()), before);
}

// What a lost machine may leave: the disk holds a new file's bytes before its complete state
// byte, and that byte before the close; an append's "being appended" byte before the first
// appended byte.
TEST_F(SdfWriterTest, TheDiskHoldsTheBytesBeforeTheStateByteThatDeclaresThem)
{
    // Created before the first write, so the list for a.sdf grows through the test: two syncs for
    // the new file, a third from opening the append, and two more from completing it.
    synctest::SyncRecorder recorder;
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    const qint64 size = ReadAll(Path("a.sdf")).size();
    QList<synctest::Sync> syncs = recorder.Of(Path("a.sdf"));
    ASSERT_EQ(syncs.size(), 2);
    EXPECT_EQ(syncs[0].firstByte, Sdf::StateBeingWritten);
    // Both syncs see the full size and differ in the first byte: the data is down before the byte
    // that declares it complete.
    EXPECT_EQ(syncs[0].size, size);
    EXPECT_EQ(syncs[1].firstByte, Sdf::StateComplete);
    EXPECT_EQ(syncs[1].size, size);

    SampleSignalMap added;
    added.Insert(MakeSignal(2, "b", 1));
    SdfWriter writer;
    writer.SetSignalMap(&added);
    writer.SetFileName(Path("a.sdf"));
    ASSERT_EQ(writer.Open(true), 0);
    syncs = recorder.Of(Path("a.sdf"));
    ASSERT_EQ(syncs.size(), 3);
    EXPECT_EQ(syncs[2].firstByte, Sdf::StateAppending);
    // Still the old size, so the appending mark is on disk before the file grows.
    EXPECT_EQ(syncs[2].size, size);
    ASSERT_EQ(AppendBlocks(writer, added, {{2, 0, 0, 1, Hex("10 01")}}), 0);
    ASSERT_EQ(writer.Complete(), 0);
    syncs = recorder.Of(Path("a.sdf"));
    ASSERT_EQ(syncs.size(), 5);
    EXPECT_EQ(syncs[3].firstByte, Sdf::StateAppending);
    // Complete writes no index section, so the file has grown by the block's two bytes alone.
    EXPECT_EQ(syncs[3].size, size + 2);
    EXPECT_EQ(syncs[4].firstByte, Sdf::StateComplete);
}

// A file that grows goes to the disk a step at a time while its blocks are appended (an
// append's from its old end on), its data synced in the background every few steps, and the
// syncs before and after the state byte still come after the last of them and cover the whole
// file.
TEST_F(SdfWriterTest, AGrowingFileGoesToTheDiskAsItGrowsAndIsSyncedWholeBeforeItsStateByte)
{
    // The 200 blocks of 3000 bytes below make 600000 bytes, about 36 steps of 16384.
    constexpr qint64 kStep = 16 << 10;
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "an append" : "a new file");
        ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
        // A new file replaces the golden one, so its bytes go out from 0; those of an append go
        // out from the old end, 1056.
        const qint64 before = append ? ReadAll(Path("a.sdf")).size() : 0;
        SampleSignalMap map;
        // The golden file already defines signal 1, so the append brings in signal 2.
        map.Insert(MakeSignal(append ? 2 : 1, "b", 8));
        std::vector<TestBlock> blocks;
        for (uint32_t i = 0; i < 200; ++i)
            blocks.push_back({append ? 2u : 1u, 0, i * 100, 100, QByteArray(3000, char(i))});
        SdfInfoRecord info{20000, 1, 0};

        // Set before the writer opens, so that its whole run uses the small step.
        VelDurable::SetWriteBackStep(kStep);
        // Created after the golden file was written, so that file's own syncs are not in the
        // lists.
        synctest::SyncRecorder recorder;
        SdfWriter writer;
        writer.SetInfo(&info);
        const Written written = WriteAndClose(writer, map, blocks, append);
        // Put back before the first assertion, because a failing one leaves the test at once and
        // the small step would stay for the tests that follow.
        VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
        ASSERT_TRUE(written.appended);
        ASSERT_EQ(written.closed, 0);

        const qint64 size = ReadAll(Path("a.sdf")).size();
        ASSERT_GT(size, before + 600000);
        const QList<synctest::WriteOut> outs = recorder.WriteOutsOf(Path("a.sdf"));
        // The faults come back as lines of text, so a failure prints them and an empty string is
        // the pass.
        EXPECT_EQ(synctest::WriteBackFaults(outs, before, kStep, 1, size).join("\n").toStdString(), "");
        ASSERT_FALSE(outs.isEmpty());
        const QList<synctest::Sync> syncs = recorder.Of(Path("a.sdf"));
        ASSERT_GE(syncs.size(), 2);
        // The last sync but one covers the data: it comes after the last write-out and sees the
        // full size, but still the unfinished state. The last one sees the complete state.
        const synctest::Sync& data = syncs[syncs.size() - 2];
        EXPECT_GT(data.order, outs.back().order);
        EXPECT_EQ(data.firstByte, append ? Sdf::StateAppending : Sdf::StateBeingWritten);
        EXPECT_EQ(data.size, size);
        EXPECT_EQ(syncs.back().firstByte, Sdf::StateComplete);
        EXPECT_EQ(syncs.back().size, size);
        EXPECT_EQ(synctest::BackgroundSyncFaults(syncs, before, kStep, VelDurable::BackgroundSyncSteps(), 2)
                      .join("\n")
                      .toStdString(),
                  "");
    }
}

// A background sync that found the disk refusing bytes leaves the file incomplete (a new one
// "being written", an append "being appended"), though the sync before the state byte, which
// still runs, would no longer learn of it.
TEST_F(SdfWriterTest, ABackgroundSyncTheDiskRefusedLeavesTheFileIncomplete)
{
    // The 20 blocks of 3000 bytes make 60000 bytes, more than three steps of 16384. With one step
    // per background sync, that thread has syncs to fail on well before the close.
    constexpr qint64 kStep = 16 << 10;
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "an append" : "a new file");
        ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
        SampleSignalMap map;
        map.Insert(MakeSignal(append ? 2 : 1, "b", 8));
        std::vector<TestBlock> blocks;
        for (uint32_t i = 0; i < 20; ++i)
            blocks.push_back({append ? 2u : 1u, 0, i * 100, 100, QByteArray(3000, char(i))});

        VelDurable::SetWriteBackStep(kStep);
        VelDurable::SetBackgroundSyncSteps(1);
        synctest::SyncRecorder recorder;
        // Aims the failure at the background thread by its name, so the -1 from the close has to
        // come from there and not from the final sync.
        recorder.FailOn(VelDurable::WriteBack::kThreadName);
        SdfWriter writer;
        const Written written = WriteAndClose(writer, map, blocks, append);
        VelDurable::SetBackgroundSyncSteps(VelDurable::kDefaultBackgroundSyncSteps);
        VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
        ASSERT_TRUE(written.appended);
        EXPECT_EQ(written.closed, -1);
        const QByteArray bytes = ReadAll(Path("a.sdf"));
        // Unlike an append whose index section did not fit, this one does not go back to the old
        // bytes: its state byte stays at appending.
        EXPECT_EQ(uint8_t(bytes[0]), append ? Sdf::StateAppending : Sdf::StateBeingWritten);

        const QList<synctest::Sync> syncs = recorder.Of(Path("a.sdf"));
        ASSERT_FALSE(syncs.isEmpty());
        // An append has one more sync ahead, the one that puts its appending state on disk, so its
        // first background sync is at index 1.
        EXPECT_EQ(syncs[append ? 1 : 0].thread, VelDurable::WriteBack::kThreadName);
        EXPECT_NE(syncs.back().thread, VelDurable::WriteBack::kThreadName) << "the final sync ran";
        EXPECT_EQ(syncs.back().size, bytes.size());
        // The state byte must not have been complete at any sync, not just at the end, or a lost
        // machine could leave a file that looks whole.
        for (const synctest::Sync& sync : syncs) {
            EXPECT_NE(sync.firstByte, Sdf::StateComplete);
        }
    }
}

TEST_F(SdfWriterTest, IndexLinkRecordGoesOverTheEndTag)
{
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    SampleSignalMap added;
    added.Insert(MakeSignal(2, "b", 1));
    SdfWriter writer;
    writer.SetSignalMap(&added);
    writer.SetFileName(Path("a.sdf"));
    ASSERT_EQ(writer.Open(true), 0);
    ASSERT_EQ(AppendBlocks(writer, added, {{2, 0, 0, 1, Hex("10 01")}}), 0);
    SdfCloseOptions options;
    options.Clear();
    options.SetIndex(true);
    options.SetIndexLink(true);
    options.SetLinkPosition(29); // just after the golden header's end tag
    ASSERT_EQ(writer.Close(options), 0);

    // The record 03 34 22 and a new end tag take 28 to 31, starting on the old end tag. The last
    // 00 expected is header padding at 32.
    const QByteArray bytes = ReadAll(Path("a.sdf"));
    // 1056 + the two block bytes = 0x422.
    EXPECT_EQ(bytes.mid(17, 16).toHex(' '),
              Hex("02 01 00 01 01 03 34 04 04 34 18 03 34 22 00 00").toHex(' '));
}

TEST_F(SdfWriterTest, LinkRecordMustStayInsideTheHeaderArea)
{
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    SdfWriter writer;
    writer.SetFileName(Path("a.sdf"));
    ASSERT_EQ(writer.Open(true), 0);
    const uint8_t link[] = {0x03, 0x34, 0x22, 0x00};
    // Four bytes here would run past 1023, the last byte of the header area.
    EXPECT_EQ(writer.WriteAt(1022, link, 4), -1);
    EXPECT_EQ(writer.WriteAt(1, link, 4), -1); // would hit the state byte
    // A refused header write counts as a failure of the whole append, so it can no longer be
    // completed.
    EXPECT_EQ(writer.Complete(), -1);
    // Nothing reached the header: the append is undone.
    EXPECT_EQ(ReadAll(Path("a.sdf")), GoldenFile());
}

TEST_F(SdfWriterTest, HeaderBuilderItems)
{
    SdfHeaderBuilder builder;
    // An offset is stored with its count of hex digits in front: 1028 is 0x404, three digits,
    // hence 34 04. 5000 is 0x1388, four digits, hence 40 13 88, with a zero half byte to fill the
    // first byte. Each index offset gets an 03 item of its own.
    builder.SetIndexOffsets({1028, 5000});
    builder.SetInfoOffset(1048);
    builder.SetTimestampOffset(1055);
    int len = 0;
    SdfHeaderBuilder::Flags all{true, true, true, true, true};
    const uint8_t* bytes = builder.Build(all, &len);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), len).toHex(' '),
              Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01"
                  "03 34 04 03 40 13 88 04 34 18 05 34 1F 00")
                  .toHex(' '));
    SdfHeaderBuilder::Flags links;
    // With this flag alone the 03 items and the end tag remain, which is the form a link record
    // has in the header.
    links.indexLinks = true;
    bytes = builder.Build(links, &len);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), len).toHex(' '),
              Hex("03 34 04 03 40 13 88 00").toHex(' '));

    QList<uint64_t> many;
    // 2^40 has eleven hex digits and takes six bytes, seven with its tag. 400 such items come to
    // 2800 bytes, more than the 1024 of the header area, and Build then returns no pointer and
    // length 0 instead of a cut header.
    for (int i = 0; i < 400; ++i)
        many.append(uint64_t(1) << 40);
    builder.SetIndexOffsets(many);
    EXPECT_EQ(builder.Build(links, &len), nullptr);
    EXPECT_EQ(len, 0);
}

TEST_F(SdfWriterTest, ConcurrentAppendsRecordWhereTheBytesLie)
{
    SampleSignalMap map;
    // The map is filled before the threads start; they just look signals up in it.
    for (uint32_t id = 1; id <= 4; ++id)
        map.Insert(MakeSignal(id, QString("s%1").arg(id), 8));
    SdfWriter writer;
    writer.SetSignalMap(&map);
    writer.SetFileName(Path("c.sdf"));
    ASSERT_EQ(writer.Open(false), 0);
    constexpr int kBlocks = 200;
    std::vector<std::thread> threads;
    for (uint32_t id = 1; id <= 4; ++id) {
        // The id is captured by value because the loop changes it while the threads run. The
        // writer and the map are shared by reference and outlive the threads through the joins
        // below.
        threads.emplace_back([&, id]() {
            for (int i = 0; i < kBlocks; ++i) {
                // A block whose every byte names its signal and sequence.
                QByteArray bytes(16 + i % 7, char(id));
                bytes[1] = char(i);
                SdfBlockRecord record;
                record.data = reinterpret_cast<const uint8_t*>(bytes.constData());
                record.size = uint32_t(bytes.size());
                record.signal = map.Find(id);
                record.firstSample = uint64_t(i) * 100;
                record.count = 1;
                EXPECT_EQ(writer.AppendBlock(&record), 0);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Each thread appends 200 * 16 + 594 = 3794 bytes, so the end is 1024 + 4 * 3794 = 16200 in
    // whatever order the threads ran. An append lost or counted twice would change it.
    uint64_t total = 1024;
    for (int i = 0; i < kBlocks; ++i)
        total += 4 * uint64_t(16 + i % 7);
    EXPECT_EQ(writer.EndPosition(), total);
    SdfCloseOptions options;
    options.SetDefaults();
    EXPECT_EQ(writer.Close(options), 0);
}

#ifdef __linux__
// Disk space reserved ahead of the blocks must not outlive the writer,
// whether the file is closed or the writer is dropped with the file open.
TEST_F(SdfWriterTest, NoSpaceStaysReservedPastTheEnd)
{
    SampleSignalMap map;
    map.Insert(MakeSignal(1, "d", 8));
    // One block of 3 MiB.
    const QByteArray bytes(3 << 20, '\x5a');
    for (const bool close : {true, false}) {
        const QString path = Path(close ? "closed.sdf" : "dropped.sdf");
        {
            // The inner scope destroys the writer before stat looks at the file. In the second
            // round that alone ends the writing, since Close is not called.
            SdfWriter writer;
            writer.SetSignalMap(&map);
            writer.SetFileName(path);
            ASSERT_EQ(writer.Open(false), 0);
            SdfBlockRecord record;
            record.data = reinterpret_cast<const uint8_t*>(bytes.constData());
            record.size = uint32_t(bytes.size());
            record.signal = map.Find(1);
            record.count = 1;
            ASSERT_EQ(writer.AppendBlock(&record), 0);
            if (close) {
                SdfCloseOptions options;
                options.SetDefaults();
                ASSERT_EQ(writer.Close(options), 0);
            }
        }
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_GT(st.st_size, bytes.size());
        // On Linux st_blocks counts units of 512 bytes, whatever block size the file system has.
        // The disk may hold up to 1 MiB more than the file's size, which leaves room for rounding
        // to whole blocks.
        EXPECT_LE(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) + (1 << 20))
            << (close ? "closed" : "dropped");
    }
}
#endif

} // namespace
