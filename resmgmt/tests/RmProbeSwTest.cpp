// Resource management against the real probe software running on the simulated probe: the
// commands of the link states go into the probe software's host mailbox as the server frames
// them, and its messages come back through the server's message decoding.

#include "RmLinkTestSupport.h"

#include "common/KsErrorCodes.h"
#include "kcom/KComCommands.h"
#include "probesw/core/tests/support/EmbSwBench.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmLinkContext.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The rate matches the 10.3125 in the name of the DRP file that the first test reads.
constexpr quint64 kRate = 10312500000ull; // the simulated probe's lanes run at it

// The SDM values of a DRP file's QPLL part, as the file writes them.
std::pair<qint32, qint32> SdmOf(const QString& path)
{
    QFile file(path);
    QDomDocument document;
    // Returns -1 rather than 0, so that an unreadable file cannot pass for one whose values are
    // zero.
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {-1, -1};
    qint32 sdm[2] = {0, 0};
    const QDomElement group =
        document.documentElement().firstChildElement("Common").firstChildElement("SDMx");
    // The lowest bit of the hexadecimal address picks the slot: even addresses fill value 0 and
    // odd ones value 1. A later entry for the same slot overwrites the earlier one.
    for (QDomElement e = group.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        sdm[e.attribute("Addr").toUInt(nullptr, 16) & 1] = qint32(e.attribute("Value").toUInt(nullptr, 16));
    return {sdm[0], sdm[1]};
}

class RmProbeSwTest : public RmLinkFixture
{
protected:
    void SetUp() override
    {
        // Both directions are joined before the probe software starts, so that no message from its
        // start is lost.
        bench.Msgs().SetTap(
            [this](const uint8_t* bytes, uint32_t length) { probes.probe.FromProbe(bytes, length); });
        probes.probe.ForwardTo([this](const uint8_t* bytes, uint32_t length) {
            bench.Cmds().SendFrame(std::vector<uint8_t>(bytes, bytes + length));
        });
        ASSERT_TRUE(bench.Start());
        // The probe software has to be up and quiet before resource management begins to talk to
        // it.
        ASSERT_TRUE(bench.Settle());
        // Uses the shipped DRP files, whose word counts and SDM values the first test checks in
        // the creation command.
        probes.drpFolder = RM_DRP_DIR;
        RmLinkFixture::SetUp();
        Load();
        // The project files of these tests are for the session's first logical unit, so the
        // session is connected beforehand.
        ASSERT_TRUE(ConnectSession().IsEmpty());
    }

    void TearDown() override
    {
        // The links go while the probe software still answers.
        rm->ShutDownLinks();
        RmLinkFixture::TearDown();
        bench.Stop();
    }

    // Searches the snapshot in sent, which the test has to fill first. Returns the first command
    // with the id, or null if there was none; the pointer holds only until sent is assigned again.
    const ProbeCmd* Sent(int32_t id) const
    {
        for (const ProbeCmd& c : sent)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    EmbSwBench bench;
    std::vector<ProbeCmd> sent;
};

TEST_F(RmProbeSwTest, AProjectFileBringsTheLinkUpAndTheClientsHearWhatIpItHas)
{
    VelRes res;
    RmCmdUpdateProjectFile* cmd = ProjectFile(0, kRate, 4);
    cmd->setEcoId(0x0102);
    // The result is a local variable that the command writes to, which works because Run returns
    // only after the command has run.
    cmd->setResult(&res);
    Run(cmd);
    ASSERT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    // The empty result above only means that the file was accepted. The link comes up later
    // through an exchange with the probe software, hence the long time-out.
    ASSERT_TRUE(recorder->WaitFor(RmCmdIpInfo::kType, 1, 20000)) << LogLines().join('\n').toStdString();
    // Lets everything still queued run, so that the exact counts below cannot be overtaken by a
    // late command or notice.
    Settle();

    sent = probes.probe.Commands();
    std::vector<int32_t> ids;
    for (const ProbeCmd& c : sent)
        ids.push_back(c.id);
    // The whole list is compared, so an extra, repeated or reordered command fails the test too.
    EXPECT_EQ(ids, (std::vector<int32_t>{kKComCmdMemoryAllocation, kKComCmdCreateLink, kKComCmdDiagnosticMode,
                                         kKComCmdIpInfoReq}));
    const ProbeCmd* create = Sent(kKComCmdCreateLink);
    ASSERT_NE(create, nullptr);
    // Equalisation 1: the shared and DFE entries of each part of the shipped file, three words
    // each (the probe side counts entries).
    ASSERT_NE(create->create.getQpllDrpConfig(), nullptr);
    ASSERT_NE(create->create.getChannelDrpConfig(), nullptr);
    // At three words an entry, 234 words are 78 entries and the 1458 of the channel part are 486.
    EXPECT_EQ(create->create.getQpllDrpConfig()->getWords().size(), 234u);
    EXPECT_EQ(create->create.getChannelDrpConfig()->getWords().size(), 1458u);
    const auto sdm = SdmOf(QString(RM_DRP_DIR) + "/gtyup_10.3125_drp.xml");
    EXPECT_EQ(create->create.getQpllDrpConfig()->getSdm(0), sdm.first);
    EXPECT_EQ(create->create.getQpllDrpConfig()->getSdm(1), sdm.second);
    // The SDM values belong to the QPLL part alone; the channel part carries zeros.
    EXPECT_EQ(create->create.getChannelDrpConfig()->getSdm(0), 0);
    EXPECT_EQ(create->create.getChannelDrpConfig()->getSdm(1), 0);
    EXPECT_EQ(create->create.getTxRate(), qint64(kRate));
    const ProbeCmd* mode = Sent(kKComCmdDiagnosticMode);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->mode.getUuid(), qint32(Link()));
    EXPECT_EQ(mode->mode.getMode(), 0);

    // Link up first, then what IP answers behind it.
    const std::vector<Notice> notices = recorder->Notices();
    // Other notices may lie between these two types, so only their order relative to each other is
    // compared.
    std::vector<quint32> order;
    for (const Notice& n : notices)
        if (n.type == RmCmdIpLinkState::kType || n.type == RmCmdIpInfo::kType)
            order.push_back(n.type);
    EXPECT_EQ(order, (std::vector<quint32>{RmCmdIpLinkState::kType, RmCmdIpInfo::kType}));
    const auto states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].linkUp);
    EXPECT_EQ(states[0].logicalUnit, LogicalUnit());
    const auto info = recorder->NoticesOf(RmCmdIpInfo::kType);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].matchingIp);
    EXPECT_TRUE(info[0].matchingEco);
    EXPECT_EQ(info[0].ipUuid, QString("ffeeddcc-bbaa-9988-7766-554433221100"));

    EXPECT_EQ(StateName(), "RfilIdle");
    EXPECT_TRUE(Context()->getLinkUp());
    EXPECT_TRUE(Context()->getLinkCreated());
    EXPECT_TRUE(notify.Msgs().empty());
}

