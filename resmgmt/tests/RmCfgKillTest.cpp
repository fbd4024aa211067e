/*
 * Checks that saved configuration survives a kill at an arbitrary moment. The parent starts its
 * own program as a writer, kills it, loads the files left behind and compares them with what the
 * writer had confirmed on its standard output. A generation number ties the two sides together:
 * the writer stores it in three files and prints it after a save without error. A kill may fall
 * between a save and its printed line, so the parent accepts the confirmed generation or the one
 * after it.
 */
#include "RmTestSupport.h"

#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>

#include <sys/types.h>

namespace {

constexpr quint32 kLink = 0x001;
constexpr quint32 kLogicalUnit = 500;

void BuildHardware(FakeOwner& owner)
{
    owner.hwUnits.append(MakeHwUnit("01:00.0", 0, 1, 1, {{2, 1024, 1, kLink}}));
}

// Each save carries a generation number n: the unit's uuid, the logical unit's memory and the
// session's uuid.
void SetGeneration(FakeOwner& owner, quint32 n)
{
    owner.hwUnits.at(0)->setUuid(n);
    owner.logicalUnits.getAt(0)->setMemory(qint32(n));
    owner.sessions.getAt(0)->setUuid(n);
}

} // namespace

int RunCfgWriter(const QString&)
{
    FakeOwner owner;
    BuildHardware(owner);
    auto* unit = new RmLogicUnit(owner.hwUnits.at(0)->GetHwSubUnit(0));
    unit->setUuid(kLogicalUnit);
    // The logical unit points at the link that BuildHardware creates, and the reading side builds
    // the same hardware before it loads.
    unit->getLogicLink()->setUnitLink(kLink);
    owner.AddLogicalUnit(unit);
    auto* session = new RmUserSession(&owner);
    session->AddSessionLogicalUnit(new RmSessionLogicalUnit(&owner, unit));
    owner.sessions.Append(session);

    // Bounded on its own, should the test that kills it be gone.
    QElapsedTimer alive;
    alive.start();
    // Generations start at 1, which leaves 0 free to mean that nothing was confirmed.
    for (quint32 n = 1; alive.elapsed() < 20000; ++n) {
        SetGeneration(owner, n);
        // A line is written only once its file is in place: the last confirmed content.
        if (SaveHwUnitsCfg(owner.hwUnits).IsEmpty())
            std::printf("h %u\n", n);
        if (owner.logicalUnits.Save().IsEmpty())
            std::printf("l %u\n", n);
        if (owner.sessions.Save().IsEmpty())
            std::printf("s %u\n", n);
        // Standard output is a pipe here and buffered in blocks, so unflushed lines would die with
        // the process. A kill after the unit file of generation 8 is saved but before this flush
        // leaves 7 as the last confirmed number and 8 on disk.
        std::fflush(stdout);
    }
    return 0;
}

namespace {

struct Confirmed
{
    quint32 hw = 0;
    quint32 logical = 0;
    quint32 sessions = 0;
};

Confirmed ParseConfirmed(const QByteArray& out)
{
    Confirmed last;
    // Later lines overwrite earlier ones, so the highest generation stays. The empty piece after
    // the final newline has one part and is skipped.
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const quint32 n = parts.at(1).toUInt();
        if (parts.at(0) == "h")
            last.hw = n;
        else if (parts.at(0) == "l")
            last.logical = n;
        else if (parts.at(0) == "s")
            last.sessions = n;
    }
    return last;
}

TEST(RmCfgKillTest, AWriterKilledAtAnyPointLeavesLoadableFilesWithTheLastConfirmedContent)
{
    ResetCfgFolder();
    // The fixed seed repeats the same delays in each run, though scheduling still moves the exact
    // point of the kill.
    std::mt19937 random(30);
    std::uniform_int_distribution<int> delayMs(0, 25);
    QElapsedTimer budget;
    budget.start();
    int rounds = 0;
    for (; rounds < 12 && budget.elapsed() < 8000; ++rounds) {
        SCOPED_TRACE(rounds);
        QProcess writer;
        writer.setProgram(QCoreApplication::applicationFilePath());
        writer.setArguments({"--cfg-writer", qEnvironmentVariable("XDG_DATA_HOME")});
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(5000));
        // Once the first line is there the writer is inside its loop.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(quint32(delayMs(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(5000));
        // Tells a killed writer from one that returned by itself after its 20 seconds.
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
        const Confirmed last = ParseConfirmed(writer.readAllStandardOutput());

        // Each file loads whole, with what was confirmed last or the save after it.
        QList<RmHwUnit*> units;
        EXPECT_TRUE(LoadHwUnitsCfg(units).IsEmpty());
        ASSERT_EQ(units.size(), 1);
        EXPECT_GE(units.at(0)->getUuid(), last.hw);
        EXPECT_LE(units.at(0)->getUuid(), last.hw + 1);
        ClearHwUnitList(units);

        FakeOwner reader;
        BuildHardware(reader);
        EXPECT_TRUE(reader.logicalUnits.Load().IsEmpty());
        ASSERT_EQ(reader.logicalUnits.getCount(), 1);
        EXPECT_TRUE(reader.notes.isEmpty()) << reader.notes.join('\n').toStdString();
        // The generation sits in the memory field; the uuid stays the same through all saves.
        if (last.logical > 0) {
            EXPECT_EQ(reader.logicalUnits.getAt(0)->getUuid(), kLogicalUnit);
            EXPECT_GE(quint32(reader.logicalUnits.getAt(0)->getMemory()), last.logical);
            EXPECT_LE(quint32(reader.logicalUnits.getAt(0)->getMemory()), last.logical + 1);
        }
        EXPECT_TRUE(reader.sessions.Load().IsEmpty());
        ASSERT_EQ(reader.sessions.getCount(), 1);
        EXPECT_TRUE(reader.notes.isEmpty()) << reader.notes.join('\n').toStdString();
        if (last.sessions > 0) {
            EXPECT_GE(reader.sessions.getAt(0)->getUuid(), last.sessions);
            EXPECT_LE(reader.sessions.getAt(0)->getUuid(), last.sessions + 1);
        }
    }
    // A machine too slow for three kills within the time budget fails here instead of passing on
    // little evidence.
    EXPECT_GE(rounds, 3);
}

} // namespace
