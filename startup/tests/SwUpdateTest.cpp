/*
 * Runs the embedded software update against a simulated board and checks its result, log lines,
 * restart request and the pages sent. The fixture writes S-record images into a temporary folder,
 * and SwUpdate reads them from there while its messages arrive in the recorder given as its
 * parent. Successful runs check the order of states and the page layout; the others inject one
 * board fault, stop the waits, damage the image or leave out the board. Tests that go through
 * several cases use a new board and feedback for each one and empty the shared log in between.
 */
#include "StartupTestSupport.h"

#include "common/KsErrorCodes.h"
#include "platform/xdma/SimSRecImage.h"
#include "startup/KsStartupFeedback.h"
#include "startup/SwUpdate.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using Sim = SimBootloader;

class SwUpdateTest : public ::testing::Test
{
protected:
    // Each call counts up images, so several files of one test never overwrite each other. The
    // QFile is destroyed on return, which flushes the content to disk before an update reads it.
    QString ImageFile(const QByteArray& content)
    {
        const QString path = folder.filePath(QString("image%1.srec").arg(++images));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // The defaults give 94 data records, since 3000 / 32 is 93.75, which spread over several
    // pages; tests that fail a later page depend on that.
    QString GoodImage(std::size_t bytes = 3000, std::size_t recordBytes = 32)
    {
        return ImageFile(QByteArray::fromStdString(MakeSRecImage("fw", bytes, recordBytes)));
    }

    VelRes RunUpdate(const QString& image, PciBoardAccess* driver)
    {
        // The update is a local with the recorder as its parent, so it is gone before the recorder
        // is destroyed.
        SwUpdate update(driver, LabTool::ShortTiming(), &log);
        return update.Run(image, &feedback);
    }
    VelRes RunUpdate(const QString& image) { return RunUpdate(image, &board); }

    QTemporaryDir folder;
    int images = 0;
    // Starts at software revision 2.3, unlike the class's default of 2.4, so that a change to 2.4
    // can be seen after the update.
    SimBoardAccess board{0x01050000, true, 0x0203};
    KsStartupFeedback feedback;
    LogRecorder log;
};

TEST_F(SwUpdateTest, TheStatesRunInOrderAndTheBoardRunsTheNewSoftware)
{
    // The revision the model reports once the new image runs; 0x0204 reads back as 2.4 below.
    board.bootloader.SetImageRevision(0x0204);
    const VelRes res = RunUpdate(GoodImage());
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    // The complete list is compared, so an added, missing or reordered message fails the test.
    EXPECT_EQ(log.Texts(), (QStringList{
                               "Starting embedded software update...",
                               "Detecting running software...",
                               "Detected embedded software.",
                               "Resetting the hardware kernel...",
                               "Hardware kernel reset.",
                               "Disabling the bootloader...",
                               "Waiting for the bootloader to be ready...",
                               "Re-enabling the bootloader...",
                               "Sending new software...",
                               "Rebooting into the new software...",
                               "Waiting for the embedded software to start...",
                               "Embedded software up and running.",
                           }));
    // A successful update leaves the restart request unset; the failure tests expect the opposite.
    EXPECT_FALSE(feedback.getRestartServerApp());
    EXPECT_EQ(ReadEmbSwRevision(&board).getValue(), EmbSwRevision(2, 4));
    // Header, 94 data records of 80-byte lines (12 to a page), count, end: all taken.
    EXPECT_EQ(board.bootloader.Records().size(), 97u);
    // Seven full pages take 84 of the 94 data lines; the eighth holds the last ten together with
    // the count and end records.
    EXPECT_EQ(board.pages.size(), 8u);
}

TEST_F(SwUpdateTest, PagesHoldWholeLinesUpTo1018BytesThenZeros)
{
    // Data lines of 500 bytes: a page takes the 16-byte header and two of them.
    const QString image = GoodImage(3 * 242, 242);
    // A 242-byte record makes a line of 500: S3, two count digits, eight address digits, 484 data
    // digits, two checksum digits and CR LF. A third such line would bring the first page to 1516
    // bytes, beyond 1018, so it moves to the second page.
    const VelRes res = RunUpdate(image);
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_EQ(board.pages.size(), 2u);
    for (const auto& page : board.pages) {
        // Pages have a fixed size however much text they carry: 4 leading bytes and 1020 bytes for
        // text and padding.
        ASSERT_EQ(page.size(), 1024u);
        EXPECT_EQ(std::vector<quint8>(page.begin(), page.begin() + 4),
                  (std::vector<quint8>{0xFF, 0x9B, 0x00, 0x0B}));
    }
    const std::vector<quint8>& first = board.pages[0];
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.data()) + 4, 16 + 1000), text.left(1016));
    // 4 leading bytes and 1016 of text leave 4 of the 1024, which must be zero.
    EXPECT_EQ(std::vector<quint8>(first.begin() + 4 + 1016, first.end()), std::vector<quint8>(4, 0));
    const std::vector<quint8>& second = board.pages[1];
    // Whatever the first page did not take: the third data line and the closing records.
    const int rest = text.size() - 1016;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(second.data()) + 4, rest), text.mid(1016));
    EXPECT_EQ(std::vector<quint8>(second.begin() + 4 + rest, second.end()),
              std::vector<quint8>(1020 - rest, 0));
}

