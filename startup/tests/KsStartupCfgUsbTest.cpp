/*
 * Checks how the USB start-up lays down its bundle: the start-up file, a bit file and the DRP
 * files are copied from Qt resources into the cfg folder beside the application. Targets() pairs
 * each file on disk with its resource, and both the content checks and the date checks walk that
 * map. To see whether Prepare() wrote a file, a test first dates the targets far back with
 * DateLongAgo() and later asks Untouched(). The tests work on the real cfg folder, so the fixture
 * deletes it before and after each of them.
 */
#include "StartupTestSupport.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "startup/KsStartupCfgUsb.h"
#include "startup/KsStartupUsb.h"

#include <QDateTime>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

QByteArray ReadAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so a missing target shows up as a difference
    // from a resource that has content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The 26 targets of the bundle with their resource sources.
std::map<QString, QString> Targets()
{
    const QString fpga = KsAppFolder() + "/cfg/boards/fpga";
    std::map<QString, QString> targets{{KsAppFolder() + "/cfg/StartUp.cfg", ":/probe_ul9m_1u/StartUp.cfg"},
                                       {fpga + "/ul9m_1u.bit", ":/probe_ul9m_1u/ul9m_1u.bit"}};
    // Without the Subdirectories flag the iterator stays in this one resource folder, and each
    // file keeps its bare name under drp.
    QDirIterator it(":/probe_ul9m_1u_drp", QDir::Files);
    while (it.hasNext()) {
        it.next();
        targets[fpga + "/drp/" + it.fileName()] = it.filePath();
    }
    return targets;
}

// A whole number of seconds, in September 2001, so the date reads back equal even where file times
// hold no fractions.
const QDateTime kLongAgo = QDateTime::fromSecsSinceEpoch(1000000000);

// Dates every target long ago: a target written later has another date.
void DateLongAgo()
{
    for (const auto& [target, source] : Targets()) {
        QFile file(target);
        // The copies may be read-only, and setFileTime needs an open file, so the owner gets write
        // access for a moment.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        // ReadWrite keeps the content; WriteOnly alone would truncate the file and turn this into
        // damage that the next Prepare() has to mend.
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(kLongAgo, QFileDevice::FileModificationTime);
        file.close();
        QFile::setPermissions(target, QFile::ReadOwner);
    }
}

bool Untouched(const QString& path)
{
    return QFileInfo(path).lastModified() == kLongAgo;
}

class BundleTest : public ::testing::Test
{
protected:
    void SetUp() override { QDir(KsAppFolder() + "/cfg").removeRecursively(); }
    void TearDown() override { QDir(KsAppFolder() + "/cfg").removeRecursively(); }

    static void ExpectBundleOnDisk()
    {
        for (const auto& [target, source] : Targets())
            EXPECT_EQ(ReadAll(target), ReadAll(source)) << target.toStdString();
    }
};

TEST_F(BundleTest, TheFirstRunWritesEveryFileAndTheNextWritesNothing)
{
    ASSERT_EQ(Targets().size(), 26u);
    KsStartupCfgUsb cfg;
    const VelRes first = cfg.Prepare();
    EXPECT_TRUE(first.IsEmpty()) << Dump(first);
    ExpectBundleOnDisk();
    // The dates must be set between the two runs: set earlier there would be no files, and without
    // them a rewrite of equal bytes would go unnoticed.
    DateLongAgo();
    const VelRes second = cfg.Prepare();
    EXPECT_TRUE(second.IsEmpty()) << Dump(second);
    for (const auto& [target, source] : Targets())
        EXPECT_TRUE(Untouched(target)) << target.toStdString();
}

