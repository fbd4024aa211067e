/*
 * Builds a fake box of slot file, device nodes and class links, lets the PCI interface detect the
 * boards in it and opens their channels on simulated boards. Detection joins the three sources
 * into a board list, and the opening turns that list into a map of channels by number. The tests
 * damage one source at a time to see which error comes back, then check names, numbers and
 * lookups. The last ones cover stopped waits and a board that refuses to open.
 */
#include "hwlink/pcie/PciIntf.h"
#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciDriver.h"
#include "hwlink/pcie/tests/PciTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <thread>

namespace {

class PciIntfTest : public ::testing::Test
{
protected:
    // The log is connected before the detection so that its lines are caught. Call it once per
    // test: a second call would connect again and record lines twice.
    VelRes Detect()
    {
        QObject::connect(&pci, &PciIntf::Log, [this](QString text, VelLog::MessageType type, bool) {
            log << text;
            types << type;
        });
        return pci.Detect();
    }

    // Declared before the interface and so destroyed after it: the files and boards outlast the
    // channels opened on them.
    std::unique_ptr<FakeBox> box = std::make_unique<FakeBox>();
    PciIntf pci;
    QStringList log;
    QList<VelLog::MessageType> types;
};

// Each case prepares the box so that the steps before the tested one succeed. A single entry in
// the result shows that detection stops at the first failing step.
TEST(PciIntfDetect, FailsWithTheCodeOfItsStep)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeBox&)> arrange;
        quint32 code;
    };
    const Case cases[] = {
        // Without a device folder either, a listing would have added its own code.
        {"no slot file, before any listing", [](FakeBox&) {}, KsErr::PciSlotsFileReadFailed},
        {"a slot line with three fields",
         [](FakeBox& box) {
             box.MakeBoards({{0, "01:00.0", ""}});
             // The first line is valid; one bad line is enough to reject the file.
             box.WriteSlots("01:00.0 2\n02:00.0 3 x\n");
         },
         KsErr::PciSlotsFileCorrupted},
        {"no device nodes",
         [](FakeBox& box) {
             box.WriteSlots("01:00.0 2\n");
             // The folder exists but is empty, so it is the lack of nodes that fails.
             QDir().mkpath(box.Root() + "/dev");
         },
         KsErr::PciDevNodesReadFailed},
        {"no class listing",
         [](FakeBox& box) {
             box.MakeBoards({{0, "01:00.0", ""}});
             QDir(box.Root() + "/sys").removeRecursively();
         },
         KsErr::PciClassNodesReadFailed},
        {"a node without a class line",
         [](FakeBox& box) {
             box.MakeBoards({{0, "01:00.0", ""}});
             // The node itself stays in the device folder; what is gone is the class line that
             // would give its PCI path.
             QFile::remove(box.ClassLink("xdma0_h2c_0"));
         },
         KsErr::PciClassNodesInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box per case, so nothing one case removes or writes reaches the next.
        FakeBox box;
        c.arrange(box);
        PciIntf pci;
        VelRes res = pci.Detect();
        ASSERT_EQ(res.Count(), 1) << res.ToString().toStdString();
        EXPECT_EQ(res.At(0)->getCode(), c.code);
    }
}

