#include "StartupTestSupport.h"

#include "common/KsErrorCodes.h"
#include "platform/director/DirectorStandIn.h"
#include "platform/xdma/SimSRecImage.h"
#include "startup/KsStartupCfgPci.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupPci.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace {

// Binds the slots of StartUp.cfg to the test's boards.
class BoardsStartupPci : public KsStartupPci
{
public:
    // The base class gets no PCIe interface; AttachHardware() below takes its place. The map holds
    // plain pointers, so the boards must outlive the start-up.
    explicit BoardsStartupPci(const QMap<QString, PciBoardAccess*>& boards)
        : KsStartupPci(nullptr), boards(boards)
    {
    }

protected:
    VelRes AttachHardware() override
    {
        // The loop variable is a reference because the driver is written into the slot entry
        // itself. A bus that is not in the map yields nullptr, which is how a slot without a board
        // comes about.
        for (StartupPciSlotCfg& slot : getPciCfg()->getPciSlots())
            slot.driver = boards.value(slot.bus);
        return VelRes();
    }

private:
    QMap<QString, PciBoardAccess*> boards;
};

// The revision sits in the upper bytes: 0x0105 is 1.5 and 0x0106 is 1.6. The two 1.5.0 values
// differ only in 0x8000, and the board that has it set is reported as golden.
constexpr quint32 kGolden150 = 0x01058000;
constexpr quint32 kApplication150 = 0x01050000;
constexpr quint32 kApplication160 = 0x01060000;

class KsStartupPciTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(director.Start());
        DirectorStandIn::RestartScript script;
        // Scripts the director's answer to a restart request, so that a programmed reboot counts
        // as successful unless a test interferes.
        script.replies = {{"Reboot programmed", 0, true, true, 0}};
        director.SetRestartScript(script);
        settings = tool.Settings();
        // The endpoint is asked for after Start() and goes into the fixture's copy of the
        // settings, which Run() hands to the start-up.
        settings.directorEndpoint = QString::fromStdString(director.Endpoint());
        bitFile = files.filePath("board.bit");
        // The bit file stays empty: opening it for writing creates it, and its existence is what
        // the start-up looks for before an update.
        QFile bit(bitFile);
        ASSERT_TRUE(bit.open(QIODevice::WriteOnly));
        imageFile = files.filePath("board.srec");
        QFile image(imageFile);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(QByteArray::fromStdString(MakeSRecImage("fw", 256)));
    }

    FpgaUpdateCfg Firmware(const char* revision = "1.5.0") const
    {
        FpgaUpdateCfg firmware;
        firmware.revision = HwRevision::FromString(revision);
        firmware.jtagTarget = "Digilent/210251A08870";
        firmware.jtagFreq = 15000000;
        firmware.hwDevice = "xcku040_0";
        firmware.bitFile = bitFile;
        return firmware;
    }
    SwUpdateCfg Software(const char* revision = "2.4") const
    {
        SwUpdateCfg software;
        software.revision = EmbSwRevision::FromString(revision);
        software.firmwareFile = imageFile;
        return software;
    }
    // Builds a slot with one FPGA that has one firmware and one software entry. The bus text comes
    // from the slot number, so slot "3" gets "03:00.0"; this pattern suits single digits.
    static StartupPciSlotCfg Slot(const char* slot, PciBoardAccess* driver, const FpgaUpdateCfg& firmware,
                                  const SwUpdateCfg& software)
    {
        StartupPciSlotCfg cfg;
        cfg.bus = QString("0%1:00.0").arg(slot);
        cfg.slot = slot;
        cfg.driver = driver;
        StartupFpgaCfg fpga;
        fpga.firmware << firmware;
        fpga.embeddedSw << software;
        cfg.fpgas << fpga;
        return cfg;
    }

    // The slots go through StartUp.cfg; each entry's board is the one its bus text names.
    VelRes Run(const QList<StartupPciSlotCfg>& pciSlots)
    {
        WriteStartupCfg(StartupCfgXml(pciSlots));
        QMap<QString, PciBoardAccess*> boards;
        // The bus is the key, so two slots in one call need different slot numbers; with equal
        // ones the later board would replace the earlier.
        for (const StartupPciSlotCfg& slot : pciSlots)
            boards.insert(slot.bus, slot.driver);
        BoardsStartupPci startup(boards);
        startup.setBoxSettings(settings);
        QObject::connect(&startup, &KsStartup::Log, &log, &LoggingQObject::Log);
        // Counts the Done signals, which tell an ordinary end from one with a reboot ahead.
        QObject::connect(&startup, &KsStartup::Done, [this] { ++done; });
        return startup.Run(true, &feedback);
    }

    LabTool tool;
    DirectorStandIn director;
    KsBoxSettings settings;
    QTemporaryDir files;
    QString bitFile;
    QString imageFile;
    KsStartupFeedback feedback;
    LogRecorder log;
    // Not reset between runs: a test that calls Run() twice expects 1 and then 2.
    int done = 0;
};

