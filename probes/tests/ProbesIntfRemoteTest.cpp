/*
 * Starts the remote probe interface on simulated boards and checks what the start leaves behind:
 * the hardware units in memory, the cfg files in the configuration folder and the commands the
 * boards received. A test describes its boards, opens the interface on them and then initialises
 * it with a fresh set of resource lists. Boards have to exist before the interface opens, and it
 * has to be open before it is initialised. The boards and the folder outlive the interface and the
 * lists, so a test can drop those two, start again and compare files and received frames across
 * both starts.
 */
#include "probes/ProbesIntfRemote.h"
#include "common/KsErrorCodes.h"
#include "hwlink/embsw/VirtualProbeRemote.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciDriver.h"
#include "hwlink/pcie/PciIntf.h"
#include "hwlink/pcie/tests/PciTestSupport.h"
#include "hwlink/unit/HwUnit.h"
#include "kcom/BsonReader.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"
#include "kcom/LinkPayloads.h"
#include "platform/xdma/SimBoardFirmware.h"
#include "probes/tests/RouteTestSupport.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmSystemInfo.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUserSessions.h"
#include "services/KsEnginePci.h"
#include "startup/KsStartupPci.h"

#include <QElapsedTimer>

namespace {

using namespace std::chrono_literals;

// Resource management as far as the reconciliation reaches it: the three lists.
class Resources : public RmResourceOwner
{
public:
    // Members are built in the order of their declaration, so the logical units exist by the time
    // the sessions receive their address. Keep sessions declared after them.
    Resources() : logicalUnits(this), sessions(&logicalUnits, this) {}
    ~Resources()
    {
        // The lists are emptied here, while all three still exist. Sessions go first because they
        // hold on to the logical units, and the hardware units need an explicit step because a
        // QList does not delete the pointers it holds.
        sessions.Clear();
        logicalUnits.RemoveAll();
        ClearHwUnitList(hwUnits);
    }

    VelRes AddLogicalUnit(RmLogicUnit* unit) override
    {
        logicalUnits.Append(unit);
        return VelRes();
    }
    void RemoveLogicalUnit(RmLogicUnit* unit) override
    {
        // The unit leaves the list before it is deleted, so the list never holds a dangling
        // pointer.
        logicalUnits.Take(unit);
        delete unit;
    }
    const QList<RmHwUnit*>& getHwUnits() const override { return hwUnits; }
    RmLogicUnit* GetLogicUnit(quint32 uuid) const override { return logicalUnits.Find(uuid); }
    void LogCfgNote(const QString&) override {}

    QList<RmHwUnit*> hwUnits;
    RmLogicalUnits logicalUnits;
    RmUserSessions sessions;
    RmSystemInfo systemInfo;
};

// The uuids of every HwUuids command a board received.
std::vector<HwUuids> SentUuids(const SimBoard& board)
{
    // A frame is a document of documents: the commands are keyed by name one level down. The
    // result follows the order of the received frames, so after a restart the last entry belongs
    // to the latest start.
    std::vector<HwUuids> sent;
    for (const std::vector<uint8_t>& frame : board.ReceivedFrames()) {
        for (BsonReader top(frame.data(), uint32_t(frame.size())); top.HasElement(); top.Next()) {
            for (BsonReader cmd(top.GetDocument()); cmd.HasElement(); cmd.Next()) {
                if (cmd.KeyIs("HwUuids")) {
                    HwUuids uuids;
                    uuids.Decode(cmd.GetDocument());
                    sent.push_back(uuids);
                }
            }
        }
    }
    return sent;
}

// The probe software of a board, except that it refuses every HwUuids command.
class UuidRefusingFirmware : public SimBoardSoftware
{
public:
    explicit UuidRefusingFirmware(SimBoard& board) : firmware(board) {}

