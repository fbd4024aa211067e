#include "StartupTestSupport.h"

#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciIntf.h"
#include "hwlink/pcie/tests/PciTestSupport.h"
#include "platform/xdma/SimSRecImage.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupPci.h"

#include <gtest/gtest.h>

namespace {

// The start-up on the boards of a box: StartUp.cfg's PciSlot entries bound to the channels
// that the PCIe interface opened on simulated boards, each board's bootloader behind its
// channel's driver.
class KsStartupPciBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        imageFile = files.filePath("board.srec");
        QFile image(imageFile);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(QByteArray::fromStdString(MakeSRecImage("fw", 3000)));
        // The firmware is checked against it even where the board is up to date.
        QFile bit(files.filePath("board.bit"));
        ASSERT_TRUE(bit.open(QIODevice::WriteOnly));
    }

    // Detects the boards and opens their channels, then runs the start-up on them.
    VelRes Run(const QByteArray& startupCfg)
    {
        EXPECT_FALSE(pci.Detect().HasError());
        EXPECT_FALSE(pci.OpenChannels().HasError());
        WriteStartupCfg(startupCfg);
        KsStartupPci startup(&pci);
        startup.setBoxSettings(tool.Settings());
        QObject::connect(&startup, &KsStartup::Log, &log, &LoggingQObject::Log);
        const VelRes res = startup.Run(true, &feedback);
        pciSlots = startup.getPciSlots();
        return res;
    }

    QByteArray Slot(const char* bus, const char* slot, const char* software) const
    {
        return QString(" <PciSlot bus=\"%1\" slot=\"%2\"><Fpga>\n"
                       "  <Firmware disabled=\"0\" revision=\"1.5.0\" jtagTarget=\"Digilent/1\" "
                       "jtagFreq=\"15000000\""
                       " bitFile=\"%3\" hwDevice=\"xcku040_0\"/>\n"
                       "  <EmbeddedSw disabled=\"0\" revision=\"%4\" firmwareFile=\"%5\"/>\n"
                       " </Fpga></PciSlot>\n")
            .arg(bus, slot, files.filePath("board.bit"), software, imageFile)
            .toUtf8();
    }

    static std::shared_ptr<SimBoard> Board(int channel) { return SimBoardRack::Instance().Board(channel); }

    FakeBox box;
    PciIntf pci;
    LabTool tool;
    QTemporaryDir files;
    QString imageFile;
    KsStartupFeedback feedback;
    LogRecorder log;
    QList<StartupPciSlotCfg> pciSlots;
};

TEST_F(KsStartupPciBoxTest, EachSlotFindsItsBoardsChannelAndOnlyOlderSoftwareIsLoadedThroughIt)
{
    // Both run application firmware 1.6.0; the first runs software 2.3, the second 2.4.
    box.MakeBoards(
        {{0, "01:00.0", "fpga=1.6.0 software=2.3 image=2.4"}, {4, "02:00.0", "fpga=1.6.0 software=2.4"}});
    const VelRes res = Run("<Root id=\"" + QByteArray(KsStartupCfg::kFileKindId) + "\">\n" +
                           Slot("01:00.0", "1", "2.4") + Slot("02:00.0", "2", "2.4") + "</Root>\n");
    EXPECT_TRUE(res.IsEmpty()) << Dump(res) << "\n" << log.Joined().toStdString();

    ASSERT_EQ(pciSlots.size(), 2);
    EXPECT_EQ(pciSlots.at(0).driver, pci.FindChannel("01:00.0"));
    EXPECT_EQ(pciSlots.at(1).driver, pci.FindChannel("02:00.0"));
    EXPECT_NE(pciSlots.at(1).driver, nullptr);
    EXPECT_FALSE(tool.Ran());

    // The image went to the first board's bootloader as pages through its channel, and the new
    // software runs there, the probe software taking commands again.
    std::shared_ptr<SimBoard> first = Board(0);
    EXPECT_GT(first->Bootloader().PagesReceived(), 2);
    EXPECT_FALSE(first->Bootloader().Records().empty());
    EXPECT_TRUE(first->SoftwareRunning());
    EXPECT_EQ(ReadEmbSwRevision(pci.FindChannel("01:00.0")).getValue(), EmbSwRevision(2, 4));
    EXPECT_TRUE(log.Has("Embedded software up and running."));
    // The second board's software was only asked for its revision.
    for (const SimBootloader::Access& access : Board(4)->Bootloader().AccessLog())
        EXPECT_EQ(access.kind, SimBootloader::Access::Read);
    EXPECT_TRUE(log.Has("Embedded software revision 2.4 up to date."));
    EXPECT_FALSE(feedback.getRestartServerApp());
}

TEST_F(KsStartupPciBoxTest, ABootloaderThatRefusesTheImageAsksForARestart)
{
    box.MakeBoards({{0, "01:00.0", "fpga=1.6.0 software=2.3 imageerror=105"}});
    const VelRes res = Run("<Root id=\"" + QByteArray(KsStartupCfg::kFileKindId) + "\">\n" +
                           Slot("01:00.0", "1", "2.4") + "</Root>\n");
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.LastError()->getCode(), KsErr::StartupBootloaderError) << Dump(res);
    EXPECT_TRUE(feedback.getRestartServerApp());
    EXPECT_FALSE(Board(0)->SoftwareRunning());
}

TEST_F(KsStartupPciBoxTest, ASlotWhoseAddressNoBoardHasGetsNoDriver)
{
    box.MakeBoards({{0, "01:00.0", "fpga=1.6.0 software=2.4"}});
    const VelRes res = Run("<Root id=\"" + QByteArray(KsStartupCfg::kFileKindId) + "\">\n" +
                           Slot("03:00.0", "3", "2.4") + "</Root>\n");
    ASSERT_EQ(pciSlots.size(), 1);
    EXPECT_EQ(pciSlots.at(0).driver, nullptr);
    EXPECT_TRUE(res.HasError());
    EXPECT_TRUE(log.Has("Failed to configure board in slot 3."));
}

} // namespace
