/*
 * Drives CaptureControl through the fixture: Run hands it a client's command, HwMsgHandler a
 * hardware message, and the fixture's probe counts what is sent to it and answers unless the
 * operation is listed in withhold. The tests follow a configuration into the context kept for its
 * capture, queries made with and without such a context, and waits that end by an answer, a
 * timeout or a detach. The probe's counts add up over a test, so later checks include what the
 * first Configure sent. Where a wait has to be watched from outside, the command runs on a second
 * thread.
 */
#include "capture/tests/CaptureTestSupport.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "kcom/KComCommands.h"

#include <QElapsedTimer>

#include <future>
#include <thread>

using namespace cctest;
using namespace std::chrono_literals;

namespace {

// The document names no ipType, so the type found in a context made from it has another source.
// Its 4, 256 and 3 are read back from the stored configuration in the first test.
const QByteArray kValid = Document("<CaptureUnitConfig><CaptureControlSettings><Data transferMode=\"1\" "
                                   "nrOfCaptures=\"4\" samplesPerCapture=\"256\"/>"
                                   "<TriggerAndQualification triggerPosition=\"16\" "
                                   "qualificationCounterValue=\"3\"/></CaptureControlSettings>"
                                   "</CaptureUnitConfig>");

// The answer is written through info, so info must live until Run has returned, also when Run is
// called on another thread.
CcCmdCaptureInfoReq* InfoReq(CaptureInfo* info)
{
    auto* cmd = new CcCmdCaptureInfoReq();
    cmd->setLinkUuid(kLink);
    cmd->setCaptureUuid(kCapture);
    cmd->setInfoOut(info);
    return cmd;
}

} // namespace

using CaptureControlTest = CaptureFixture;

TEST_F(CaptureControlTest, ConfigurationIsSentAndKeptInANewContext)
{
    VelRes res = Configure(kCapture, kValid);
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    EXPECT_EQ(probe.Count("CaptureConfig"), 1);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
    CaptureControl::ContextPtr context = control->FindContext(kCapture);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->getIpType(), IpType::ExtendedWidth); // the link's, from resource management
    const CaptureConfigKarvo* config = context->getCaptureConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getNrOfCapturesRequested(), 4);
    EXPECT_EQ(config->getSamplesPerCapture(), 256);
    EXPECT_EQ(config->getQualificationCounterValue(), 3);
    // Only the last suffix of the samples file is replaced: run.1.sdf gives run.1.rawd.
    EXPECT_EQ(context->RawFileName(".rawd"), "/data/run.1.rawd");
    // The capture info is read under the context's lock because hardware messages store new states
    // in it. The folder is the samples file's path without its name.
    EXPECT_EQ(context->WithLock([&] { return context->getCaptureInfo().getOutputFolder(); }), "/data");

    // The stored configuration is copied out; the command goes on down the chain.
    bool found = false;
    // found starts as false and copy as a fresh configuration, so the checks below fail unless the
    // command writes through both pointers.
    CaptureConfigKarvo copy;
    auto* get = new CcCmdGetCaptureConfig();
    get->setCaptureUuid(kCapture);
    get->setFoundOut(&found);
    get->setConfigOut(&copy);
    VelRes getRes;
    Run(get, getRes);
    EXPECT_TRUE(found);
    EXPECT_FALSE(handled);
    // The samples file is not part of the XML document, so the copy carries more than the
    // translated payload.
    EXPECT_EQ(copy.getSamplesFile(), "/data/run.1.sdf");
    EXPECT_EQ(copy.getTransferMode(), 1);
}

TEST_F(CaptureControlTest, RefusedConfigurationsSendNothingAndKeepTheCapture)
{
    // The capture that has to survive: each refused configuration below is for the same uuid.
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    const struct
    {
        // Text that is no XML, a root id that does not match, a probe of width 0 and a probe one
        // bit over the limit. The last two come with a valid document, so the row check alone
        // refuses them.
        QByteArray document;
        quint32 width;
    } refused[] = {
        {"<not xml", 8},
        {Document("", "f569471c-7a85-11eb-9439-0242ac130003"), 8},
        {kValid, 0},
        {kValid, CaptureConfigKarvo::MaxRowBits() + 1},
    };
    for (const auto& c : refused) {
        VelRes res = Configure(kCapture, c.document, c.width);
        ASSERT_TRUE(res.HasError());
        EXPECT_EQ(res.At(0)->getCode(), KsErr::CaptureCfgInvalid);
        // A refused command still counts as handled and does not go on down the chain.
        EXPECT_TRUE(handled);
    }
    // Still the 1 of the accepted configuration. With no DeleteCapture either, this shows that the
    // checks come before the old capture is deleted; in the other order a bad document would cost
    // the client a working capture.
    EXPECT_EQ(probe.Count("CaptureConfig"), 1);
    EXPECT_EQ(probe.Count("DeleteCapture"), 0);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
    EXPECT_EQ(boxes, 0);
}