TEST_F(RmProbeSwTest, ALinkTheProbeCannotCreateIsAbortedAndTheClientsHearItIsDown)
{
    // The quad's PLL never locks: the probe software refuses the creation.
    bench.Probe().WithXcvr([](SimXcvr& x) {
        x.SetQpllLockPolls(0, 0, 0, 0);
        x.SetQpllLockPolls(0, 0, 1, 0);
    });
    VelRes res;
    RmCmdUpdateProjectFile* cmd = ProjectFile(0, kRate, 4);
    cmd->setResult(&res);
    Run(cmd);
    // The command succeeds even though the link will fail: the creation runs afterwards, and its
    // failure reaches the clients as a message and a notice.
    ASSERT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    // Waits for the link state, because no IP information follows a failed creation.
    ASSERT_TRUE(recorder->WaitFor(RmCmdIpLinkState::kType, 1, 20000)) << LogLines().join('\n').toStdString();
    Settle();

    const auto msgs = notify.Msgs();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].errCode, KsErr::KComCreateLinkSendFailed);
    EXPECT_TRUE(msgs[0].message.contains("Link creation aborted.")) << msgs[0].message.toStdString();
    const auto states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].linkUp);
    EXPECT_TRUE(recorder->NoticesOf(RmCmdIpInfo::kType).empty());
    // A successful start ends in this same state, so getLinkCreated is what tells the two apart.
    EXPECT_EQ(StateName(), "RfilIdle");
    EXPECT_FALSE(Context()->getLinkCreated());
    sent = probes.probe.Commands();
    ASSERT_NE(Sent(kKComCmdCreateLink), nullptr);
    // The creation was sent, but the sequence stopped there: the diagnostic mode, which comes next
    // when a link is created, was never requested.
    EXPECT_EQ(Sent(kKComCmdDiagnosticMode), nullptr);
}

} // namespace