// Three kinds of damage in one run: changed bytes at equal size, a shorter file and a deleted one.
TEST_F(BundleTest, ADamagedFileIsReplacedEvenOfTheRightSizeAndReadOnly)
{
    KsStartupCfgUsb cfg;
    ASSERT_TRUE(cfg.Prepare().IsEmpty());
    DateLongAgo();
    const QString startup = KsStartupCfg::FilePath();
    const QString drp = KsAppFolder() + "/cfg/boards/fpga/drp/gtyup_10.3125_drp.xml";
    const QString deleted = KsAppFolder() + "/cfg/boards/fpga/drp/gtyup_9.6_drp.xml";
    {
        // Same size, other bytes.
        QByteArray edited = ReadAll(startup);
        // Five characters replace five, so the size stays the same and only a look at the content
        // can tell the files apart.
        edited.replace("1.5.0", "1.6.0");
        QFile::setPermissions(startup, QFile::ReadOwner | QFile::WriteOwner);
        QFile file(startup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(edited);
    }
    // Read-only again, once the block above has closed the file, so that Prepare() has to get past
    // the protection itself.
    QFile::setPermissions(startup, QFile::ReadOwner);
    {
        QFile::setPermissions(drp, QFile::ReadOwner | QFile::WriteOwner);
        QFile file(drp);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<Config/>");
    }
    ASSERT_TRUE(QFile::remove(deleted));

    const VelRes res = cfg.Prepare();
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    ExpectBundleOnDisk();
    // Both sides are booleans: the three damaged targets must carry a new date, and the other 23
    // of the 26 must still have the old one.
    for (const auto& [target, source] : Targets())
        EXPECT_EQ(Untouched(target), target != startup && target != drp && target != deleted)
            << target.toStdString();
}

TEST_F(BundleTest, ADrpFolderThatCannotBeMadeStopsTheRunBeforeStartUpCfgIsRead)
{
    ASSERT_TRUE(QDir().mkpath(KsAppFolder() + "/cfg/boards/fpga"));
    {
        // A plain file takes the name of the folder, so creating the folder fails while its parent
        // is there for the bit file.
        QFile blocker(KsAppFolder() + "/cfg/boards/fpga/drp");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    KsStartupUsb startup;
    LogRecorder log;
    QObject::connect(&startup, &KsStartup::Log, &log, &LoggingQObject::Log);
    KsStartupFeedback feedback;
    const VelRes res = startup.Run(false, &feedback);
    ASSERT_EQ(res.Count(), 1) << Dump(res);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::UsbCfgFolderCreateFailed);
    EXPECT_EQ(res.At(0)->getText(), QString("Failed to create USB configuration folder '%1'.")
                                        .arg(KsAppFolder() + "/cfg/boards/fpga/drp"));
    EXPECT_FALSE(log.Has("Reading system startup configuration file."));
    EXPECT_TRUE(log.Has("Failed to start system.\n"));
    // The other two copies went ahead.
    EXPECT_TRUE(QFileInfo::exists(KsStartupCfg::FilePath()));
    EXPECT_TRUE(QFileInfo::exists(KsAppFolder() + "/cfg/boards/fpga/ul9m_1u.bit"));
}

TEST_F(BundleTest, AProbeStartUpCopiesTheBundleAndNamesItsDrpFolder)
{
    KsStartupUsb startup;
    LogRecorder log;
    QObject::connect(&startup, &KsStartup::Log, &log, &LoggingQObject::Log);
    KsStartupFeedback feedback;
    const VelRes res = startup.Run(false, &feedback);
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    // The complete list is compared, so an extra or reordered message fails the test too.
    EXPECT_EQ(log.Texts(), QStringList({"\nStarting system...", "Reading system startup configuration file.",
                                        "System up and running.\n"}));
    EXPECT_EQ(startup.getTransceiverDrpFolder(), KsAppFolder() + "/cfg/boards/fpga/drp");
    ExpectBundleOnDisk();
}

// Start-ups that overlap (a probe unplugged and plugged in again during a copy) take turns:
// neither finds a half-made target of the other.
TEST_F(BundleTest, OverlappingCopiesNeverInterleave)
{
    for (int round = 0; round < 10; ++round) {
        QDir(KsAppFolder() + "/cfg").removeRecursively();
        std::atomic<int> ready{0};
        // Each thread writes only its own element and the results are read after both joins, so
        // the array needs no lock.
        VelRes results[2];
        auto run = [&](int i) {
            ++ready;
            // Both threads spin here until the counter reaches 2, which brings their Prepare()
            // calls as close together as possible.
            while (ready < 2)
                std::this_thread::yield();
            // Each thread has its own object, so the turn-taking must work across objects; a lock
            // held per object would not pass.
            KsStartupCfgUsb cfg;
            results[i] = cfg.Prepare();
        };
        std::thread a(run, 0);
        std::thread b(run, 1);
        a.join();
        b.join();
        EXPECT_TRUE(results[0].IsEmpty()) << Dump(results[0]);
        EXPECT_TRUE(results[1].IsEmpty()) << Dump(results[1]);
    }
    ExpectBundleOnDisk();
}

} // namespace
