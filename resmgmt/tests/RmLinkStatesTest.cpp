/*
 * Drives the state machine of a link from outside and watches what comes out. Commands enter
 * through the queue, a scripted probe answers them or sends link events, and the tests compare the
 * commands the probe received, the notices and messages meant for clients, and the log. SetUp
 * loads the resources and connects a session; BringUp goes on from there to a link that is up and
 * idle. The switches of the probe must be set before the command they are to affect, and results
 * may be read only once the queue has settled.
 */
#include "RmLinkTestSupport.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "kcom/KComCommands.h"
#include "probesw/core/ProbeStatus.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmFsm.h"
#include "resmgmt/RmFsmIpLink.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"
#include "resmgmt/internal/RfilCreateDeleteLink.h"
#include "server/KsCmdIrqRouting.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

// Reduces the commands to their ids in the order sent, so that one comparison covers both number
// and sequence.
std::vector<int32_t> Ids(const std::vector<ProbeCmd>& cmds)
{
    std::vector<int32_t> ids;
    for (const ProbeCmd& c : cmds)
        ids.push_back(c.id);
    return ids;
}

class RmLinkStatesTest : public RmLinkFixture
{
protected:
    void SetUp() override
    {
        RmLinkFixture::SetUp();
        // The short reply time-out bounds the tests in which the probe stays silent: each
        // unanswered request costs 400 ms.
        Load(std::chrono::milliseconds(400));
        ASSERT_TRUE(ConnectSession().IsEmpty());
    }

    // A project file through the queue, and everything it sets off that needs no message.
    void SendProject(RmCmdUpdateProjectFile* cmd = nullptr)
    {
        VelRes res;
        cmd = cmd ? cmd : ProjectFile();
        // Run waits for the command to end, so the result can live on this stack and is filled
        // when it is checked. The command itself belongs to the queue from Run on.
        cmd->setResult(&res);
        Run(cmd);
        EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
        Settle();
    }
    // Sends a status code as the probe would, for the first link, and lets all that follows from
    // it run.
    void Event(quint32 code)
    {
        probes.probe.SendGeneric(Link(), code);
        Settle();
    }
    // Project file, creation and link-up, ending in idle with the IP checked.
    void BringUp()
    {
        SendProject();
        // The project file alone leads only this far; the step to idle needs the event from the
        // probe.
        ASSERT_EQ(StateName(), "RfilWaitLinkUp");
        Event(ProbeStatus::LinkSynchronisedAndEnabled);
        ASSERT_EQ(StateName(), "RfilIdle");
    }
    size_t Count(int32_t id) const
    {
        // Adds the outcome of the comparison, 0 or 1, for each command.
        size_t n = 0;
        for (const ProbeCmd& c : probes.probe.Commands())
            n += c.id == id;
        return n;
    }
};