TEST_F(SwUpdateTest, ABoardWhoseSoftwareIsNotRunningIsUpdatedToo)
{
    // The second argument makes the model start without running software, so detection has to log
    // that and carry on instead of aborting.
    SimBoardAccess idle(0x01050000, false, 0x0000);
    idle.bootloader.SetImageRevision(0x0204);
    const VelRes res = RunUpdate(GoodImage(), &idle);
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    EXPECT_TRUE(log.Has("Embedded software not running."));
    EXPECT_TRUE(log.Has("Embedded software up and running."));
}

TEST_F(SwUpdateTest, EveryFailureOfTheBoardEndsTheUpdateWithACodeAndAsksForARestart)
{
    // Builds a fault set in which only what the given function sets differs from the defaults, so
    // each case tests a single fault.
    const auto faults = [](auto set) {
        Sim::Faults f;
        set(f);
        return f;
    };
    const struct
    {
        const char* name;
        Sim::Faults faults;
        quint32 code;
        const char* message;
        // Cases with a driver error leave this null and are checked by code and log message alone.
        const char* entry; // the text of the result's last error; null: not looked at
    } cases[] = {
        {"reset never completes", faults([](Sim::Faults& f) { f.resetNeverCompletes = true; }),
         KsErr::StartupBootloaderRestartTimeout,
         "Failed to reset the hardware kernel (ERROR : 0x00000000)\nSoftware update aborted.",
         "Timed out after 300 ms waiting for the hardware kernel to reset."},
        {"reset write fails", faults([](Sim::Faults& f) { f.failWrites = {Sim::kKernelReset}; }),
         KsErr::HwPcieDriverStartFailed,
         "Failed to reset the hardware kernel (ERROR : 0x00000000)\nSoftware update aborted.", nullptr},
        {"status read fails", faults([](Sim::Faults& f) { f.failReads = {Sim::kSoftwareStatus}; }),
         KsErr::HwPcieDriverStartFailed, "Failed to detect running software.\nSoftware update aborted.",
         nullptr},
        {"bootloader write fails", faults([](Sim::Faults& f) { f.failWrites = {Sim::kBootloader}; }),
         KsErr::HwPcieDriverStartFailed, "Failed to disable the bootloader.\nSoftware update aborted.",
         nullptr},
        {"never ready", faults([](Sim::Faults& f) { f.readyNeverRises = true; }),
         KsErr::StartupBootloaderRestartTimeout,
         "Waiting for the bootloader to be ready timed out.\nSoftware update aborted.",
         "Timed out after 300 ms waiting for the bootloader to be ready."},
        {"page write fails", faults([](Sim::Faults& f) { f.failPages = {1}; }),
         KsErr::HwPcieDriverStartFailed, "Sending new software failed.\nSoftware update aborted.", nullptr},
        {"never done", faults([](Sim::Faults& f) { f.neverDone = true; }),
         KsErr::StartupBootloaderRestartTimeout,
         "Waiting for the bootloader to be done timed out.\nSoftware update aborted.",
         "Timed out after 300 ms waiting for the bootloader to be done."},
        {"error bit", faults([](Sim::Faults& f) { f.imageError = 0x55; }), KsErr::StartupBootloaderError,
         "Waiting for the bootloader to be done failed with error 0x00000055.\nSoftware update aborted.",
         "Bootloader error. (ERROR : 0x8003300f)"},
        {"never starts", faults([](Sim::Faults& f) { f.softwareNeverStarts = true; }),
         KsErr::StartupBootloaderRestartTimeout,
         "Waiting for the embedded software to be ready failed.\nSoftware update aborted.",
         "Timed out after 300 ms waiting for the embedded software to start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board and feedback keep one case's faults and restart request out of the next; the
        // recorder is shared and has to be emptied.
        SimBoardAccess sim;
        sim.bootloader.SetFaults(c.faults);
        KsStartupFeedback fresh;
        log.lines.clear();
        SwUpdate update(&sim, LabTool::ShortTiming(), &log);
        const VelRes res = update.Run(GoodImage(), &fresh);
        ASSERT_TRUE(res.HasError()) << log.Joined().toStdString();
        // The code tells apart cases that log the same message: a reset that never completes ends
        // in the restart timeout, a failed reset write in the driver error.
        EXPECT_EQ(res.LastError()->getCode(), c.code) << Dump(res);
        if (c.entry) {
            EXPECT_EQ(res.LastError()->getText(), c.entry);
        }
        // TypeOf also fails the test when the message was never logged.
        EXPECT_EQ(log.TypeOf(c.message), VelLog::CriticalError) << log.Joined().toStdString();
        // The abort message has to come last, so nothing may be logged after the update has given
        // up.
        EXPECT_EQ(log.lines.last().first, c.message);
        EXPECT_TRUE(fresh.getRestartServerApp());
        if (QString(c.name) == "page write fails") {
            // The second page failed; nothing after it was sent.
            EXPECT_EQ(sim.pages.size(), 2u);
        }
        if (QString(c.name) == "never starts") {
            // When the software does not come up, the update also logs the board's registers. The
            // newline belongs to each message, as Has compares whole lines.
            EXPECT_TRUE(log.Has("Software revision : 0x0000fffe.\n"));
            EXPECT_TRUE(log.Has("Bootloader status : 0x00000041.\n"));
            EXPECT_TRUE(log.Has("Embedded sw status register : 0x00000000.\n"));
            EXPECT_TRUE(log.Has("Embedded sw error code : 0x00000000.\n"));
        }
    }
}

TEST_F(SwUpdateTest, ABoardThatStopsItsWaitsEndsTheUpdateWithoutWaitingOutItsPauses)
{
    // The board's own timing: a second's pause after the reset, then seconds of waiting.
    board.StopWaits();
    QElapsedTimer clock;
    clock.start();
    // Uses the default times on purpose: with the shortened pause of 5 ms, the check below could
    // not tell a stopped wait from one that ran its course.
    SwUpdate update(&board, SwUpdateTiming(), &log);
    const VelRes res = update.Run(GoodImage(), &feedback);
    // The clock also covers writing the image file, so the whole run including that must stay
    // below the single reset pause.
    EXPECT_LT(clock.elapsed(), SwUpdateTiming().resetPauseMs);
    ASSERT_TRUE(res.HasError());
    // A stopped wait is reported with the same code as one that timed out.
    EXPECT_EQ(res.LastError()->getCode(), KsErr::StartupBootloaderRestartTimeout) << Dump(res);
    EXPECT_EQ(log.lines.last().first,
              "Failed to reset the hardware kernel (ERROR : 0x00000000)\nSoftware update aborted.");
    EXPECT_TRUE(feedback.getRestartServerApp());
}

TEST_F(SwUpdateTest, ABadImageIsRefusedWithTheBoardUntouched)
{
    const QByteArray good = QByteArray::fromStdString(MakeSRecImage("fw", 64));
    QByteArray badChecksum = good;
    // Changes the last checksum digit of the first line, the character just before its CR. A 0
    // becomes 1 and any other digit becomes 0, so the result always differs from the original.
    badChecksum[good.indexOf("\r\n") - 1] = badChecksum[good.indexOf("\r\n") - 1] == '0' ? '1' : '0';
    QByteArray lfOnly = good;
    // Only the first line end is altered here and in crOnly; the rest of the image stays well
    // formed.
    lfOnly.replace(good.indexOf("\r\n"), 2, "\n");
    QByteArray crOnly = good;
    crOnly.replace(good.indexOf("\r\n"), 2, "\r");
    // With S3 and CR LF the line is 1020 bytes long. That equals the space behind a page's 4
    // leading bytes but exceeds the 1018 allowed for lines. Its zero content is no valid record
    // either, yet the size error is the one expected.
    const QByteArray tooLong = "S3" + QByteArray(1016, '0') + "\r\n" + good;
    const struct
    {
        const char* name;
        QString file;
        quint32 code;
        // An empty text means that only the code is compared.
        QString text;
    } cases[] = {
        {"unopenable", folder.filePath("missing.srec"), KsErr::SwImageFileOpenFailed,
         QString("Failed to open firmware file %1.").arg(folder.filePath("missing.srec"))},
        {"empty", ImageFile(""), KsErr::SwImageEmpty, ""},
        {"lower-case s", ImageFile("s" + good.mid(1)), KsErr::SwImageLineStartInvalid,
         "SRec file has an invalid start of line at offset 0x00000000."},
        {"no CR LF at the end", ImageFile(good.left(good.size() - 2)), KsErr::SwImageLineEndInvalid,
         QString("SRec file has an invalid end of line at offset 0x%1.")
             .arg(good.size() - 2, 8, 16, QChar('0'))},
        {"CR without LF", ImageFile(crOnly), KsErr::SwImageLineEndInvalid, ""},
        {"LF without CR", ImageFile(lfOnly), KsErr::SwImageRecordInvalid, ""},
        {"line longer than a page", ImageFile(tooLong), KsErr::SwImagePacketTooLarge, ""},
        {"checksum", ImageFile(badChecksum), KsErr::SwImageRecordInvalid,
         "SRec file has an invalid record at offset 0x00000000 (checksum mismatch)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoardAccess sim;
        KsStartupFeedback fresh;
        log.lines.clear();
        SwUpdate update(&sim, LabTool::ShortTiming(), &log);
        const VelRes res = update.Run(c.file, &fresh);
        // Exactly one entry: a refused image must not bring further errors with it.
        ASSERT_EQ(res.Count(), 1) << Dump(res);
        EXPECT_EQ(res.At(0)->getCode(), c.code);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(res.At(0)->getText(), c.text);
        }
        // Not even a register read may have happened, so the image is checked in full before the
        // update looks for running software.
        EXPECT_TRUE(sim.bootloader.AccessLog().empty());
        EXPECT_TRUE(fresh.getRestartServerApp());
        // The middle line is the result's own text, which ties the log to the returned error even
        // in the cases that give no expected text.
        EXPECT_EQ(log.Texts(), (QStringList{"Starting embedded software update...", res.At(0)->getText(),
                                            "Sending new software failed.\nSoftware update aborted."}));
    }
}

TEST_F(SwUpdateTest, ASlotWithoutABoardEndsInAnErrorEntry)
{
    // The image is a good one, so the run gets past the image check and fails at the first step
    // that needs the board, the detection of running software.
    const VelRes res = RunUpdate(GoodImage(), nullptr);
    ASSERT_EQ(res.Count(), 1) << Dump(res);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::HwPcieDriverStartFailed);
    EXPECT_TRUE(log.Has("Failed to detect running software.\nSoftware update aborted."));
}

} // namespace
