/*
 * Makes writes fail part way by lowering the process's file size limit, and checks what SdfWriter
 * leaves on disk. A new file whose writing failed keeps its unfinished state byte, so the decoder
 * refuses it, while an append that did not fit or was dropped before its close goes back to the
 * old bytes. The limit is held in an inner scope around the calls meant to fail and is lifted
 * before the files are checked.
 */
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalValue.h"

#include "SdfTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Makes writes beyond a file size fail as on a full disk, for as long as it
// lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Going over the limit raises SIGXFSZ, which by default ends the process; with the signal
        // ignored, the write returns an error instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // The hard limit stays as it was, so that the destructor may raise the soft one again.
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes before the handler, so that no write can meet it with the old signal
        // action back in place.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

class SdfWriterFailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_map.Insert(MakeSignal(1, "a", 1));
        m_writer.SetSignalMap(&m_map);
        m_writer.SetFileName(m_dir.filePath("f.sdf"));
        m_writer.SetInfo(&m_info);
        // The open writes the 1024-byte header area, so the first block of each test goes to 1024.
        ASSERT_EQ(m_writer.Open(false), 0);
    }

    QByteArray File() const { return ReadAll(m_dir.filePath("f.sdf")); }

    QTemporaryDir m_dir;
    // The writer holds pointers to the map and the info, so both stand before it and are destroyed
    // after it.
    SampleSignalMap m_map;
    SdfInfoRecord m_info{10, 1, 0};
    SdfWriter m_writer;
};

TEST_F(SdfWriterFailureTest, FailedBlockLeavesTheFileIncomplete)
{
    const QByteArray big(400, '\x10');
    {
        // Leaves room for 100 of the block's 400 bytes.
        FileSizeLimit limit(1024 + 100);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(AppendBlocks(m_writer, m_map, {{1, 0, 0, 1, big}}), -1);
    }
    // The end stays where the failed block began, and the failure is remembered.
    EXPECT_EQ(m_writer.EndPosition(), 1024u);
    EXPECT_TRUE(m_writer.HasFailed());
    // Later blocks land where their entries say, over the partial bytes.
    ASSERT_EQ(AppendBlocks(m_writer, m_map, {{1, 0, 0, 2, Hex("10 00 15 01")}}), 0);
    SdfCloseOptions options;
    options.SetDefaults();
    // The sections do get written, as the header bytes below show, but the earlier failure still
    // makes the close fail and keeps the complete state byte away.
    EXPECT_EQ(m_writer.Close(options), -1);

    const QByteArray bytes = File();
    EXPECT_EQ(uint8_t(bytes[0]), Sdf::StateBeingWritten);
    EXPECT_EQ(bytes.mid(1024, 4), Hex("10 00 15 01"));
    // Apart from its state byte the file is whole, so its sections show the
    // block at the offset where it lies.
    EXPECT_EQ(bytes.mid(1, 28), GoldenFile().mid(1, 28));
    SignalDataBaseDecoder decoder;
    EXPECT_EQ(decoder.Open(SdfFileLocal(m_dir.filePath("f.sdf"))), -20);
}

// The block ends at 1028 and the index section takes 20 bytes. The info section needs 7 more, of
// which 3 fit under the limit.
TEST_F(SdfWriterFailureTest, FailedSectionLeavesTheFileIncomplete)
{
    ASSERT_EQ(AppendBlocks(m_writer, m_map, {{1, 0, 0, 2, Hex("10 00 15 01")}}), 0);
    SdfCloseOptions options;
    options.SetDefaults();
    {
        // Room for the index section but not for the info section.
        FileSizeLimit limit(1028 + 20 + 3);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(m_writer.Close(options), -1);
    }
    const QByteArray bytes = File();
    EXPECT_EQ(uint8_t(bytes[0]), Sdf::StateBeingWritten);
    // A failed close still closes the writer, so nothing more can be appended or completed.
    EXPECT_FALSE(m_writer.IsOpen());
    EXPECT_EQ(m_writer.AppendBlock(nullptr), -1);
    EXPECT_EQ(m_writer.Complete(), -1);
}