TEST_F(RmLinkStatesTest, AProjectFileBuildsTheLinkAndTheClientsHearItIsUpAndWhatIpItHas)
{
    BringUp();
    const std::vector<ProbeCmd> cmds = probes.probe.Commands();
    // The order is part of the check: memory first, then the link, then its mode, and the IP
    // request only after the link-up event.
    EXPECT_EQ(Ids(cmds), (std::vector<int32_t>{kKComCmdMemoryAllocation, kKComCmdCreateLink,
                                               kKComCmdDiagnosticMode, kKComCmdIpInfoReq}));
    EXPECT_EQ(cmds[0].memory.getType(), 0);
    EXPECT_EQ(cmds[0].memory.GetMemorySegments(), (std::vector<MemorySegment>{{1024, qint32(Link())}}));
    EXPECT_EQ(cmds[1].create.getTxRate(), 10000000000ll);
    EXPECT_EQ(cmds[1].create.getChannels(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(cmds[2].mode.getUuid(), qint32(Link()));
    EXPECT_EQ(cmds[2].mode.getMode(), 0);
    EXPECT_EQ(cmds[3].uuid, qint32(Link()));

    const std::vector<Notice> notices = recorder->Notices();
    std::vector<quint32> order;
    // Routing notices belong to the client's connection and not to the link, so they stay out of
    // the compared order.
    for (const Notice& n : notices)
        if (n.type != KsCmdIrqRouting::kType)
            order.push_back(n.type);
    // The clients hear that the link is up before they hear about its IP, because the check starts
    // only on a link that is up.
    EXPECT_EQ(order, (std::vector<quint32>{RmCmdIpLinkState::kType, RmCmdIpInfo::kType}));
    const Notice up = recorder->NoticesOf(RmCmdIpLinkState::kType).at(0);
    EXPECT_TRUE(up.linkUp);
    EXPECT_EQ(up.logicalUnit, LogicalUnit());
    const Notice info = recorder->NoticesOf(RmCmdIpInfo::kType).at(0);
    EXPECT_TRUE(info.matchingIp);
    EXPECT_TRUE(info.ecoCompatible);
    EXPECT_TRUE(info.matchingEco);
    // The same uuid that ProjectFile puts into the command, which is why the IP counts as
    // matching.
    EXPECT_EQ(info.ipUuid, QString("ffeeddcc-bbaa-9988-7766-554433221100"));
    EXPECT_TRUE(Context()->getLinkUp());
    EXPECT_TRUE(Context()->getLinkCreated());
    EXPECT_TRUE(LogLines().contains(QString("Created link %1.").arg(Link())));
    EXPECT_TRUE(LogLines().contains(QString("Link %1 up and running.").arg(Link())));
    EXPECT_TRUE(notify.Msgs().empty());
}

TEST_F(RmLinkStatesTest, AProjectFileForALinkThatIsUpOnlyChecksTheIpAgain)
{
    BringUp();
    const size_t before = probes.probe.Commands().size();
    SendProject();
    EXPECT_EQ(Ids(probes.probe.Commands()).back(), kKComCmdIpInfoReq);
    // Exactly one command more: nothing is deleted, allocated or created while the lanes stay the
    // same.
    EXPECT_EQ(probes.probe.Commands().size(), before + 1);
    // One notice from BringUp and one from the second project file: the clients are told the state
    // again although it has not changed.
    EXPECT_EQ(recorder->NoticesOf(RmCmdIpLinkState::kType).size(), 2u);
    EXPECT_EQ(recorder->NoticesOf(RmCmdIpInfo::kType).size(), 2u);
}

TEST_F(RmLinkStatesTest, ChangedLanesDeleteTheLinkAllocateAndCreateItAgain)
{
    BringUp();
    const size_t before = probes.probe.Commands().size();
    // 12500000000 instead of the 10000000000 of BringUp: the other lane rate is what makes the
    // existing link unusable for the project.
    SendProject(ProjectFile(0, 12500000000ull));
    std::vector<int32_t> after = Ids(probes.probe.Commands());
    // Cuts off the commands of BringUp, so that only those caused by the second project file are
    // compared.
    after.erase(after.begin(), after.begin() + long(before));
    EXPECT_EQ(after, (std::vector<int32_t>{kKComCmdDeleteLink, kKComCmdMemoryAllocation, kKComCmdCreateLink,
                                           kKComCmdDiagnosticMode}));
    EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    // The new link counts as down until the probe reports it, so no IP request has been sent
    // either.
    EXPECT_FALSE(Context()->getLinkUp());
}

TEST_F(RmLinkStatesTest, ARefusedCreationAbortsAndTellsTheClientsOfThisLinkOnce)
{
    probes.probe.createSucceeds = false;
    SendProject();
    EXPECT_EQ(StateName(), "RfilIdle");
    EXPECT_FALSE(Context()->getLinkCreated());
    const auto msgs = notify.Msgs();
    // The abort and its cause arrive in a single message, which carries the error code of the
    // cause.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].errCode, KsErr::KComCreateLinkSendFailed);
    EXPECT_EQ(msgs[0].type, StatusSeverity::Error);
    EXPECT_EQ(msgs[0].uuid, Link()) << "a link's errors go to the clients that route it";
    EXPECT_TRUE(msgs[0].message.contains("Link creation aborted."));
    EXPECT_TRUE(msgs[0].message.contains("Failed to send create link command. (ERROR : 0x80031804)"))
        << msgs[0].message.toStdString();
    const auto states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].linkUp);
    // After the refused creation the sequence stops; a mode command would address a link that does
    // not exist.
    EXPECT_EQ(Count(kKComCmdDiagnosticMode), 0u);
}

