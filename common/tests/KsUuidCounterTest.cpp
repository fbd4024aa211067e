/*
 * Tests the persistent id counter behind KsUuidCounter::Instance() through its file: a case writes
 * raw bytes there, draws with Next(), and compares the id and the bytes left behind. The counter
 * is one object for the whole process, so the value it holds in memory carries over from test to
 * test, while DeleteFile in SetUp and TearDown takes away the file alone. Tests that expect an
 * exact id therefore write a known file before their first draw.
 */
#include "common/KsUuidCounter.h"

#include "base/VelVersion.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

namespace {

// Lays the words out least significant byte first whatever the host's byte order, so Words({41})
// is the four bytes 29 00 00 00 in hex.
QByteArray Words(std::initializer_list<quint32> words)
{
    QByteArray bytes;
    for (quint32 w : words) {
        uchar le[4];
        qToLittleEndian<quint32>(w, le);
        bytes.append(reinterpret_cast<const char*>(le), 4);
    }
    return bytes;
}

// A missing or unreadable file reads as an empty array, so a comparison with Words of one id fails
// as well when no file was written.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class KsUuidCounterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SaveIntoMissingFolderFails removes this folder, so it has to be made again before the
        // next test.
        ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
        KsUuidCounter::Instance().DeleteFile();
    }
    void TearDown() override { KsUuidCounter::Instance().DeleteFile(); }

    // Evaluated as the fixture of each test is constructed, which gtest does after the global
    // environments have been set up, so the path follows the XDG_DATA_HOME they set.
    const QString path = KsUuidCounter::FilePath();
};

TEST_F(KsUuidCounterTest, FileLivesInTheTemporaryApplicationFolder)
{
    EXPECT_TRUE(path.endsWith(QString("/halvern/%1/cfg/uuid.bin").arg(kVelVersion))) << path.toStdString();
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << path.toStdString();
}

TEST_F(KsUuidCounterTest, FileContentDecidesTheNextId)
{
    // The top of the range has two cases: 0xFFFFFFFE + 1 would be 0xFFFFFFFF, which is not given
    // out either, and 0xFFFFFFFF + 1 overflows to 0. Both must go on at 1.
    const struct
    {
        const char* name;
        QByteArray file;
        quint32 next;
    } cases[] = {
        {"41", Words({41}), 42},
        {"two words, the last wins", Words({5, 9}), 10},
        {"0xFFFFFFFE wraps to 1", Words({0xFFFFFFFE}), 1},
        {"0xFFFFFFFF never gives 0", Words({0xFFFFFFFF}), 1},
        {"0", Words({0}), 1},
    };
    for (const auto& c : cases) {
        WriteAll(path, c.file);
        const VelResV<quint32> res = KsUuidCounter::Instance().Next();
        EXPECT_FALSE(res.HasError()) << c.name;
        EXPECT_EQ(res.getValue(), c.next) << c.name;
        // A draw leaves a single word, so the file of 5 and 9 shrinks from eight bytes to the four
        // of 10.
        EXPECT_EQ(ReadAll(path), Words({c.next})) << c.name;
    }
}

TEST_F(KsUuidCounterTest, MissingFileContinuesFromMemory)
{
    WriteAll(path, Words({99}));
    EXPECT_EQ(KsUuidCounter::Instance().Next().getValue(), 100u);
    KsUuidCounter::Instance().DeleteFile();
    EXPECT_FALSE(QFile::exists(path));
    const VelResV<quint32> res = KsUuidCounter::Instance().Next();
    EXPECT_EQ(res.getValue(), 101u);
    EXPECT_EQ(ReadAll(path), Words({101}));
}

TEST_F(KsUuidCounterTest, EmptyFileLeavesTheCounterAsItWas)
{
    WriteAll(path, Words({7}));
    // This draw gives 8 and leaves 8 in memory; the empty file then yields 9, not a restart at 1.
    KsUuidCounter::Instance().Next();
    WriteAll(path, QByteArray());
    EXPECT_EQ(KsUuidCounter::Instance().Next().getValue(), 9u);
}

TEST_F(KsUuidCounterTest, ADrawReplacesTheFileWholeAndNeverRewritesItInPlace)
{
    // A second name of the file as it was: a write in place (truncate, then write) would
    // show through it, and a program ended between the two would leave an empty file that
    // starts the ids again at 1 at the next start.
    WriteAll(path, Words({41}));
    const QString earlier = path + ".earlier";
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(earlier).constData()), 0);
    EXPECT_EQ(KsUuidCounter::Instance().Next().getValue(), 42u);
    EXPECT_EQ(ReadAll(path), Words({42}));
    EXPECT_EQ(ReadAll(earlier), Words({41}));
    // The second name matches the uuid.bin* filter too, so it has to go before the listing, which
    // then shows that the draw left no temporary file.
    QFile::remove(earlier);
    EXPECT_EQ(QDir(KsCfgFolder()).entryList({"uuid.bin*"}, QDir::Files | QDir::Hidden),
              QStringList("uuid.bin"));
}

TEST_F(KsUuidCounterTest, BadSizeFailsAndLeavesTheFileUnchanged)
{
    // Six bytes are one and a half words. The explicit length keeps the literal's closing zero
    // byte out of the array.
    const QByteArray six("\x01\x02\x03\x04\x05\x06", 6);
    WriteAll(path, six);
    const VelResV<quint32> res = KsUuidCounter::Instance().Next();
    EXPECT_TRUE(res.HasError());
    EXPECT_EQ(res.getValue(), 0u);
    ASSERT_NE(res.LastError(), nullptr);
    EXPECT_EQ(res.LastError()->getCode(), KsErr::ResUuidFileSizeInvalid);
    EXPECT_EQ(ReadAll(path), six);
}

TEST_F(KsUuidCounterTest, SaveIntoMissingFolderFails)
{
    ASSERT_TRUE(QDir(KsCfgFolder()).removeRecursively());
    const VelResV<quint32> res = KsUuidCounter::Instance().Next();
    EXPECT_TRUE(res.HasError());
    ASSERT_NE(res.LastError(), nullptr);
    EXPECT_EQ(res.LastError()->getCode(), KsErr::ResUuidFileWriteFailed);
    // Unlike the bad size, which gives id 0, a failed save still carries an id, so only HasError()
    // tells the two outcomes from success.
    EXPECT_NE(res.getValue(), 0u);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(KsUuidCounterTest, ConcurrentDrawsAreUnique)
{
    WriteAll(path, Words({1000}));
    const int threads = 4;
    const int draws = 50;
    // Sized before the threads start, and each thread appends to its own inner list alone, so the
    // test needs no lock.
    std::vector<std::vector<quint32>> ids(threads);
    std::vector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([&ids, t] {
            for (int i = 0; i < draws; ++i) {
                ids[t].push_back(KsUuidCounter::Instance().Next().getValue());
            }
        }));
        workers.back()->start();
    }
    for (QThread* w : workers) {
        w->wait();
        delete w;
    }
    QSet<quint32> all;
    for (const auto& list : ids) {
        for (quint32 id : list) {
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), threads * draws);
    EXPECT_FALSE(all.contains(0));
    // 1000 + 4 * 50 = 1200: the file ends at the last id drawn, with no draw lost or overwritten
    // by an older one.
    EXPECT_EQ(ReadAll(path), Words({1000 + threads * draws}));
}

} // namespace
