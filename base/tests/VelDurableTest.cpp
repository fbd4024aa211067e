#include "base/VelDurable.h"
#include "base/tests/SyncRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using synctest::Sync;
using synctest::SyncRecorder;
using synctest::WriteOut;

class VelDurableTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    static void Put(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static int Mode(const QString& path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    QStringList Entries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // growing.bin, emptied and open for writing, holding `from` bytes of an earlier writer;
    // -1 when it cannot be.
    int OpenGrowing(qint64 from)
    {
        const int fd = ::open(QFile::encodeName(Path("growing.bin")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const QByteArray earlier(int(from), 'e');
        if (fd >= 0 && ::write(fd, earlier.constData(), size_t(earlier.size())) != ssize_t(earlier.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Those not on the write-back's thread.
    static QList<Sync> OwnSyncs(const QList<Sync>& syncs)
    {
        QList<Sync> own;
        for (const Sync& sync : syncs) {
            if (sync.thread != VelDurable::WriteBack::kThreadName)
                own.append(sync);
        }
        return own;
    }

    QTemporaryDir dir;
};

// The new bytes reach the disk under a name of their own before the rename puts them in place,
// and the rename reaches it with the folder: at no moment does a sync find the name holding
// bytes the disk lacks.
TEST_F(VelDurableTest, AWholeWriteSyncsTheBytesBeforeTheRenameAndTheFolderAfterIt)
{
    const QString path = Path("accounts.bin");
    Put(path, "old");
    const QByteArray bytes(10000, 'n');
    SyncRecorder recorder;
    ASSERT_EQ(VelDurable::WriteWhole(path, bytes), VelDurable::WriteResult::Written);
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(Entries(), QStringList{"accounts.bin"}) << "the file beside it is gone";

    const QList<Sync> syncs = recorder.Syncs();
    ASSERT_EQ(syncs.size(), 2);
    EXPECT_FALSE(syncs[0].folder);
    EXPECT_TRUE(QFileInfo(syncs[0].path).fileName().startsWith("accounts.bin.new-"))
        << syncs[0].path.toStdString();
    EXPECT_EQ(syncs[0].size, bytes.size());
    ASSERT_EQ(recorder.Of(dir.path()).size(), 1);
    const Sync& folder = syncs[1];
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.entries, (QMap<QString, qint64>{{"accounts.bin", bytes.size()}})) << "after the rename";
}

TEST_F(VelDurableTest, ARenameOverReachesTheDiskWithItsFolder)
{
    Put(Path("capture.sdf.tmp"), "new");
    Put(Path("capture.sdf"), "old one");
    SyncRecorder recorder;
    QString why;
    ASSERT_TRUE(VelDurable::RenameOver(Path("capture.sdf.tmp"), Path("capture.sdf"), &why))
        << why.toStdString();
    EXPECT_EQ(Read(Path("capture.sdf")), "new");
    const QList<Sync> syncs = recorder.Syncs();
    ASSERT_EQ(syncs.size(), 1);
    EXPECT_TRUE(syncs[0].folder);
    EXPECT_EQ(syncs[0].entries, (QMap<QString, qint64>{{"capture.sdf", 3}}));

    EXPECT_FALSE(VelDurable::RenameOver(Path("gone"), Path("capture.sdf"), &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_EQ(Read(Path("capture.sdf")), "new");
}

// What a whole write leaves at the name: the mode, and what becomes of a link.
TEST_F(VelDurableTest, AWholeWriteKeepsTheModeAndTreatsALinkAsAsked)
{
    const mode_t umask = ::umask(022);
    ::umask(umask);
    const struct
    {
        const char* name;
        int oldMode; // -1: no file before
        bool link;   // the name is a link to target.bin
        VelDurable::Links links;
        int mode;
        int modeAfter;
        const char* targetAfter; // what target.bin holds after
    } cases[] = {
        {"a new file", -1, false, VelDurable::Links::Follow, -1, int(0666 & ~umask), nullptr},
        {"the mode of the file it replaces", 0640, false, VelDurable::Links::Follow, -1, 0640, nullptr},
        {"a mode asked for", 0600, false, VelDurable::Links::Follow, 0644, 0644, nullptr},
        {"a link followed", 0640, true, VelDurable::Links::Follow, -1, 0640, "new"},
        {"a link replaced", 0640, true, VelDurable::Links::Replace, -1, int(0666 & ~umask), "target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        const QString path = Path("file.bin");
        const QString written = c.link ? Path("target.bin") : path;
        if (c.oldMode >= 0) {
            Put(written, "target");
            ASSERT_EQ(::chmod(QFile::encodeName(written).constData(), mode_t(c.oldMode)), 0);
        }
        if (c.link) {
            ASSERT_TRUE(QFile::link(written, path));
        }
        ASSERT_EQ(VelDurable::WriteWhole(path, "new", c.links, c.mode), VelDurable::WriteResult::Written);
        EXPECT_EQ(Read(path), "new");
        const bool followed = c.link && c.links == VelDurable::Links::Follow;
        EXPECT_EQ(QFileInfo(path).isSymLink(), followed);
        EXPECT_EQ(Mode(followed ? written : path), c.modeAfter);
        if (c.targetAfter) {
            EXPECT_EQ(Read(written), c.targetAfter);
        }
        EXPECT_EQ(Entries().size(), c.link ? 2 : 1) << Entries().join(", ").toStdString();
    }
}

TEST_F(VelDurableTest, AWriteThatCannotStartLeavesNothing)
{
    EXPECT_EQ(VelDurable::WriteWhole(Path("no folder/file.bin"), "new"), VelDurable::WriteResult::NotCreated);
    EXPECT_TRUE(Entries().isEmpty());
}

// Only a benchmark turns them off, to measure what they cost.
TEST_F(VelDurableTest, WithSyncingOffTheWritesStayAndTheSyncsGo)
{
    SyncRecorder recorder;
    VelDurable::SetSyncing(false);
    const VelDurable::WriteResult result = VelDurable::WriteWhole(Path("file.bin"), "new");
    VelDurable::SetSyncing(true);
    EXPECT_EQ(result, VelDurable::WriteResult::Written);
    EXPECT_EQ(Read(Path("file.bin")), "new");
    EXPECT_TRUE(recorder.Syncs().isEmpty());
}

// A growing file goes to the disk a step at a time while it is written, the far older steps
// waited for, and the sync at the end still covers every byte, the tail included; the steps
// begin where the writer's bytes do. A step of 0, or syncing off, hands nothing over.
TEST_F(VelDurableTest, AGrowingFileIsHandedToTheDiskStepByStepAndTheFinalSyncCoversIt)
{
    constexpr qint64 kStep = 64 << 10;
    const struct
    {
        const char* name;
        qint64 step;
        bool syncing;
        qint64 from;  // where the writer's bytes begin
        qint64 piece; // bytes written at a time
        int pieces;
        int maxSteps; // the most steps a single write can complete
    } cases[] = {
        {"pieces smaller than a step", kStep, true, 0, 10000, 150, 1},
        {"pieces of several steps", kStep, true, 0, 3 * kStep + 100, 12, 4},
        {"after bytes of an earlier writer", kStep, true, 5000, 30000, 60, 1},
        {"a step of 0", 0, true, 0, 10000, 150, 0},
        {"syncing off", kStep, false, 0, 10000, 150, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path("growing.bin");
        const int fd = OpenGrowing(c.from);
        ASSERT_GE(fd, 0);
        const QByteArray piece(int(c.piece), 'p');
        SyncRecorder recorder;
        VelDurable::SetWriteBackStep(c.step);
        VelDurable::SetSyncing(c.syncing);
        VelDurable::WriteBack writeBack;
        writeBack.Start(fd, c.from, VelDurable::WriteBack::FinalSync::Yes);
        qint64 end = c.from;
        for (int i = 0; i < c.pieces; ++i) {
            ASSERT_EQ(::write(fd, piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
            end += piece.size();
            writeBack.Written(end);
        }
        const bool stopped = writeBack.Stop();
        const bool synced = VelDurable::SyncData(fd);
        VelDurable::SetSyncing(true);
        VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
        ::close(fd);
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(synced);

        const QList<WriteOut> outs = recorder.WriteOutsOf(path);
        // The syncs of the writer's own (the background syncs have a test of their own).
        const QList<Sync> syncs = OwnSyncs(recorder.Of(path));
        if (c.maxSteps == 0) {
            EXPECT_TRUE(outs.isEmpty());
            EXPECT_EQ(syncs.size(), c.syncing ? 1 : 0);
            continue;
        }
        EXPECT_EQ(synctest::WriteBackFaults(outs, c.from, c.step, c.maxSteps, end).join("\n").toStdString(),
                  "");
        ASSERT_FALSE(outs.isEmpty());
        EXPECT_TRUE(std::any_of(outs.begin(), outs.end(), [](const WriteOut& o) { return o.waited; }))
            << "the steps far behind the writer are waited for";
        ASSERT_EQ(syncs.size(), 1);
        EXPECT_GT(syncs[0].order, outs.back().order);
        EXPECT_EQ(syncs[0].size, end);
    }
}

// A file that is synced at its end also has its data synced in the background, each time the
// writer has handed over another few steps, on the write-back's own thread, the last one asked
// for ended before Stop returns; a file that nothing syncs (a raw capture file), syncing off, a
// step of 0 or background syncs off have none. Each sync asked for is waited for before the
// file grows on, so that none is folded into the next.
TEST_F(VelDurableTest, AGrowingFileIsSyncedInTheBackgroundEveryFewStepsOnAThreadOfItsOwn)
{
    constexpr qint64 kStep = 64 << 10;
    using FinalSync = VelDurable::WriteBack::FinalSync;
    const struct
    {
        const char* name;
        FinalSync finalSync;
        bool syncing;
        qint64 step;
        int everySteps; // the setting
        qint64 from;    // where the writer's bytes begin
        qint64 piece;   // bytes written at a time
        int pieces;
        int backgroundSyncs;
    } cases[] = {
        {"pieces smaller than a step", FinalSync::Yes, true, kStep, 4, 0, 10000, 150, 5},
        {"pieces of more steps than lie between syncs", FinalSync::Yes, true, kStep, 2, 0, 3 * kStep + 100,
         12, 12},
        {"after bytes of an earlier writer", FinalSync::Yes, true, kStep, 3, 5000, 30000, 60, 9},
        {"a file shorter than the steps between syncs", FinalSync::Yes, true, kStep, 8, 0, 10000, 52, 0},
        {"a file nothing syncs at its end", FinalSync::No, true, kStep, 4, 0, 10000, 150, 0},
        {"background syncs off", FinalSync::Yes, true, kStep, 0, 0, 10000, 150, 0},
        {"a step of 0", FinalSync::Yes, true, 0, 4, 0, 10000, 150, 0},
        {"syncing off", FinalSync::Yes, false, kStep, 4, 0, 10000, 150, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path("growing.bin");
        const int fd = OpenGrowing(c.from);
        ASSERT_GE(fd, 0);
        const QByteArray piece(int(c.piece), 'p');
        SyncRecorder recorder;
        VelDurable::SetWriteBackStep(c.step);
        VelDurable::SetBackgroundSyncSteps(c.everySteps);
        VelDurable::SetSyncing(c.syncing);
        VelDurable::WriteBack writeBack;
        writeBack.Start(fd, c.from, c.finalSync);
        const bool synced = c.backgroundSyncs > 0;
        qint64 end = c.from;
        qint64 passed = 0; // the multiples of the steps between syncs written
        int asked = 0;
        bool seen = true;
        for (int i = 0; i < c.pieces && seen; ++i) {
            ASSERT_EQ(::write(fd, piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
            end += piece.size();
            writeBack.Written(end);
            if (synced && (end - c.from) / (c.everySteps * c.step) > passed) {
                passed = (end - c.from) / (c.everySteps * c.step);
                seen = recorder.WaitForSyncs(path, ++asked);
            }
        }
        const bool stopped = writeBack.Stop();
        const QList<Sync> atStop = recorder.Of(path);
        const bool finalSynced = VelDurable::SyncData(fd);
        VelDurable::SetSyncing(true);
        VelDurable::SetBackgroundSyncSteps(VelDurable::kDefaultBackgroundSyncSteps);
        VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
        ::close(fd);
        ASSERT_TRUE(seen) << "background sync " << asked << " never began";
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(finalSynced);

        const QList<Sync> syncs = recorder.Of(path);
        EXPECT_EQ(syncs.size() - OwnSyncs(syncs).size(), c.backgroundSyncs);
        EXPECT_EQ(OwnSyncs(syncs).size(), c.syncing ? 1 : 0);
        EXPECT_EQ(synctest::BackgroundSyncFaults(syncs, c.from, c.step, synced ? c.everySteps : 0,
                                                 c.syncing ? 1 : 0)
                      .join("\n")
                      .toStdString(),
                  "");
        for (const Sync& sync : atStop) {
            EXPECT_NE(sync.ended, 0) << "a background sync still ran after Stop";
        }
        if (c.syncing && c.step > 0) {
            EXPECT_FALSE(recorder.WriteOutsOf(path).isEmpty()) << "handed over all the same";
        }
    }
}

// The writer never waits for a background sync: those it asks for while one runs are folded into
// one, which runs before Stop returns.
TEST_F(VelDurableTest, BackgroundSyncsAskedForWhileOneRunsAreFoldedIntoOneThatStopWaitsFor)
{
    constexpr qint64 kStep = 64 << 10;
    constexpr int kEverySteps = 2;
    const QString path = Path("growing.bin");
    const int fd = OpenGrowing(0);
    ASSERT_GE(fd, 0);
    // Each piece completes the steps of another background sync.
    const QByteArray piece(int(kEverySteps * kStep), 'p');
    SyncRecorder recorder;
    recorder.Hold(VelDurable::WriteBack::kThreadName);
    VelDurable::SetWriteBackStep(kStep);
    VelDurable::SetBackgroundSyncSteps(kEverySteps);
    VelDurable::WriteBack writeBack;
    writeBack.Start(fd, 0, VelDurable::WriteBack::FinalSync::Yes);
    qint64 end = 0;
    bool seen = false;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(::write(fd, piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
        end += piece.size();
        writeBack.Written(end);
        // The first runs until released.
        if (i == 0)
            seen = recorder.WaitForSyncs(path, 1);
    }
    const bool heldTooLong = recorder.HeldTooLong();
    recorder.Release();
    const bool stopped = writeBack.Stop();
    const QList<Sync> atStop = recorder.Of(path);
    const bool finalSynced = VelDurable::SyncData(fd);
    VelDurable::SetBackgroundSyncSteps(VelDurable::kDefaultBackgroundSyncSteps);
    VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
    ::close(fd);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(heldTooLong) << "the writer waited for the background sync";
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(finalSynced);

    ASSERT_EQ(atStop.size(), 2) << "the three asked for while the first ran, folded into one";
    for (const Sync& sync : atStop) {
        EXPECT_EQ(sync.thread, VelDurable::WriteBack::kThreadName);
        EXPECT_NE(sync.ended, 0) << "still running after Stop";
    }
    EXPECT_EQ(atStop[1].size, end);
    EXPECT_EQ(
        synctest::BackgroundSyncFaults(recorder.Of(path), 0, kStep, kEverySteps, 1).join("\n").toStdString(),
        "");
}

// A sync that reports a failed write-out does so once per open file, so that the file's final
// sync may never learn that a background sync found the disk refusing its bytes: Stop says so
// instead, and the final sync still runs. The next file starts without it.
TEST_F(VelDurableTest, ABackgroundSyncTheDiskRefusedFailsTheStop)
{
    constexpr qint64 kStep = 64 << 10;
    const QString path = Path("growing.bin");
    const int fd = OpenGrowing(0);
    ASSERT_GE(fd, 0);
    const QByteArray piece(int(2 * kStep), 'p');
    SyncRecorder recorder;
    recorder.FailOn(VelDurable::WriteBack::kThreadName);
    VelDurable::SetWriteBackStep(kStep);
    VelDurable::SetBackgroundSyncSteps(1);
    VelDurable::WriteBack writeBack;
    writeBack.Start(fd, 0, VelDurable::WriteBack::FinalSync::Yes);
    ASSERT_EQ(::write(fd, piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
    writeBack.Written(piece.size());
    errno = 0;
    const bool stopped = writeBack.Stop();
    const int error = errno;
    const bool finalSynced = VelDurable::SyncData(fd);
    writeBack.Start(fd, piece.size(), VelDurable::WriteBack::FinalSync::Yes);
    ASSERT_EQ(::write(fd, "p", 1), 1);
    writeBack.Written(piece.size() + 1);
    const bool nextStopped = writeBack.Stop();
    VelDurable::SetBackgroundSyncSteps(VelDurable::kDefaultBackgroundSyncSteps);
    VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
    ::close(fd);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(error, EIO);
    EXPECT_TRUE(finalSynced);
    EXPECT_TRUE(nextStopped);
    const QList<Sync> syncs = recorder.Of(path);
    ASSERT_EQ(syncs.size(), 2);
    EXPECT_EQ(syncs[0].thread, VelDurable::WriteBack::kThreadName);
    EXPECT_NE(syncs[1].thread, VelDurable::WriteBack::kThreadName);
}

} // namespace