TEST_F(RmLinkStatesTest, AFailedModeCommandLeavesALinkThatCanBeDeleted)
{
    // Unlike a refused creation, this fails one step later, when the probe has already made the
    // link.
    probes.probe.modeSucceeds = false;
    SendProject();
    EXPECT_EQ(StateName(), "RfilIdle");
    ASSERT_EQ(notify.Msgs().size(), 1u);
    EXPECT_EQ(notify.Msgs()[0].errCode, KsErr::KComFunctionalModeSendFailed);
    EXPECT_TRUE(notify.Msgs()[0].message.contains("Link creation aborted."));
    EXPECT_TRUE(Context()->getLinkCreated()) << "the link exists on the probe";

    // Closing the project relies on the created mark: because it is still set, one delete command
    // goes out and the mark is cleared.
    auto* close = new RmCmdCloseProjectFile();
    close->setLogicalUnitUuid(LogicalUnit());
    Run(close);
    Settle();
    EXPECT_EQ(Count(kKComCmdDeleteLink), 1u);
    EXPECT_FALSE(Context()->getLinkCreated());
}

TEST_F(RmLinkStatesTest, DeletingALinkThatWasNeverCreatedSendsNothing)
{
    // Nothing has marked this link as created, so the request ends in idle without troubling the
    // probe.
    auto* remove = new RmCmdCreateDeleteLink();
    remove->setUnitLinkUuid(Link());
    remove->setDeleteLink(true);
    Run(remove);
    Settle();
    EXPECT_TRUE(probes.probe.Commands().empty());
    EXPECT_EQ(StateName(), "RfilIdle");
}

TEST_F(RmLinkStatesTest, ADiagnosticLinkNeverWaitsForSynchronisation)
{
    RmCmdUpdateProjectFile* cmd = ProjectFile();
    // This flag turns the mode sent to the probe from 0 into 1. The link then goes to idle without
    // any event being sent.
    cmd->setIbertMode(true);
    SendProject(cmd);
    EXPECT_EQ(StateName(), "RfilIdle");
    EXPECT_EQ(probes.probe.Commands().back().mode.getMode(), 1);
    EXPECT_TRUE(Context()->getLinkCreated());
}

TEST_F(RmLinkStatesTest, ALinkDownWhileWaitingTellsTheClientsAndKeepsWaiting)
{
    SendProject();
    // A link that is down is no failed synchronisation: it causes a notice but no new creation.
    Event(ProbeStatus::LinkDisabled);
    EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    const auto states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].linkUp);
}

// The probe software may report the new link before it acknowledges the mode command that ends
// the creation: the event is not lost, the link goes on as if it came afterwards. Up, it is
// reported and its IP checked; down, after the link is made again for other lanes, the clients
// hear it and the link waits on.
TEST_F(RmLinkStatesTest, ALinkEventBeforeTheCreationHasEndedIsNotLost)
{
    // Makes the probe send the event ahead of its acknowledgement, so it arrives while the
    // creation is still running.
    probes.probe.eventBeforeModeAck = ProbeStatus::LinkSynchronisedAndEnabled;
    SendProject();
    // No Event call was needed: the early message alone carried the link past the waiting state.
    EXPECT_EQ(StateName(), "RfilIdle");
    auto states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].linkUp);
    EXPECT_TRUE(Context()->getLinkUp());
    EXPECT_EQ(recorder->NoticesOf(RmCmdIpInfo::kType).size(), 1u);

    probes.probe.eventBeforeModeAck = ProbeStatus::LinkDisabled;
    // Another lane rate is needed here, since the same project would only check the IP and never
    // create the link again.
    SendProject(ProjectFile(0, 12500000000ull));
    EXPECT_EQ(Count(kKComCmdCreateLink), 2u);
    EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    states = recorder->NoticesOf(RmCmdIpLinkState::kType);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[1].linkUp);
    EXPECT_FALSE(Context()->getLinkUp());
}

TEST_F(RmLinkStatesTest, ThreeAbortedSynchronisationsAreRetriedAndTheFourthGivesUp)
{
    SendProject();
    for (int retry = 0; retry < 3; ++retry) {
        SCOPED_TRACE(retry);
        // The second round uses the other failure code, to show that both count towards the same
        // limit.
        Event(retry == 1 ? ProbeStatus::LinkBerTestFailed : ProbeStatus::LinkSyncAborted);
        EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    }
    // Each retry deletes the link and creates it again: 3 deletes, and 1 + 3 = 4 creations.
    EXPECT_EQ(Count(kKComCmdDeleteLink), 3u);
    EXPECT_EQ(Count(kKComCmdCreateLink), 4u);
    // The fourth failure finds the three retries used up, so the number of creations stays at 4.
    Event(ProbeStatus::LinkSyncAborted);
    EXPECT_EQ(StateName(), "RfilIdle");
    EXPECT_EQ(Count(kKComCmdCreateLink), 4u);
    const QString giveUp =
        QString("Link %1 synchronisation failed after 3 trials.\nStopping link synchronisation .")
            .arg(Link());
    EXPECT_TRUE(LogLines().contains(giveUp));
    EXPECT_TRUE(LogLines().contains(QString("Link %1 has quality issues.").arg(Link())));
    EXPECT_TRUE(LogLines().contains(QString("Link %1 synchronisation was aborted.").arg(Link())));
}