TEST_F(CaptureControlTest, ANewConfigurationDeletesTheOldCaptureFirst)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    // Kept across the second Configure, so that the comparison below can tell a new context from
    // the old one filled again.
    CaptureControl::ContextPtr old = control->FindContext(kCapture);
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    EXPECT_EQ(probe.Count("DeleteCapture"), 1);
    EXPECT_TRUE(log.join("\n").contains("Deleting already exisitng context form caputre UUID 501."));
    EXPECT_EQ(control->ContextCount(), 1);
    EXPECT_NE(control->FindContext(kCapture), old);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");

    // Unanswered, the deletion is logged as failed and the old context still goes.
    control->setReplyTimeoutMs(100);
    // Only the deletion goes unanswered; the configuration that follows it is answered as usual.
    // The 100 ms set above keep the wait short.
    probe.withhold = {"DeleteCapture"};
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    EXPECT_TRUE(log.join("\n").contains("Failed to send capture delete command. (ERROR : 0x8003180d)"))
        << log.join("\n").toStdString();
    // A probe that does not answer must not block the uuid: the new context takes the place of the
    // old one.
    EXPECT_EQ(control->ContextCount(), 1);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
}

TEST_F(CaptureControlTest, RangeAndFeatureQueriesLeaveNoContextBehind)
{
    // The feature query hands out these groups of the link in this order, so index 1 gives QSFP1
    // with channels 4 and 5.
    resources.groups.insert(kLink, {{"QSFP0", {0, 1, 2, 3}}, {"QSFP1", {4, 5}}, {"SMA", {8}}});
    CcCaptureFeatures features;
    auto* query = new CcCmdCaptureFeatures();
    query->setLinkUuid(kLink);
    query->setCaptureUuid(kCapture);
    query->setFeaturesOut(&features);
    VelRes res;
    Run(query, res);
    EXPECT_FALSE(handled); // goes on down the chain
    ASSERT_EQ(features.channelGroups.size(), 3);
    EXPECT_EQ(features.channelGroups.at(1).name, "QSFP1");
    EXPECT_EQ(features.channelGroups.at(1).indexes, (QList<quint32>{4, 5}));
    // kCapture was never configured, so a query must not leave a context that a later command
    // would find.
    EXPECT_EQ(control->ContextCount(), 0);

    probe.ranges.setNrOfCapturesRange({1, 64});
    probe.ranges.setSamplesPerCaptureList({256, 512, 1024});
    probe.ranges.SetTriggerPosition(9);
    CaptureRanges ranges;
    auto* rangeQuery = new CcCmdCaptureRanges();
    rangeQuery->setLinkUuid(kLink);
    rangeQuery->setCaptureUuid(kCapture);
    rangeQuery->setSampleWidth(24);
    rangeQuery->setTransferType(2); // not a transfer type: the payload keeps its own
    rangeQuery->setRangesOut(&ranges);
    // res still holds what the feature query left, so the check below covers both queries.
    Run(rangeQuery, res);
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    EXPECT_EQ(ranges.getNrOfCapturesRange(), (CcRange{1, 64}));
    EXPECT_EQ(ranges.getSamplesPerCaptureList(), (QList<quint64>{256, 512, 1024}));
    EXPECT_EQ(ranges.getTriggerPosition(), 9u);
    EXPECT_EQ(probe.lastRanges.getSampleWidth(), 24);
    EXPECT_EQ(probe.lastRanges.getTransferType(), DataAndTriggerReq().getTransferType());
    EXPECT_EQ(control->ContextCount(), 0);

    // A configured capture answers in its own context, which stays as it is.
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    // A new command, since the first was handed over to Run. This one names the capture alone,
    // without link or sample width.
    rangeQuery = new CcCmdCaptureRanges();
    rangeQuery->setCaptureUuid(kCapture);
    rangeQuery->setRangesOut(&ranges);
    Run(rangeQuery, res);
    // One from the query without a context and one from this query: a configured capture also asks
    // the probe instead of answering from stored values.
    EXPECT_EQ(probe.Count("DataAndTrigger"), 2);
    EXPECT_EQ(control->ContextCount(), 1);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
}