// The revision numbers agree, 1.5.0 on both sides, so it is the golden mark alone that triggers
// the update.
TEST_F(KsStartupPciTest, AGoldenBoardIsUpdatedAndTheRebootProgrammedWithoutTouchingItsSoftware)
{
    SimBoardAccess board(kGolden150);
    const VelRes res = Run({Slot("1", &board, Firmware("1.5.0"), Software())});
    EXPECT_TRUE(res.IsEmpty()) << Dump(res) << log.Joined().toStdString();
    EXPECT_TRUE(
        log.Has("Detected golden FPGA firmware revision 1.5.0, expected application firmware 1.5.0."));
    EXPECT_LT(log.IndexOf("Detected golden"), log.IndexOf("Updating FPGA firmware..."));
    EXPECT_TRUE(log.Has("Successfully configured FPGA firmware."));
    EXPECT_TRUE(log.Has("Successfully configured board in slot 1."));
    EXPECT_TRUE(log.Has("Programming a system reboot in 3 seconds."));
    EXPECT_TRUE(tool.Ran());
    EXPECT_TRUE(tool.Left("calls.log").contains("program_hw_devices xcku040_0"));
    EXPECT_EQ(director.RestartRequests().size(), 1u);
    // An empty access log proves that not even the software revision was read, since the board is
    // about to reboot.
    EXPECT_TRUE(board.bootloader.AccessLog().empty());
    EXPECT_EQ(log.IndexOf("Configuring embedded software"), -1);
    EXPECT_TRUE(feedback.getGoldenFpgaFirmware());
    EXPECT_TRUE(feedback.getFirmwareLoaded());
    // The director accepted the restart, so no reboot is left pending, and Done is held back
    // because the system is going down.
    EXPECT_FALSE(feedback.getRebootKarvo());
    EXPECT_EQ(done, 0);
}

TEST_F(KsStartupPciTest, AnUpToDateBoardIsLeftAloneAndItsSoftwareUpdatedOnlyWhenItDiffers)
{
    // Firmware 1.6.0 is newer than the expected 1.5.0 and is left in place. The software word
    // 0x0203 stands for 2.3.
    SimBoardAccess older(kApplication160, true, 0x0203);
    // Sets the revision that the board reports once the image is loaded; 0x0204 is the expected
    // 2.4, so the check after the update passes.
    older.bootloader.SetImageRevision(0x0204);
    SimBoardAccess current(kApplication150, true, 0x0204);
    const VelRes res = Run({Slot("1", &older, Firmware("1.5.0"), Software("2.4")),
                            Slot("2", &current, Firmware("1.5.0"), Software("2.4"))});
    EXPECT_TRUE(res.IsEmpty()) << Dump(res) << log.Joined().toStdString();
    EXPECT_TRUE(log.Has("Detected FPGA firmware revision 1.6.0, expected 1.5.0."));
    EXPECT_TRUE(log.Has("FPGA firmware up do date."));
    EXPECT_TRUE(log.Has("FPGA firmware already up-to-date."));
    EXPECT_FALSE(tool.Ran());
    // Slot 1 ran 2.3: updated to 2.4. Slot 2 ran 2.4: only its revision was read.
    EXPECT_TRUE(log.Has("Detected embedded software revision 2.3, expected 2.4."));
    EXPECT_TRUE(log.Has("Embedded software up and running."));
    EXPECT_EQ(ReadEmbSwRevision(&older).getValue(), EmbSwRevision(2, 4));
    EXPECT_TRUE(log.Has("Embedded software revision 2.4 up to date."));
    // One access in total, at the revision address: the software was looked at but not reloaded.
    const auto untouched = current.bootloader.AccessLog();
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0].address, SimBootloader::kSoftwareRevision);
    // The success message appears for both slots, for the one that was updated and for the one
    // that was already current.
    EXPECT_EQ(log.lines.count(qMakePair(QString("Successfully configured embedded software."), VelLog::Info)),
              2);
    EXPECT_TRUE(director.RestartRequests().empty());
    EXPECT_FALSE(feedback.getFirmwareLoaded());
    EXPECT_FALSE(feedback.getRebootKarvo());
    EXPECT_EQ(done, 1);
}