TEST_F(RmLinkStatesTest, ACheckWithoutAnswerTimesOutAndTellsTheClientsTheIpDoesNotMatch)
{
    // The probe takes the request but never answers, so the check ends through the time-out set in
    // SetUp.
    probes.probe.ipAnswers = false;
    SendProject();
    Event(ProbeStatus::LinkSynchronisedAndEnabled);
    EXPECT_EQ(StateName(), "RfilIdle");
    const auto infos = recorder->NoticesOf(RmCmdIpInfo::kType);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_FALSE(infos[0].matchingIp);
    // The notice still names the uuid the project asks for, although nothing is known of the IP on
    // the probe.
    EXPECT_EQ(infos[0].projectUuid, QString("ffeeddcc-bbaa-9988-7766-554433221100"));
    ASSERT_EQ(notify.Msgs().size(), 1u);
    EXPECT_EQ(notify.Msgs()[0].errCode, KsErr::KComCheckIpSendFailed);
}

TEST_F(RmLinkStatesTest, AnotherIpOrAMissingEcoIdIsReportedAsSuch)
{
    probes.probe.ipUuid = "0000000000000000000000000000abcd";
    // Eco id 0 counts as none: it is neither compatible nor a match for the 7 of the project file.
    probes.probe.ecoId = 0;
    BringUp();
    const Notice info = recorder->NoticesOf(RmCmdIpInfo::kType).at(0);
    EXPECT_FALSE(info.matchingIp);
    EXPECT_FALSE(info.ecoCompatible);
    EXPECT_FALSE(info.matchingEco);
}

TEST_F(RmLinkStatesTest, ATakenChannelAsksForTheLinkToBeDeletedAndMadeAgain)
{
    probes.probe.channelAssigned = true;
    SendProject();
    EXPECT_EQ(StateName(), "RfilIdle");
    // The creation failed, so the link never existed: the delete-and-create request ends at
    // once without a command.
    EXPECT_EQ(Count(kKComCmdDeleteLink), 0u);
    // One creation only: the request does not lead to a loop of further attempts.
    EXPECT_EQ(Count(kKComCmdCreateLink), 1u);
}

TEST_F(RmLinkStatesTest, CommandsAStateDoesNotTakeAreDropped)
{
    SendProject();
    // Waiting for the link: a memory allocation or a check has no business here.
    auto* check = new RmCmdCheckIp();
    check->setLogicalUnitUuid(LogicalUnit());
    // Run comes back only when the command has ended, so a dropped command must still release
    // whoever waits for it.
    Run(check);
    Settle();
    EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    EXPECT_EQ(Count(kKComCmdIpInfoReq), 0u);
}

TEST_F(RmLinkStatesTest, MessagesAreRoutedByUuidAndSequenceNumberOnly)
{
    SendProject();
    // uuid 0 and sequence number 0 match no link.
    probes.probe.SendGeneric(0, ProbeStatus::LinkSynchronisedAndEnabled);
    Settle();
    EXPECT_EQ(StateName(), "RfilWaitLinkUp");
    // Sequence number 0 belongs to no pending command, so the acknowledgement is not taken by any
    // link and HandleMsg returns false.
    HwMsgCmdAck ack(0);
    ack.setSuccess(true);
    EXPECT_FALSE(rm->getFsm()->HandleMsg(&ack));

    HwMsgSystemInfo info{SystemInfo(), 1};
    EXPECT_FALSE(rm->getFsm()->HandleMsg(&info));
    EXPECT_TRUE(WaitForLog("RmFsmIpLink::Handle : message type 0x00022003 not handled."));
}