TEST_F(PciIntfTest, BoardsAreNamedByTheirNodesAndNumberedByTheirName)
{
    box->MakeBoards({{0, "01:00.0", ""}, {10, "03:00.0", ""}}, false);
    // Blanks between the fields count once; an address not in the listing stays unused.
    box->WriteSlots("01:00.0   2\n\n03:00.0 7\n04:00.0 9\n");
    VelRes res = Detect();
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    ASSERT_EQ(pci.getBoards().size(), 2);
    const PciBoard* first = pci.getBoards().at(0);
    EXPECT_EQ(first->name, "xdma0");
    EXPECT_EQ(first->pciChannel, 0);
    EXPECT_EQ(first->slotNr, 2);
    EXPECT_EQ(first->pciBus, "01:00.0");
    EXPECT_EQ(first->pciPath, "pci0000:00/0000:00:01.0/0000:01:00.0");
    const PciBoard* second = pci.getBoards().at(1);
    EXPECT_EQ(second->name, "xdma10");
    // The number comes from the digits of the name, not from the place in the list: the second
    // board is channel 10, not 1.
    EXPECT_EQ(second->pciChannel, 10);
    EXPECT_EQ(second->slotNr, 7);
    EXPECT_TRUE(pci.HasChannels());
    EXPECT_EQ(pci.ChannelNumberOf("03:00.0"), 10);
    // An address in the slot file without a board behind it has no channel number.
    EXPECT_EQ(pci.ChannelNumberOf("04:00.0"), -1);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(PciIntfTest, BoardsOutsideTheSlotFileAreIgnored)
{
    box->MakeBoards({{0, "01:00.0", ""}}, false);
    box->WriteSlots("05:00.0 1\n");
    VelRes res = Detect();
    // Finding no supported board is not an error in the result; it shows in the critical log line
    // and in the missing channels.
    EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    EXPECT_FALSE(pci.HasChannels());
    EXPECT_EQ(log, QStringList{"No supported PCIe boards detected."});
    EXPECT_EQ(types, QList<VelLog::MessageType>{VelLog::CriticalError});
    // With no boards there is nothing to open, and that counts as success.
    EXPECT_TRUE(pci.OpenChannels().IsEmpty());
}

TEST(PciIntfParts, NamesPathsAndChannels)
{
    EXPECT_EQ(PciIntf::BoardNameOf("xdma0_c2h_0"), "xdma0");
    EXPECT_EQ(PciIntf::BoardNameOf("xdma12_events_1"), "xdma12");
    // Without a number after the prefix there is no board name.
    EXPECT_EQ(PciIntf::BoardNameOf("xdma"), "");
    EXPECT_EQ(PciIntf::ChannelOf("xdma10"), 10);
    EXPECT_EQ(PciIntf::ChannelOf("xdma"), -1);
    // Digits followed by anything else are refused rather than read as channel 1.
    EXPECT_EQ(PciIntf::ChannelOf("xdma1x2"), -1);
    // The path kept is the part after the devices folder up to and including the board's own
    // address; the driver's folder and the node name are cut off.
    EXPECT_EQ(
        PciIntf::PciPathOf("xdma0_user -> /sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/xdma/xdma0_user"),
        "pci0000:00/0000:00:01.0/0000:01:00.0");
}

TEST_F(PciIntfTest, AChannelWithoutAllItsNodesStopsEveryChannel)
{
    box->MakeBoards({{0, "01:00.0", ""}, {1, "02:00.0", ""}});
    // One node less makes board 1 incomplete while board 0 keeps all of its own.
    ASSERT_TRUE(QFile::remove(box->Dev("xdma1_events_1")));
    ASSERT_FALSE(Detect().HasError());
    ASSERT_EQ(pci.getBoards().size(), 2);
    VelRes res = pci.OpenChannels();
    ASSERT_EQ(res.Count(), 1);
    const VelResEntry* entry = res.At(0);
    EXPECT_EQ(entry->getCode(), KsErr::ResPciBoardScanFailed);
    EXPECT_EQ(entry->getSeverity(), VelResEntry::Critical);
    const QString text = entry->getText();
    EXPECT_TRUE(
        text.startsWith("Invalid PCI interfaces detected!\nFollowing driver interfaces were detected:\n"));
    for (const char* node : {"xdma0_user", "xdma0_events_1", "xdma1_user", "xdma1_c2h_0", "xdma1_events_0"})
        EXPECT_TRUE(text.contains(QString("\t%1\n").arg(node))) << node;
    // The text has one tab per node found: two boards with five nodes each, less the one removed,
    // make 9.
    EXPECT_EQ(text.count('\t'), 9);
    // Channel 0 is complete but is not kept either, so a link never runs on part of its boards.
    EXPECT_EQ(pci.GetChannel(0), nullptr);
    EXPECT_EQ(pci.GetChannel(1), nullptr);
    EXPECT_EQ(pci.FindChannel("01:00.0"), nullptr);
    EXPECT_TRUE(log.contains(text + "\n") || log.contains(text)) << log.join("|").toStdString();
}

TEST_F(PciIntfTest, ChannelsOpenOnTheirSimulatedBoards)
{
    box->MakeBoards({{0, "01:00.0", ""}, {3, "02:00.0", ""}});
    ASSERT_FALSE(Detect().HasError());
    VelRes res = pci.OpenChannels();
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    ASSERT_NE(pci.GetChannel(3), nullptr);
    EXPECT_TRUE(pci.GetChannel(3)->isOpen());
    EXPECT_NE(pci.GetKComIntf(0), nullptr);
    // Numbers may have gaps: with boards 0 and 3 present, 1 finds nothing.
    EXPECT_EQ(pci.GetKComIntf(1), nullptr);
    PciBoardAccess* board = pci.FindChannel("02:00.0");
    // The lookup by bus address returns the channel's driver, seen through the board access
    // interface.
    ASSERT_EQ(board, pci.GetChannel(3)->getDriver());
    quint32 value = 0;
    EXPECT_EQ(board->ReadRegister(0x10, value), 0u);
    EXPECT_EQ(value, SimBoard::Settings().fpgaRevision);
    EXPECT_EQ(pci.GetChannel(3)->getDriver()->FileIdsText(), "simulated board of channel 3");
}

TEST_F(PciIntfTest, StoppingTheBoardWaitsEndsAWaitUnderWayAndEveryLaterOne)
{
    box->MakeBoards({{0, "01:00.0", ""}, {3, "02:00.0", ""}});
    ASSERT_FALSE(Detect().HasError());
    ASSERT_FALSE(pci.OpenChannels().HasError());
    PciBoardAccess* board = pci.FindChannel("02:00.0");
    ASSERT_NE(board, nullptr);
    // The bootloader's done bit never rises while the software runs.
    PciBoardAccess::RegisterWait wait;
    wait.address = 0x1C;
    wait.mask = 1u << 6;
    // Mask and expected value are the same bit, 0x40, so the wait asks for that bit to be set.
    wait.expected = wait.mask;
    wait.timeLimitMs = 10000;
    wait.pauseMs = 20;
    QElapsedTimer clock;
    clock.start();
    std::thread waiter([&] {
        quint32 value = 0;
        // A stopped wait returns 0 like one that was met, so the code alone does not tell them
        // apart.
        EXPECT_EQ(board->WaitRegister(wait, value), 0u);
    });
    // Time for the other thread to enter its wait, so that the stop meets one under way.
    QThread::msleep(50);
    pci.StopBoardWaits();
    waiter.join();
    // Well under the ten-second limit, so it was the stop that ended the wait.
    EXPECT_LT(clock.elapsed(), 2000);
    // The stop reaches the other board as well: its pause is refused although nothing was waiting
    // there.
    EXPECT_FALSE(pci.FindChannel("01:00.0")->Pause(5000));
}

TEST_F(PciIntfTest, AChannelThatCannotOpenSaysWhatIsMissingAndStaysInTheMap)
{
    box->MakeBoards({{0, "01:00.0", ""}});
    // The first flag makes the board refuse to open.
    SimBoardRack::Instance().Board(0)->SetFaults(SimBoard::Faults{true, false, false, false});
    ASSERT_FALSE(Detect().HasError());
    VelRes res = pci.OpenChannels();
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::HwPcieDriverStartFailed);
    // The text joins the general failure, the channel number and the reason given by the board.
    EXPECT_EQ(res.At(0)->getText(),
              "Failed to start the PCIe driver. Channel 0: the simulated board of channel 0 "
              "refuses to open.");
    EXPECT_FALSE(res.At(0)->getText().contains("Windows"));
    // Unlike a channel with missing nodes, one that fails to open can still be looked up, so a
    // caller has to ask whether it is open.
    ASSERT_NE(pci.GetChannel(0), nullptr);
    EXPECT_FALSE(pci.GetChannel(0)->isOpen());
}

} // namespace