TEST_F(CaptureControlTest, AnUnansweredRequestTimesOutWithoutHoldingTheCommandLock)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    // Long enough for the steps below: the other thread starts at about 100 ms and gets 200 ms, so
    // it must finish by about 300 ms, while the request still waits.
    control->setReplyTimeoutMs(500);
    probe.withhold = {"CaptureStateReq"};
    CaptureInfo info;
    VelRes res;
    QElapsedTimer clock;
    clock.start();
    // info and res are declared before the future, and the destructor of a future from std::async
    // waits for its task. Both therefore outlive the request even when an ASSERT leaves the test
    // early.
    std::future<void> waiting = std::async(std::launch::async, [&] { Run(InfoReq(&info), res); });

    // While it waits, another sender builds and sends its KCom commands.
    std::this_thread::sleep_for(100ms);
    // Building the command is enough for the check: with the command lock held during the wait,
    // this would be ready only after the 500 ms, and the 200 ms below would run out.
    const auto other = std::async(std::launch::async, [] { KComCmd_CaptureStateReq cmd; });
    EXPECT_EQ(other.wait_for(200ms), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
    // The lower bound shows that the request really waited and did not fail at once; the upper one
    // leaves 1.5 s for a slow machine.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 2000);
    // Two entries: the request that got no answer, and the state read that failed because of it.
    EXPECT_TRUE(HasCode(res, KsErr::KComCaptureInfoRequestSendFailed));
    EXPECT_TRUE(HasCode(res, KsErr::CcUnitStateReadFailed));
    EXPECT_TRUE(Texts(res).contains("Failed to read capture unit state for capture UUID 501."));
    EXPECT_TRUE(types.contains(VelLog::Error));
    EXPECT_EQ(boxes, 0);

    // The late answer is still stored; nobody waits for it any more.
    CaptureControl::ContextPtr context = control->FindContext(kCapture);
    // The number outlives the timeout. If it were cleared when the wait ended, the late answer
    // could not be matched.
    const quint32 pending = context->getPendingSequenceNr();
    ASSERT_NE(pending, 0u);
    CaptureState late;
    late.setState(KComCaptureState::Storing);
    // The message carries uuid 0, so the sequence number is the one thing that ties it to the
    // context.
    HwMsgCaptureState msg(late, pending, 0);
    control->HwMsgHandler(&msg);
    EXPECT_TRUE(msg.getHandled());
    EXPECT_EQ(context->getPendingSequenceNr(), 0u);
    EXPECT_EQ(context->WithLock([&] { return context->getCaptureInfo().getCaptureState(); }),
              CaptureStateCode::Storing);
}

TEST_F(CaptureControlTest, ADetachEndsAWaitForTheProbeAtOnce)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    std::vector<std::unique_ptr<KsCmd>> posted;
    // Posted commands are collected and not run, so the test sees what the detach posts without
    // the states acting on it.
    onPosted = [&](std::unique_ptr<KsCmd> cmd) { posted.push_back(std::move(cmd)); };
    // Ten seconds against the two allowed below: a wait that ends in time was ended by the detach
    // and not by its timeout.
    control->setReplyTimeoutMs(10000);
    probe.withhold = {"CaptureStateReq"};
    CaptureInfo info;
    VelRes res;
    QElapsedTimer clock;
    clock.start();
    std::future<void> waiting = std::async(std::launch::async, [&] { Run(InfoReq(&info), res); });
    // Gives the request time to be sent, so that the detach meets a wait in progress.
    std::this_thread::sleep_for(100ms);
    control->DetachProbe();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(HasCode(res, KsErr::CcUnitStateReadFailed));
    EXPECT_EQ(control->getKComIntf(), nullptr);
    // The states hear of it on the engine's queue.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->getType(), CcCmdProbeDetached::kType);

    // The next request is refused before anything is sent.
    const int sent = probe.Count("CaptureStateReq");
    VelRes next;
    Run(InfoReq(&info), next);
    EXPECT_TRUE(HasCode(next, KsErr::PciKComInterfaceNotFound));
    // Unchanged from just before the request: it was refused without reaching the probe and
    // without a wait of ten seconds.
    EXPECT_EQ(probe.Count("CaptureStateReq"), sent);
}