TEST_F(RmLinkStatesTest, ABusyLinksReallocationIsQueuedAgainThenRefusedAndReleasesTheCallerOnce)
{
    // Hold the link in the create/delete state: the request waits for a command that never
    // comes to run.
    Context()->ChangeState(RfilCreateDeleteLink::Instance());
    VelRes res;
    auto cmd = std::make_unique<RmCmdReallocateLinkMemory>();
    // Despite the setter's name the value is the uuid of the logical unit, as the error text below
    // confirms.
    cmd->setUnitLinkUuid(LogicalUnit());
    cmd->setRetry(true);
    cmd->setRetries(2);
    cmd->setResult(&res);
    // The future has to be taken before the command is moved into the queue, which may run and
    // destroy it at any time.
    std::future<void> ended = cmd->Await(this);
    QElapsedTimer elapsed;
    elapsed.start();
    queue->Add(std::move(cmd));
    ASSERT_TRUE(
        PumpUntil([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Released by the last retry, not by the request or the first retry it replaced.
    EXPECT_GE(elapsed.elapsed(), 20) << "two retries, 10 ms apart";
    EXPECT_TRUE(res.HasError());
    Settle();
    // Still a single entry after the queue has settled: the replaced attempts added nothing of
    // their own.
    EXPECT_EQ(Codes(res), QList<quint32>{KsErr::ResLogicalUnitMemoryReallocateFailed});
    EXPECT_EQ(res.At(0)->getText(),
              QString("Failed to reallocate memory for logical unit %1.").arg(LogicalUnit()));
    // The request and its two retries pass the recorder as commands of the same type: 1 + 2 = 3.
    EXPECT_EQ(recorder->Seen().count(RmCmdReallocateLinkMemory::kType), 3);
}

TEST_F(RmLinkStatesTest, AReallocationOfAnIdleLinkGivesTheSessionItsMemory)
{
    BringUp();
    // The capture unit starts at 0, so the 128 found below can only come from the reallocation.
    Session()->getSessionLogicalUnit(0)->AddCaptureUnit(new RmSessionCaptureUnit{77, 0, 0});
    VelRes res;
    auto* cmd = new RmCmdReallocateLinkMemory();
    cmd->setUnitLinkUuid(LogicalUnit());
    cmd->setMemConfig({{77, 128}});
    cmd->setResult(&res);
    Run(cmd);
    EXPECT_TRUE(res.IsEmpty());
    EXPECT_EQ(Session()->getSessionLogicalUnit(0)->getCaptureUnitByUuid(77)->memory, 128u);
    // A reallocation is sent with type 1, while the allocation before a creation has type 0.
    EXPECT_EQ(probes.probe.Commands().back().memory.getType(), 1);

    // From here on the probe no longer answers memory commands, so the second request runs into
    // the time-out.
    probes.probe.Silence(kKComCmdMemoryAllocation);
    auto* again = new RmCmdReallocateLinkMemory();
    again->setUnitLinkUuid(LogicalUnit());
    again->setResult(&res);
    Run(again);
    EXPECT_EQ(Codes(res), (QList<quint32>{KsErr::KComLinkMemoryReallocationSendFailed, 0}))
        << "the client that asked learns of the failure";
    // The failure must not leave the link stuck in a busy state.
    EXPECT_EQ(StateName(), "RfilIdle");
}

TEST_F(RmLinkStatesTest, ShutDownDeletesACreatedLinkOnTheClosingThread)
{
    BringUp();
    // Called directly and not through the queue; the delete command is already there when the call
    // returns, so nothing has to settle.
    rm->ShutDownLinks();
    EXPECT_EQ(probes.probe.Commands().back().id, kKComCmdDeleteLink);
    EXPECT_FALSE(Context()->getLinkCreated());
}

TEST_F(RmLinkStatesTest, ShutDownWithoutKComInterfaceEndsWithinItsBoundAndSaysSo)
{
    BringUp();
    // Takes the KCom interface away from the links, while the created mark stays and shut-down
    // still tries to delete.
    rm->ResetLinkContexts();
    QElapsedTimer elapsed;
    elapsed.start();
    rm->ShutDownLinks();
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(Context()->getLinkCreated());
    EXPECT_TRUE(LogLines().contains(QString("Link %1 could not be deleted at shut-down.").arg(Link())));
    // The last command is still the IP request of BringUp, so no delete went out.
    EXPECT_EQ(probes.probe.Commands().back().id, kKComCmdIpInfoReq);

    // Without a KCom interface a request fails with 0x80031017 and its own time-out.
    auto* realloc = new RmCmdReallocateLinkMemory();
    VelRes res;
    realloc->setUnitLinkUuid(LogicalUnit());
    realloc->setResult(&res);
    Run(realloc);
    // Looks for the code instead of comparing the whole list, since the request's own time-out is
    // reported as well.
    EXPECT_TRUE(Codes(res).contains(KsErr::PciKComInterfaceNotFound));
}

} // namespace