TEST_F(KsStartupPciTest, AMissingBitFileEndsThisSlotAndEveryLaterOne)
{
    SimBoardAccess first(kGolden150);
    SimBoardAccess second(kGolden150);
    FpgaUpdateCfg missing = Firmware();
    missing.bitFile = files.filePath("missing.bit");
    const VelRes res =
        Run({Slot("1", &first, missing, Software()), Slot("2", &second, Firmware(), Software())});
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.LastError()->getCode(), KsErr::StartupFpgaFirmwareNotFound);
    EXPECT_EQ(res.LastError()->getText(), "FPGA firmware file 'missing.bit' not found.");
    EXPECT_TRUE(log.Has("Failed to configure FPGA firmware."));
    EXPECT_TRUE(log.Has("Failed to configure board in slot 1."));
    EXPECT_EQ(log.IndexOf("slot 2"), -1);
    // Both counters are zero, so the missing file was noticed before a firmware revision was read,
    // even on the first board.
    EXPECT_EQ(first.firmwareReads + second.firmwareReads, 0);
    EXPECT_FALSE(tool.Ran());
    // Done is also sent after a failure, as no reboot follows.
    EXPECT_EQ(done, 1);
}

TEST_F(KsStartupPciTest, AnUpdateOnTheFirstSlotSkipsAllSoftwareButStillChecksLaterFirmware)
{
    // The first board runs 1.5.0 where 1.6.0 is expected and gets an update; the second runs 1.6.0
    // where 1.5.0 is enough.
    SimBoardAccess first(kApplication150);
    SimBoardAccess second(kApplication160);
    const VelRes res = Run({Slot("1", &first, Firmware("1.6.0"), Software()),
                            Slot("2", &second, Firmware("1.5.0"), Software())});
    EXPECT_TRUE(res.IsEmpty()) << Dump(res) << log.Joined().toStdString();
    EXPECT_TRUE(log.Has("Detected FPGA firmware revision 1.5.0, expected 1.6.0."));
    EXPECT_EQ(second.firmwareReads, 1);
    // The second board's firmware was up to date, yet a firmware was loaded in this start-up.
    EXPECT_EQ(log.lines.count(qMakePair(QString("Successfully configured FPGA firmware."), VelLog::Info)), 2);
    EXPECT_TRUE(first.bootloader.AccessLog().empty());
    EXPECT_TRUE(second.bootloader.AccessLog().empty());
    // One restart serves the whole start-up, however many slots were checked.
    EXPECT_EQ(director.RestartRequests().size(), 1u);
    EXPECT_FALSE(feedback.getGoldenFpgaFirmware());
    EXPECT_FALSE(feedback.getRebootKarvo());
}

TEST_F(KsStartupPciTest, AFailedRebootKeepsItPendingAndASlotWithoutBoardFails)
{
    // The director answers pings with a wrong id, so the start-up gives up before it sends the
    // restart request.
    director.SetPingMode(DirectorStandIn::PingMode::WrongId);
    SimBoardAccess board(kGolden150);
    const VelRes res =
        Run({Slot("1", &board, Firmware(), Software()), Slot("3", nullptr, Firmware(), Software())});
    ASSERT_TRUE(res.HasError());
    // Slot 1 updated; slot 3 has no board; the reboot is still programmed, and fails.
    EXPECT_TRUE(log.Has("Failed to configure board in slot 3."));
    EXPECT_TRUE(log.Has("Failed to program a system reboot in 3 seconds."));
    bool noBoard = false;
    // The whole list is searched because the missing board's error is not the last one; the failed
    // ping comes after it.
    for (int i = 0; i < res.Count(); ++i)
        noBoard = noBoard || res.At(i)->getCode() == KsErr::HwPcieDriverStartFailed;
    EXPECT_TRUE(noBoard) << Dump(res);
    EXPECT_EQ(res.LastError()->getCode(), KsErr::CommPingFailed);
    EXPECT_TRUE(feedback.getFirmwareLoaded());
    // The flag stays set because new firmware is loaded but the reboot it needs could not be
    // programmed.
    EXPECT_TRUE(feedback.getRebootKarvo());
    EXPECT_TRUE(director.RestartRequests().empty());
}