    // Every other frame goes to the normal firmware unchanged, so the board still answers the
    // enumeration and a start gets as far as sending the uuids. A frame with HwUuids is not passed
    // on at all, only answered with a failed acknowledgement.
    void Command(SimBoard& board, const uint8_t* frame, uint32_t length) override
    {
        uint32_t seqNr = 0;
        if (!IsHwUuids(frame, length, seqNr)) {
            firmware.Command(board, frame, length);
            return;
        }
        KComMsg_CmdAck refusal;
        // The acknowledgement repeats the sequence number of the command, which ties the refusal
        // to it.
        refusal.setSequenceNr(seqNr);
        refusal.setSuccess(false);
        KComMsgEncoder(&ToHost, &board).Encode(refusal);
    }

private:
    static bool IsHwUuids(const uint8_t* frame, uint32_t length, uint32_t& seqNr)
    {
        // The scan goes on after HwUuids is found, because seqNr may come later in the same
        // document. Without a seqNr the caller's value stays as it was, here 0.
        bool found = false;
        for (BsonReader top(frame, length); top.HasElement(); top.Next()) {
            for (BsonReader cmd(top.GetDocument()); cmd.HasElement(); cmd.Next()) {
                int32_t value = 0;
                if (cmd.KeyIs("seqNr") && cmd.GetInt32(&value))
                    seqNr = uint32_t(value);
                found = found || cmd.KeyIs("HwUuids");
            }
        }
        return found;
    }
    static int ToHost(void* board, const uint8_t* bytes, uint32_t length)
    {
        // The context pointer must be the SimBoard pointer given to the encoder, since the cast
        // does not check it.
        static_cast<SimBoard*>(board)->SendMsgFrame(bytes, length);
        return 0;
    }