TEST_F(SdfWriterFailureTest, FailedAppendKeepsTheFileAsItWas)
{
    const QString name = m_dir.filePath("a.sdf");
    ASSERT_EQ(WriteGoldenFile(name, m_dir.filePath("a.rawt")), 0);
    SampleSignalMap added;
    added.Insert(MakeSignal(2, "b", 1));
    SdfWriter writer;
    writer.SetSignalMap(&added);
    writer.SetFileName(name);
    ASSERT_EQ(writer.Open(true), 0);
    SdfCloseOptions options;
    options.Clear();
    options.SetIndex(true);
    options.SetIndexLink(true);
    options.SetLinkPosition(29);
    {
        // The block takes 1056 and 1057, which leaves 8 bytes for the index section.
        FileSizeLimit limit(1056 + 10);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(AppendBlocks(writer, added, {{2, 0, 0, 1, Hex("10 01")}}), 0);
        EXPECT_EQ(writer.Close(options), -1); // the index section does not fit
    }
    // The appended bytes are gone, and the state byte, which the open had set to appending, is
    // complete again.
    EXPECT_EQ(ReadAll(name), GoldenFile());
    SignalDataBaseDecoder decoder;
    ASSERT_EQ(decoder.Open(SdfFileLocal(name)), 0);
    EXPECT_EQ(decoder.SignalIds(), QVector<uint32_t>{1});
    EXPECT_EQ(decoder.HeaderEnd(), 29u);
}

// Neither writer is closed: leaving the inner scope destroys it, and the append is undone there.
// The new file has no earlier content to go back to and stays with a header area of zeros, which
// the decoder takes for incomplete.
TEST_F(SdfWriterFailureTest, AbandonedWritersLeaveNoCompleteLookingFile)
{
    const QString name = m_dir.filePath("a.sdf");
    ASSERT_EQ(WriteGoldenFile(name, m_dir.filePath("a.rawt")), 0);
    {
        SampleSignalMap added;
        added.Insert(MakeSignal(2, "b", 1));
        SdfWriter writer;
        writer.SetSignalMap(&added);
        writer.SetFileName(name);
        ASSERT_EQ(writer.Open(true), 0);
        ASSERT_EQ(AppendBlocks(writer, added, {{2, 0, 0, 1, Hex("10 01")}}), 0);
    }
    EXPECT_EQ(ReadAll(name), GoldenFile());

    {
        SdfWriter writer;
        writer.SetSignalMap(&m_map);
        writer.SetFileName(m_dir.filePath("new.sdf"));
        ASSERT_EQ(writer.Open(false), 0);
        ASSERT_EQ(AppendBlocks(writer, m_map, {{1, 0, 0, 2, Hex("10 00 15 01")}}), 0);
    }
    EXPECT_EQ(ReadAll(m_dir.filePath("new.sdf")), QByteArray(1024, '\0') + Hex("10 00 15 01"));
}

TEST_F(SdfWriterFailureTest, OpenFailures)
{
    SdfWriter writer;
    writer.SetFileName(m_dir.filePath("missing-folder/f.sdf"));
    EXPECT_EQ(writer.Open(false), -1);
    EXPECT_EQ(writer.Open(true), -1);
    // Appending needs at least a header area.
    ASSERT_TRUE(WriteAll(m_dir.filePath("short.sdf"), Hex("01 02 03")));
    writer.SetFileName(m_dir.filePath("short.sdf"));
    EXPECT_EQ(writer.Open(true), -1);
    // Unchanged bytes show that the refused append did not even set the state byte.
    EXPECT_EQ(ReadAll(m_dir.filePath("short.sdf")), Hex("01 02 03"));
    {
        // The 1024-byte header area does not fit, so the open itself fails, before any block.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.ok());
        writer.SetFileName(m_dir.filePath("tiny.sdf"));
        EXPECT_EQ(writer.Open(false), -1);
    }
}

} // namespace