TEST_F(KsStartupPciTest, SoftwareThatStartsWithAnotherRevisionFailsTheCheck)
{
    // The board runs 2.2 and 2.4 is expected, so the image is loaded; the board then reports 2.3,
    // and the check after the load fails.
    SimBoardAccess board(kApplication150, true, 0x0202);
    board.bootloader.SetImageRevision(0x0203);
    const VelRes res = Run({Slot("1", &board, Firmware(), Software("2.4"))});
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.LastError()->getCode(), KsErr::StartupSwRevisionInvalid);
    EXPECT_EQ(res.LastError()->getText(),
              "The running embedded software revision (2.3) doesn't match the expected revision (2.4).");
    EXPECT_TRUE(log.Has("Failed to configure embedded software."));
    EXPECT_FALSE(feedback.getRestartServerApp());
}

// On a computer with one CPU the global pool has one thread, and the box start-up is a task
// of that pool: its updates must run without a second pool thread.
TEST_F(KsStartupPciTest, AStartUpOnTheOnlyThreadOfThePoolRunsItsUpdates)
{
    SimBoardAccess older(kApplication150);
    SimBoardAccess otherSoftware(kApplication150, true, 0x0203);
    otherSoftware.bootloader.SetImageRevision(0x0204);
    // Each case triggers one kind of update: the first firmware from 1.5.0 to 1.6.0, the second
    // software from 2.3 to 2.4 on matching firmware.
    const struct
    {
        const char* name;
        SimBoardAccess* board;
        const char* firmware;
        const char* updated;
    } cases[] = {
        {"FPGA firmware", &older, "1.6.0", "Successfully configured FPGA firmware."},
        {"embedded software", &otherSoftware, "1.5.0", "Embedded software up and running."},
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Feedback and log belong to the fixture, so what the first case left there must go before
        // the second is judged.
        feedback = KsStartupFeedback();
        log.lines.clear();
        // The start-up task below takes up this single thread, so an update queued to the same
        // pool could not begin.
        pool->setMaxThreadCount(1);
        QFutureWatcher<VelRes> watcher;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        // Both connections are made before the future is set, so the end of a quick start-up is
        // not missed.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(
            pool, [&] { return Run({Slot("1", c.board, Firmware(c.firmware), Software("2.4"))}); }));
        // The event loop does the waiting, so that after 30 seconds the timer can end it even if
        // the start-up hangs.
        limit.start(30000);
        loop.exec();
        // Must be read before the thread count goes up again, or a start-up that was stuck until
        // then would pass as finished.
        const bool finished = watcher.future().isFinished();
        // A start-up that waits for a second pool thread gets it now, so that the test ends.
        pool->setMaxThreadCount(threads);
        // The task uses the fixture and the loop's variables by reference, so it has to end before
        // they are read or go out of scope.
        watcher.waitForFinished();
        EXPECT_TRUE(finished);
        const VelRes res = watcher.result();
        EXPECT_TRUE(res.IsEmpty()) << Dump(res) << log.Joined().toStdString();
        EXPECT_TRUE(log.Has(c.updated)) << log.Joined().toStdString();
    }
}

TEST_F(KsStartupPciTest, DisabledEntriesAndNoSlotsCountAsSuccess)
{
    EXPECT_TRUE(Run({}).IsEmpty());
    EXPECT_EQ(log.IndexOf("slot"), -1);
    EXPECT_EQ(done, 1);

    // A golden board would normally be updated; with its firmware entry disabled it is not even
    // read, while its software is still checked.
    SimBoardAccess board(kGolden150, true, 0x0204);
    FpgaUpdateCfg firmware = Firmware();
    firmware.disabled = true;
    const VelRes res = Run({Slot("1", &board, firmware, Software("2.4"))});
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    EXPECT_EQ(log.TypeOf("Configuration of JTAG target Digilent/210251A08870 is disabled."), VelLog::Warning);
    EXPECT_TRUE(log.Has("Embedded software revision 2.4 up to date."));
    EXPECT_EQ(board.firmwareReads, 0);
    EXPECT_EQ(done, 2);
}

} // namespace