    SimBoardFirmware firmware;
};

QByteArray Read(const QString& name)
{
    QFile file(KsCfgFolder() + "/" + name);
    // A file that is missing or cannot be opened reads as empty, just like one without content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProbesIntfRemoteTest : public ::testing::Test
{
protected:
    void SetUp() override { KsEnginePci::Install(); }

    // Opens the interface on the boards, with the replies taken as resource management would
    // hand them on.
    void Open(const std::vector<SimBoxBoard>& boards)
    {
        box.MakeBoards(boards);
        OpenProbes();
    }

    void OpenProbes()
    {
        probes = std::make_unique<ProbesIntfRemote>();
        // This bounds the wait for a board's reply. A test with a silent board lowers it after
        // opening.
        probes->setReplyTimeout(1000ms);
        // The replies reach the interface's own exchange through its router.
        const VelRes res = probes->Open();
        ASSERT_FALSE(res.HasError()) << VelRes(res).ToString().toStdString();
    }

    VelRes Init()
    {
        // Each initialisation gets empty lists, so whatever carries over from an earlier start
        // must come from the files. The interface receives pointers into this object, which
        // therefore has to stay alive while the interface uses them.
        resources = std::make_unique<Resources>();
        return probes->Init(&resources->hwUnits, &resources->logicalUnits, &resources->sessions,
                            &resources->systemInfo);
    }

    // A second start of the server on the same folders: the interface and the model anew.
    void Restart()
    {
        resources.reset();
        // The old interface is destroyed before the new one is made. The assignment in OpenProbes
        // alone would build the second while the first was still open on the same boards.
        probes.reset();
        OpenProbes();
    }

    std::shared_ptr<SimBoard> Board(int channel) { return SimBoardRack::Instance().Board(channel); }

    // Members are destroyed in reverse order: the resources, then the interface, then the boards,
    // which matches the order in Restart.
    FakeBox box;
    std::unique_ptr<ProbesIntfRemote> probes;
    std::unique_ptr<Resources> resources;
};

TEST_F(ProbesIntfRemoteTest, AFirstStartBuildsTheUnitsAndEveryFileFromTheBoards)
{
    // Two sub-units on the first board and one on the second give the three logical units and
    // three sessions expected below.
    Open({{0, "01:00.0", "units=2"}, {1, "02:00.0", ""}});
    const VelRes res = Init();
    ASSERT_FALSE(res.HasError()) << VelRes(res).ToString().toStdString();

    ASSERT_EQ(resources->hwUnits.size(), 2);
    const RmHwUnit* first = resources->hwUnits.at(0);
    EXPECT_EQ(first->getPciBus(), "01:00.0");
    EXPECT_EQ(first->getPciChannel(), 0);
    EXPECT_EQ(first->getSlotNr(), 1);
    EXPECT_EQ(first->getInterfaceIndex(), 0);
    ASSERT_EQ(first->getNrOfHwSubUnits(), 2);
    // Segment and link ids: the sub-unit's index over the board's channel plus one.
    EXPECT_EQ(first->GetHwSubUnit(1)->getUnitLink(0)->getUuid(), 0x101u);
    // Index 0 on channel 1 gives 0x00 over 1 + 1 = 2, so 0x002; index 1 on channel 0 above gives
    // 0x01 over 0 + 1, so 0x101.
    EXPECT_EQ(resources->hwUnits.at(1)->GetHwSubUnit(0)->getUnitLink(0)->getUuid(), 0x002u);
    EXPECT_FALSE(Read("HwUnits.cfg").isEmpty());
    EXPECT_EQ(resources->logicalUnits.getCount(), 3);
    EXPECT_EQ(resources->sessions.getCount(), 3);

    const std::vector<HwUuids> sent = SentUuids(*Board(0));
    ASSERT_EQ(sent.size(), 1u);
    // The command carries uuids as signed 32-bit values while the model keeps them unsigned. The
    // casts preserve the bits, so a uuid above 0x7FFFFFFF still compares equal.
    EXPECT_EQ(quint32(sent[0].getHwUnit()), first->getUuid());
    EXPECT_EQ(sent[0].GetSubUnits(), (std::vector<int32_t>{int32_t(first->GetHwSubUnit(0)->getUuid()),
                                                           int32_t(first->GetHwSubUnit(1)->getUuid())}));
    EXPECT_EQ(SentUuids(*Board(1)).size(), 1u);
}

TEST_F(ProbesIntfRemoteTest, TheSameHardwareKeepsItsUuidsAndItsFiles)
{
    Open({{0, "01:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    const quint32 unitUuid = resources->hwUnits.at(0)->getUuid();
    const QByteArray hwUnits = Read("HwUnits.cfg");
    const QByteArray logicalUnits = Read("LogicalUnits.cfg");
    const QByteArray sessions = Read("Sessions.cfg");

    Restart();
    ASSERT_FALSE(Init().HasError());
    EXPECT_EQ(resources->hwUnits.at(0)->getUuid(), unitUuid);
    EXPECT_EQ(Read("HwUnits.cfg"), hwUnits);
    EXPECT_EQ(Read("LogicalUnits.cfg"), logicalUnits);
    EXPECT_EQ(Read("Sessions.cfg"), sessions);
    const std::vector<HwUuids> sent = SentUuids(*Board(0));
    // The board keeps its frames across the restart, so there is one command per start: known
    // uuids are sent again, not skipped.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(quint32(sent[1].getHwUnit()), unitUuid);
}

TEST_F(ProbesIntfRemoteTest, ABoardInAnotherSlotRebuildsTheFilesAndKeepsTheOldOnesAsBackups)
{
    Open({{0, "01:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    const quint32 unitUuid = resources->hwUnits.at(0)->getUuid();
    const QByteArray hwUnits = Read("HwUnits.cfg");
    const QByteArray sessions = Read("Sessions.cfg");

    // Only the slot changes, the board and its bus address stay. That alone makes it different
    // hardware and earns it a new uuid.
    box.WriteSlots("01:00.0 4\n");
    Restart();
    ASSERT_FALSE(Init().HasError());
    ASSERT_EQ(resources->hwUnits.size(), 1);
    EXPECT_EQ(resources->hwUnits.at(0)->getSlotNr(), 4);
    EXPECT_NE(resources->hwUnits.at(0)->getUuid(), unitUuid);
    EXPECT_NE(Read("HwUnits.cfg"), hwUnits);
    EXPECT_EQ(Read("HwUnits.cfg.bak"), hwUnits);
    EXPECT_EQ(Read("Sessions.cfg.bak"), sessions);
    EXPECT_EQ(resources->logicalUnits.getCount(), 1);
    // The last command is the one from the second start, so the board must have been told the new
    // uuid.
    EXPECT_EQ(quint32(SentUuids(*Board(0)).back().getHwUnit()), resources->hwUnits.at(0)->getUuid());
}

TEST_F(ProbesIntfRemoteTest, ABoardThatNeverAnswersFailsTheEnumerationAndTouchesNoFile)
{
    // The first board answers and the second does not: one silent board is enough to fail the
    // whole enumeration.
    Open({{0, "01:00.0", ""}, {1, "02:00.0", "silent=1"}});
    probes->setReplyTimeout(200ms);
    QElapsedTimer clock;
    clock.start();
    VelRes res = Init();
    // The start must wait out the timeout instead of failing at once. There is no upper limit, so
    // a slow machine does not fail the test.
    EXPECT_GE(clock.elapsed(), 200);
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::PciDevicesEnumerateFailed);
    EXPECT_TRUE(resources->hwUnits.isEmpty());
    // The pattern also matches names ending in .cfg.bak, so this rules out backups as well as new
    // files.
    EXPECT_TRUE(QDir(KsCfgFolder()).entryList({"*.cfg*"}, QDir::Files) == QStringList{"PciSlots.cfg"});
    // Even the board that answered gets no uuids, as they are sent only after the enumeration has
    // succeeded.
    EXPECT_TRUE(SentUuids(*Board(0)).empty());
}

TEST_F(ProbesIntfRemoteTest, ABoardThatRefusesItsUuidsFailsTheStart)
{
    box.MakeBoards({{0, "01:00.0", ""}});
    // The software is replaced between making the boards and opening the interface, which is why
    // this test does not use Open.
    Board(0)->SetSoftwareFactory([](SimBoard& board) -> std::unique_ptr<SimBoardSoftware> {
        return std::make_unique<UuidRefusingFirmware>(board);
    });
    OpenProbes();
    const VelRes res = Init();
    ASSERT_EQ(res.Count(), 1) << VelRes(res).ToString().toStdString();
    EXPECT_EQ(res.At(0)->getCode(), KsErr::PciHwUuidsSendFailed);
    // It answered its system information and was sent its uuids.
    EXPECT_EQ(resources->hwUnits.size(), 1);
    EXPECT_EQ(SentUuids(*Board(0)).size(), 1u);
}

TEST_F(ProbesIntfRemoteTest, BoardsOutsideTheSlotFileEnumerateNothing)
{
    Open({{0, "01:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    const QByteArray listed = Read("HwUnits.cfg");

    // The units HwUnits.cfg lists are gone: the files are rebuilt, HwUnits.cfg empty.
    box.WriteSlots("");
    Restart();
    ASSERT_FALSE(Init().HasError());
    EXPECT_TRUE(resources->hwUnits.isEmpty());
    EXPECT_EQ(Read("HwUnits.cfg.bak"), listed);
    const QByteArray empty = Read("HwUnits.cfg");
    // The trailing space keeps the search from matching longer words such as HwUnits.
    EXPECT_FALSE(empty.contains("HwUnit "));

    // An empty file counts as the same hardware and is written back as it is.
    Restart();
    ASSERT_FALSE(Init().HasError());
    EXPECT_EQ(Read("HwUnits.cfg"), empty);
    // The one command dates from the first start; the two later starts sent this board none.
    EXPECT_EQ(SentUuids(*Board(0)).size(), 1u);
}

TEST_F(ProbesIntfRemoteTest, StartUpGivesEachUnitTheDrpFolderOfItsAddress)
{
    Open({{0, "01:00.0", ""}, {1, "02:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    QFile cfg(KsStartupCfg::FilePath());
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // Each folder is named after its bus address, so swapped units would show up in the
    // comparisons at the end.
    cfg.write(QString("<Root id=\"%1\">\n"
                      " <PciSlot bus=\"01:00.0\" slot=\"1\"><Fpga><TransceiverDrp "
                      "folder=\"/drp/01:00.0\"/></Fpga></PciSlot>\n"
                      " <PciSlot bus=\"02:00.0\" slot=\"2\"><Fpga><TransceiverDrp "
                      "folder=\"/drp/02:00.0\"/></Fpga></PciSlot>\n"
                      "</Root>\n")
                  .arg(KsStartupCfg::kFileKindId)
                  .toUtf8());
    // Closing flushes the text to disk before the start-up reads it.
    cfg.close();
    KsStartupPci startup(probes->getPciIntf());
    KsStartupFeedback feedback;
    // The start-up has to run first, because the interface then takes the folders from it.
    ASSERT_FALSE(startup.Run(false, &feedback).HasError());
    EXPECT_TRUE(probes->StartUp(&startup).IsEmpty());
    EXPECT_EQ(resources->hwUnits.at(0)->getDrpFolder(), "/drp/01:00.0");
    EXPECT_EQ(resources->hwUnits.at(1)->getDrpFolder(), "/drp/02:00.0");
}

TEST_F(ProbesIntfRemoteTest, FlashProgrammingIsRefusedWithTheReasonAndReachesNoBoard)
{
    Open({{0, "01:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    // Counted after the initialisation, which sends frames of its own, so that a single extra
    // frame from the refused write would show.
    const std::size_t frames = Board(0)->ReceivedFrames().size();
    const VelRes res = probes->WriteFirmwarePage(1, true, true, 0x100, QByteArray(300, '\x5a'));
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::ProbeFwPageWriteFailed);
    EXPECT_EQ(res.At(0)->getSeverity(), VelResEntry::Error);
    // The text repeats the arguments of the call, with address 0x100 padded to eight hex digits.
    EXPECT_EQ(res.At(0)->getText(), "A Karvo has no probe flash to program: its boards are updated by the "
                                    "start-up from StartUp.cfg (target 1, address 0x00000100).");
    EXPECT_EQ(Board(0)->ReceivedFrames().size(), frames);
}

TEST_F(ProbesIntfRemoteTest, ARegisterReadThroughAHardwareUnitReturnsTheBoardsRegister)
{
    Open({{0, "01:00.0", ""}});
    ASSERT_FALSE(Init().HasError());
    // A scratch register of unit 0's probe-unit area of the board's FPGA.
    Board(0)->Probe().Write(0x0100, 0xBEEF, 0xFFFF);
    HwUnit unit(probes->GetKComIntf(0));
    TestReceiver receiver;
    ReceiveFor(receiver, unit);
    // The receiver is registered before the read is sent, so the reply has somewhere to go.
    const auto registered = probes->getRouter().Register(receiver);
    HwCmdMmrAccess cmd;
    cmd.setProbeAccess(true);
    cmd.setBank(1);
    cmd.setIndex(0);
    cmd.setAddress(0);
    unit.MmrAccess(&cmd);
    // No result object counts as success too, and the null test must come first.
    ASSERT_TRUE(cmd.getResult() == nullptr || !cmd.getResult()->HasError());
    EXPECT_EQ(cmd.getData(), 0xBEEFu);
}

TEST_F(ProbesIntfRemoteTest, ACommandFrameLeavesAsPacketsOfAtMost1020PayloadBytes)
{
    Open({{0, "01:00.0", ""}});
    VirtualProbeRemote probe(probes->getPciIntf()->GetChannel(0)->getDriver());
    std::vector<uint8_t> frame(2000, 0x5A);
    // Opening the interface already accessed the board, so only entries from this position on
    // belong to the command.
    const std::size_t before = Board(0)->AccessLog().size();
    EXPECT_EQ(probe.SendEmbSwCmd(frame.data(), uint32_t(frame.size())), 0);
    std::vector<SimBoard::Access> writes;
    const std::vector<SimBoard::Access> log = Board(0)->AccessLog();
    for (std::size_t i = before; i < log.size(); ++i) {
        if (log[i].kind == SimBoard::Access::Write)
            writes.push_back(log[i]);
    }
    ASSERT_EQ(writes.size(), 2u);
    // Header word and 1020, then 980 payload bytes; type 11 from the host, first, then last.
    EXPECT_EQ(writes[0].address, 1024u);
    // 1020 payload bytes and the 4-byte header word make 1024, and the low bits hold one less,
    // 1023.
    EXPECT_EQ(writes[0].value, 0x0B009000u | 1023u);
    EXPECT_EQ(writes[1].address, 984u);
    // 2000 - 1020 leaves 980 bytes, with the header 984, so the low bits hold 983. Against the
    // first packet, 0x1000 is cleared and 0x0800 set.
    EXPECT_EQ(writes[1].value, 0x0B008800u | 983u);
    // A command of length 0 also returns 0.
    EXPECT_EQ(probe.SendEmbSwCmd(frame.data(), 0), 0);
}

} // namespace