TEST_F(CaptureControlTest, AnswersAreMatchedByTheirRequestOrTheirCapture)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    CaptureControl::ContextPtr context = control->FindContext(kCapture);
    probe.state.setState(KComCaptureState::Uploading);
    probe.state.setSampleNr(77);
    CaptureInfo info;
    VelRes res;
    Run(InfoReq(&info), res); // answered on the sending thread, before the wait begins
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    // The hardware's Uploading becomes the client's Transferring, while the sample number passes
    // through unchanged.
    EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Transferring);
    EXPECT_EQ(info.getSampleNr(), 77u);

    // Unasked reports: by the capture's uuid, never by a sequence number nobody waits for.
    const struct
    {
        // 0 marks a message that answers no request; the uuid then decides which capture it
        // belongs to.
        quint32 seqNr;
        quint32 uuid;
        KComCaptureState hwState;
        // Being taken and changing the code are separate: Stopped, Finished and Undefined are
        // accepted for the capture, yet its code stays.
        bool taken;
        // The rows run in order on one context, each building on the one before: Stopped keeps the
        // Transferring of the request above, Triggered replaces it, and the four rows after that
        // leave Triggered in place.
        CaptureStateCode code; // the stopped and the later hardware states leave it
    } reports[] = {{0, kCapture, KComCaptureState::Stopped, true, CaptureStateCode::Transferring},
                   {0, kCapture, KComCaptureState::Triggered, true, CaptureStateCode::Triggered},
                   {0, kCapture, KComCaptureState::Finished, true, CaptureStateCode::Triggered},
                   {0, kCapture, KComCaptureState::Undefined, true, CaptureStateCode::Triggered},
                   {7, kCapture, KComCaptureState::Stored, false, CaptureStateCode::Triggered},
                   {0, kOtherCapture, KComCaptureState::Running, false, CaptureStateCode::Triggered}};
    for (const auto& r : reports) {
        CaptureState state;
        state.setState(r.hwState);
        HwMsgCaptureState msg(state, r.seqNr, r.uuid);
        control->HwMsgHandler(&msg);
        EXPECT_EQ(msg.getHandled(), r.taken) << r.seqNr << " " << static_cast<int>(r.hwState);
        EXPECT_EQ(context->WithLock([&] { return context->getCaptureInfo().getCaptureState(); }), r.code);
    }
    HwMsgCmdAck stray(12345);
    control->HwMsgHandler(&stray);
    EXPECT_FALSE(stray.getHandled());
    // Built without a request or a capture to match, and taken all the same, unlike the stray
    // acknowledgement above.
    HwMsgPciCorrupted corrupted;
    control->HwMsgHandler(&corrupted);
    EXPECT_TRUE(corrupted.getHandled());
}

// A message or command that only carries the id of a class, and is a plain base, is none of
// them: dropped unhandled, without a refusal and without touching the capture, where a cast
// on the id alone would have read it as the class.
TEST_F(CaptureControlTest, WhatOnlyCarriesTheIdOfAClassIsDropped)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    const qint32 msgIds[] = {HwMsgCaptureState::kType,
                             HwMsgCmdAck::kType,
                             HwMsgCmdAckValue::kType,
                             qint32(HwMsgKind::HwMsgDataAndTrigger),
                             qint32(HwMsgKind::HwMsgIbertState),
                             qint32(HwMsgKind::HwMsgEyeScanStarted),
                             qint32(HwMsgKind::HwMsgEyeScanValue),
                             qint32(HwMsgKind::HwMsgGenericMsg)};
    for (const qint32 id : msgIds) {
        SCOPED_TRACE(id);
        // Sequence number 0 and the uuid of a configured capture: by these alone the message would
        // find its context, so the class check is what has to stop it.
        HwMsg plain(id, 0, kCapture);
        control->HwMsgHandler(&plain);
        EXPECT_FALSE(plain.getHandled());
    }
    const quint32 cmdIds[] = {CcCmdCaptureStartStop::kType,
                              CcCmdDownloadStartStop::kType,
                              CcCmdEncodingStartStop::kType,
                              CcCmdCaptureInfoReq::kType,
                              CcCmdDeleteCaptureReq::kType,
                              CcCmdDeleteCapture::kType,
                              CcCmdSetCaptureConfig::kType,
                              CcCmdGetCaptureConfig::kType,
                              CcCmdCaptureFeatures::kType,
                              CcCmdCaptureRanges::kType,
                              HwCmd::kTypeSampleData,
                              quint32(KsCmdKind::KsCmdConfigIbert),
                              quint32(KsCmdKind::KsCmdEyeScanControl)};
    for (const quint32 id : cmdIds) {
        SCOPED_TRACE(id);
        VelRes res;
        Run(new KsCmd(id, 0), res);
        EXPECT_FALSE(handled);
        // Empty and not merely free of errors: a dropped command leaves no entry at all, while a
        // refusal leaves one with its code.
        EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    }
    // Checked after both loops, so an effect of any id on the state or on the configurations sent
    // shows here.
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
    EXPECT_EQ(probe.Count("CaptureConfig"), 1);
}

TEST_F(CaptureControlTest, ContextsMoveToAnotherCaptureControl)
{
    ASSERT_FALSE(Configure(kCapture, kValid).HasError());
    CaptureControl next(kSession, &resources, nullptr, &probe.encoder);
    // The caller holds the old control's lock around TakeContexts and releases it before the new
    // control takes the contexts, so it is not held during AddContexts.
    control->Lock();
    const QList<CaptureControl::ContextPtr> taken = control->TakeContexts();
    control->Unlock();
    next.AddContexts(taken);
    EXPECT_EQ(control->ContextCount(), 0);
    ASSERT_NE(next.FindContext(kCapture), nullptr);
    // A context points back to its control. Without the change of owner it would still refer to
    // the old one, which may be destroyed first.
    EXPECT_EQ(next.FindContext(kCapture)->getOwner(), &next);
}
