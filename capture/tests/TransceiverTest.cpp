/*
 * Runs the IBERT and eye-scan commands of the transceivers against a capture control whose probe
 * is scripted: it records each command and answers it on the sending thread. Settings for the
 * answers are put into the probe before a command runs, and afterwards the tests look at what the
 * probe received, the error codes, the log and the contexts left. Eye-scan values take another
 * way: the control sorts them by channel into the hand-off registered for it, and the message path
 * waits there until the consumer has taken the batch and released it. Several tests show that this
 * wait ends when the consumer, its receiver or the probe goes away.
 */
#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "capture/tests/CaptureTestSupport.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "kcom/KComCommands.h"

#include <QElapsedTimer>

#include <future>
#include <thread>

using namespace cctest;
using namespace std::chrono_literals;

namespace {

// Lock is always set; only bits and errors matter to the rate worked out from them.
std::unique_ptr<IbertChannelStats> Stats(int32_t chId, int64_t bits, int64_t errors)
{
    auto stats = std::make_unique<IbertChannelStats>();
    stats->setChId(chId);
    stats->setLocked(true);
    stats->setBits(bits);
    stats->setErrors(errors);
    return stats;
}

// A point marked last ends the scan of its channel: the batch that carries it arrives as done.
std::unique_ptr<EyeScanPoint> Point(int32_t chId, int32_t x, int64_t value, bool last = false)
{
    auto point = std::make_unique<EyeScanPoint>();
    point->setChId(chId);
    point->setXPos(x);
    point->setYPos(1);
    point->setValue(value);
    point->setLast(last);
    return point;
}

} // namespace

// Adds to the shared fixture what the eye-scan tests start with, a registered stream.
class TransceiverTest : public CaptureFixture
{
protected:
    // A value stream for the channel of the link, registered as EyeScanValue does it.
    std::shared_ptr<KsEyeScanHandOff> RegisterStream(quint32 chId)
    {
        auto handOff = std::make_shared<KsEyeScanHandOff>();
        auto* value = new KsCmdEyeScanValue();
        value->setLinkUuid(kLink);
        value->setChannelIndex(chId);
        value->setHandOff(handOff);
        VelRes res;
        Run(value, res);
        EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
        return handOff;
    }
};

// The settings name channel 3 before channel 1, so a command sorted by channel would be noticed.
TEST_F(TransceiverTest, IbertCommandsKeepTheRequestsOrderAndLeaveNoContext)
{
    auto* config = new KsCmdConfigIbert();
    config->setLinkUuid(kLink);
    KsIbertSetting three;
    three.chId = 3;
    three.prbsType = 4;
    KsIbertSetting one;
    one.chId = 1;
    one.txInjectError = true;
    config->setSetting(0, three);
    config->setSetting(1, one);
    VelRes res;
    Run(config, res);
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    // A copy, since the probe overwrites lastIbert with the next command.
    const ::IbertCmd sent = probe.lastIbert;
    ASSERT_EQ(sent.getConfigs().Size(), 2u);
    EXPECT_EQ(sent.getConfigs().At(0).getChId(), 3);
    EXPECT_EQ(sent.getConfigs().At(0).getPrbsType(), 4);
    EXPECT_EQ(sent.getConfigs().At(1).getChId(), 1);
    EXPECT_TRUE(sent.getConfigs().At(1).getTxInjectError());
    EXPECT_TRUE(sent.getUpdate());
    EXPECT_EQ(sent.getUuid(), int32_t(kLink));
    EXPECT_EQ(control->ContextCount(), 0);

    auto* restart = new KsCmdControlIbert();
    restart->setLinkUuid(kLink);
    // Of the three flags only the last is set, and it must reach the probe as a reset without an
    // update. The channels get DFE switched on although the request does not speak of it.
    restart->setControl(KsIbertControl{{2, 0}, false, false, true});
    Run(restart, res);
    EXPECT_TRUE(probe.lastIbert.getReset());
    EXPECT_FALSE(probe.lastIbert.getUpdate());
    ASSERT_EQ(probe.lastIbert.getConfigs().Size(), 2u);
    EXPECT_TRUE(probe.lastIbert.getConfigs().At(0).getDfeEnable());
    EXPECT_TRUE(probe.lastIbert.getConfigs().At(1).getDfeEnable());

    probe.ibertState.setUuid(int32_t(kLink));
    probe.ibertState.AddChannelStats(Stats(0, 0, 0));
    probe.ibertState.AddChannelStats(Stats(5, 999, 0));
    probe.ibertState.AddChannelStats(Stats(6, 1999, 9));
    QList<CcIbertChannelState> states;
    auto* state = new KsCmdIbertState();
    state->setLinkUuid(kLink);
    state->setStatesOut(&states);
    Run(state, res);
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    ASSERT_EQ(states.size(), 3);
    // The rate is (errors + 1) / (bits + 1), which avoids a division by zero and never claims a
    // rate of 0: no bits give 1 / 1 = 1.0, 999 bits without errors 1 / 1000, and 1999 bits with 9
    // errors 10 / 2000 = 0.005.
    EXPECT_DOUBLE_EQ(states.at(0).bitErrorRate, 1.0);
    EXPECT_DOUBLE_EQ(states.at(1).bitErrorRate, 0.001);
    EXPECT_DOUBLE_EQ(states.at(2).bitErrorRate, 0.005);
    EXPECT_EQ(states.at(2).channelIndex, 6u);
    EXPECT_TRUE(states.at(2).locked);
    EXPECT_EQ(control->ContextCount(), 0);
}

TEST_F(TransceiverTest, IbertWithoutACaptureUnitOrBesideACaptureIsRefused)
{
    auto* lonely = new KsCmdIbertState();
    lonely->setLinkUuid(99);
    VelRes res;
    Run(lonely, res);
    EXPECT_TRUE(HasCode(res, KsErr::ResCaptureUnitUuidNotFoundForLink));
    // The refusal comes before anything is sent.
    EXPECT_EQ(probe.Count("IbertStateReq"), 0);

    // A capture context on the link keeps it.
    auto* config = new CcCmdSetCaptureConfig();
    config->setLinkUuid(kLink);
    config->setCaptureUuid(kCapture);
    config->setData(Document(""));
    VelRes configured;
    Run(config, configured);
    ASSERT_FALSE(configured.HasError()) << configured.ToString().toStdString();
    auto* ibert = new KsCmdConfigIbert();
    ibert->setLinkUuid(kLink);
    VelRes refused;
    Run(ibert, refused);
    EXPECT_TRUE(HasCode(refused, KsErr::ResContextExistsOnIbertCfg));
    EXPECT_TRUE(log.contains("A context already exists while sending an IBERT configuration command."));
    EXPECT_EQ(probe.Count("IbertCmd"), 0);
    // The refused command must not touch the context that was in its way.
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");

    // Unanswered: the send failure, without the probe's lock held.
    control->RemoveContext(kCapture);
    // The withheld answer makes the command wait out the whole reply time-out, so it is cut short
    // here. The context had to go first, or the command would be refused before it is sent.
    control->setReplyTimeoutMs(100);
    probe.withhold = {"IbertCmd"};
    auto* control2 = new KsCmdControlIbert();
    control2->setLinkUuid(kLink);
    VelRes timedOut;
    Run(control2, timedOut);
    EXPECT_TRUE(Texts(timedOut).contains("Failed to send IBERT control command for link UUID 40"));
    EXPECT_EQ(control->ContextCount(), 0);
}

// The probe software refuses a transceiver command with a status tagged with the command's
// sequence number; an error or critical one is the command's failure, whatever answer follows
// (an acknowledgement, or none for an eye-scan start), and still goes on to the log.
TEST_F(TransceiverTest, AProbeRefusalOfATransceiverCommandIsItsFailure)
{
    // The cases hold functions that make a command rather than the command itself, because each
    // run uses one up.
    const auto ibertConfig = [] {
        auto* cmd = new KsCmdConfigIbert();
        cmd->setSetting(0, KsIbertSetting{});
        return static_cast<KsCmd*>(cmd);
    };
    const auto ibertStart = [] {
        auto* cmd = new KsCmdControlIbert();
        cmd->setControl(KsIbertControl{{0}, true, false, false});
        return static_cast<KsCmd*>(cmd);
    };
    const auto eyeScan = [](bool start) {
        return [start] {
            auto* cmd = new KsCmdEyeScanControl();
            cmd->addSetting(KsEyeScanSetting{2, 0});
            cmd->setStart(start);
            cmd->setStop(!start);
            return static_cast<KsCmd*>(cmd);
        };
    };
    const std::string modeOff = "<IBERT>:: Diagnostic mode not enbaled. IBERT command ignored. LinkId=40";
    // The probe's handler marks every status of this table as critical in its result, whatever its
    // severity here; the severity given is that of the message sent. For an eye-scan start this
    // means that no started message follows, and the status alone has to end the wait.
    struct Case
    {
        const char* what;
        std::function<KsCmd*()> make;
        const char* op;
        KComResultEntry status; // severity: the status message's
        bool fails;
    };
    const Case cases[] = {
        {"config, link not in IBERT mode",
         ibertConfig,
         "IbertCmd",
         {0xF0180001, modeOff, StatusSeverity::Error},
         true},
        {"start, link not in IBERT mode",
         ibertStart,
         "IbertCmd",
         {0xF0180001, modeOff, StatusSeverity::Error},
         true},
        {"start accepted",
         ibertStart,
         "IbertCmd",
         {0, "Link(40):: IBERT started.", StatusSeverity::Info},
         false},
        {"config with a warning",
         ibertConfig,
         "IbertCmd",
         {0xF0180003, "a warning", StatusSeverity::Warning},
         false},
        {"config, critical failure",
         ibertConfig,
         "IbertCmd",
         {0xF0180005, "critical", StatusSeverity::Critical},
         true},
        {"eye-scan start, unknown link",
         eyeScan(true),
         "EyeScanReq",
         {0xF0190001, "<EYESCAN>:: Link index not found. Unable to create eye scan.", StatusSeverity::Error},
         true},
        {"eye-scan stop, no scan",
         eyeScan(false),
         "EyeScanReq",
         {0xF0190002, "<EYESCAN>:: No eye scan found for the provided link ID.", StatusSeverity::Error},
         true},
    };

    int unhandledStatuses = 0;
    // Stands in for the fixture's route and passes each message on to the control first. Only then
    // does the handled flag tell what the control made of it; the probe deletes the message after
    // this function returns.
    probe.AttachRoute([&](HwMsg* msg) {
        control->HwMsgHandler(msg);
        if (msg->getType() == HwMsgGenericMsg::kType && !msg->getHandled())
            ++unhandledStatuses;
    });
    // Long enough that a wait the refusal did not end shows as the send failure.
    control->setReplyTimeoutMs(2000);
    control->RemoveContext(kCapture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole table, so no status of the previous case is left.
        probe.statuses = {{c.op, c.status}};
        unhandledStatuses = 0;
        KsCmd* cmd = c.make();
        // The makers return the common base type, so the link is set on the concrete command.
        if (auto* ibert = dynamic_cast<KsCmdConfigIbert*>(cmd))
            ibert->setLinkUuid(kLink);
        else if (auto* ibertControl = dynamic_cast<KsCmdControlIbert*>(cmd))
            ibertControl->setLinkUuid(kLink);
        else
            cast<KsCmdEyeScanControl>(cmd)->setLinkUuid(kLink);
        VelRes res;
        Run(cmd, res);
        EXPECT_EQ(res.HasError(), c.fails) << Texts(res).toStdString();
        EXPECT_FALSE(Texts(res).contains("Failed to send")) << Texts(res).toStdString();
        EXPECT_EQ(HasCode(res, c.status.code), c.fails);
        if (c.fails) {
            // Exactly one entry: the probe's own text, without a general failure to send added to
            // it.
            ASSERT_EQ(res.Count(), 1) << Texts(res).toStdString();
            EXPECT_EQ(res.At(0)->getText().toStdString(), c.status.text);
            EXPECT_EQ(res.At(0)->getSeverity(), c.status.severity == StatusSeverity::Critical
                                                    ? int(VelResEntry::Critical)
                                                    : int(VelResEntry::Error));
        }
        // The status stays unhandled even when it has become the command's failure, which is what
        // lets it go on to the log. A warning or information does so too.
        EXPECT_EQ(unhandledStatuses, 1);
        // A context left on the link would get the next IBERT command refused for another reason
        // than the one under test.
        control->RemoveContext(kCapture);
    }

    // A refusal belongs to its command only: the next one, accepted, succeeds.
    probe.statuses.clear();
    auto* config = new KsCmdConfigIbert();
    config->setLinkUuid(kLink);
    VelRes res;
    Run(config, res);
    EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
}

TEST_F(TransceiverTest, EyeScanStreamsStartedValuesAndDone)
{
    auto started = std::make_unique<EyeScanStartedConfig>();
    started->setChId(2);
    started->setXSteps(64);
    started->setYSteps(32);
    // The answer has to be in place before the start runs, because the probe sends it while
    // handling that command.
    probe.eyeScanStarted.setUuid(int32_t(kLink));
    probe.eyeScanStarted.AddConfig(std::move(started));

    // The stream registers first, as EyeScanValue does before the client starts the scan.
    auto handOff = RegisterStream(2);
    EXPECT_EQ(StateOf(kCapture), "CcEyeScan");
    VelRes res;

    QList<KsEyeScanGeometry> geometry;
    auto* start = new KsCmdEyeScanControl();
    start->setLinkUuid(kLink);
    start->addSetting(KsEyeScanSetting{2, 1});
    start->setStart(true);
    start->setGeometryOut(&geometry);
    Run(start, res);
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    // Channel, x steps and y steps come from the probe's answer, not from the request, which knows
    // only channel and scan type.
    EXPECT_EQ(geometry, (QList<KsEyeScanGeometry>{{2, 64, 32}}));
    EXPECT_EQ(probe.lastEyeScan.getConfigs().At(0).getScanType(), 1);

    // The consumer writes each batch; the producer returns once it has.
    std::vector<KsEyeScanValue> written;
    // Needs a thread of its own: probe.Send below returns only when the batch has been taken and
    // released, or the time-out is over. The batch is copied before Release, as the producer goes
    // on from there. A Take without result ends the loop, so a lost message fails the count below
    // instead of hanging the join.
    std::thread stream([&] {
        for (;;) {
            std::unique_ptr<KsEyeScanValue> batch = handOff->Take(2s);
            if (!batch)
                break;
            written.push_back(*batch);
            handOff->Release();
            if (written.back().done)
                break;
        }
    });
    EyeScanValue first;
    first.setUuid(int32_t(kLink));
    first.AddValue(Point(2, 0, int64_t(1) << 47));
    first.AddValue(Point(7, 0, 5)); // nobody streams channel 7
    first.AddValue(Point(2, 1, int64_t(1) << 48));
    KComMsg_EyeScanValue msg1;
    msg1.Payload() = first;
    probe.Send(msg1);
    EyeScanValue last;
    last.setUuid(int32_t(kLink));
    last.AddValue(Point(2, 2, 0, true));
    KComMsg_EyeScanValue msg2;
    msg2.Payload() = last;
    // Travels the full way through encoder, decoder and routing, on this thread.
    probe.Send(msg2);
    stream.join();
    ASSERT_EQ(written.size(), 2u);
    // Three points were sent, but the one of channel 7 has no stream and is left out without
    // disturbing the others.
    ASSERT_EQ(written[0].points.size(), 2);
    // Values are scaled by 2^48: 2^47 becomes 0.5 and 2^48 becomes 1.0.
    EXPECT_DOUBLE_EQ(written[0].points.at(0).value, 0.5);
    EXPECT_DOUBLE_EQ(written[0].points.at(1).value, 1.0);
    EXPECT_FALSE(written[0].done);
    EXPECT_TRUE(written[1].done);
    EXPECT_TRUE(handOff->IsFinished());

    // The stop of a scan whose streams have ended takes the context away.
    auto* stop = new KsCmdEyeScanControl();
    stop->setLinkUuid(kLink);
    stop->setStop(true);
    Run(stop, res);
    EXPECT_EQ(control->ContextCount(), 0);
}

TEST_F(TransceiverTest, AStreamThatStopsTakingNeverHoldsTheMessagePath)
{
    // Bounds how long the message path may wait for a consumer. The limits below are set around
    // it: 1500 leaves ample room for one wait, while 100 is less than a single one.
    control->setReplyTimeoutMs(200);
    auto handOff = RegisterStream(2);
    VelRes res;

    // Hands the message straight to the control, without the probe, so the time measured is that
    // of the message path alone. A batch that is dropped still counts as handled.
    auto deliver = [&](bool lastOne) {
        EyeScanValue values;
        values.setUuid(int32_t(kLink));
        values.AddValue(Point(2, 0, 1, lastOne));
        HwMsgEyeScanValue msg(values);
        QElapsedTimer clock;
        clock.start();
        control->HwMsgHandler(&msg);
        EXPECT_TRUE(msg.getHandled());
        return clock.elapsed();
    };
    // Nobody takes: the batch is dropped after the reply time-out, with a warning.
    EXPECT_LT(deliver(false), 1500);
    EXPECT_TRUE(log.join("\n").contains("took no values of channel 2"));
    // The client cancelled: every later batch returns at once, and the receiver goes.
    handOff->Close();
    EXPECT_LT(deliver(false), 100);
    EXPECT_TRUE(handOff->IsFinished());
    EXPECT_LT(deliver(true), 100);
    // The context outlives its streams; only the router is gone once its last receiver has left.
    // It is read under the context's lock.
    CaptureControl::ContextPtr context = control->FindContextByLink(kLink);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->WithLock([&] { return context->getEyeScanValueRouter(); }), nullptr);
}

TEST_F(TransceiverTest, AStreamWaitingForValuesEndsWhenTheProbeGoes)
{
    std::vector<std::unique_ptr<KsCmd>> posted;
    // Collects what the control posts instead of running it, so the test decides when the detach
    // command does its work.
    onPosted = [&](std::unique_ptr<KsCmd> cmd) { posted.push_back(std::move(cmd)); };
    auto handOff = RegisterStream(2);
    ASSERT_TRUE(handOff->IsRegistered());

    control->DetachProbe();
    ASSERT_EQ(posted.size(), 1u);
    VelRes detached;
    // The stream ends through this posted command, so it is run before the hand-off is looked at;
    // release() gives it up to Run like the other commands.
    Run(posted.front().release(), detached);
    // The stream's loop ends on it: nothing on offer, and nothing will be.
    EXPECT_TRUE(handOff->IsFinished());
    EXPECT_EQ(handOff->Take(10ms), nullptr);
}

// A value stream that no value can reach any more ends at once, as a finished scan ends it:
// its channel given to a newer stream, or its router gone with the scan's context.
TEST_F(TransceiverTest, AStreamEndsWhenItsReceiverIsReplacedOrItsRouterGoes)
{
    enum class Way
    {
        NewStreamOfTheChannel,
        NewConfigurationOfTheCaptureUnit,
        CaptureControlGone
    };
    const struct
    {
        const char* what;
        Way way;
    } rows[] = {
        {"a new stream of the channel", Way::NewStreamOfTheChannel},
        {"a new configuration of the capture unit", Way::NewConfigurationOfTheCaptureUnit},
        {"capture control gone", Way::CaptureControlGone},
    };
    // Each row starts on a rebuilt fixture, since the last way destroys the control and the others
    // leave contexts behind.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rebuild();
        auto handOff = RegisterStream(2);
        ASSERT_TRUE(handOff->IsRegistered());
        ASSERT_FALSE(handOff->IsFinished());
        std::shared_ptr<KsEyeScanHandOff> newer;
        switch (row.way) {
        case Way::NewStreamOfTheChannel:
            newer = RegisterStream(2);
            break;
        case Way::NewConfigurationOfTheCaptureUnit:
            ASSERT_FALSE(
                Configure(kCapture,
                          Document("<CaptureUnitConfig><CaptureControlSettings><Data transferMode=\"1\" "
                                   "nrOfCaptures=\"1\" samplesPerCapture=\"256\"/>"
                                   "<TriggerAndQualification triggerPosition=\"16\"/>"
                                   "</CaptureControlSettings></CaptureUnitConfig>"))
                    .HasError());
            EXPECT_EQ(StateOf(kCapture), "CcConfigured");
            break;
        case Way::CaptureControlGone:
            // The probe's route holds a plain pointer to the control, so it is cleared before the
            // control goes.
            probe.Attach(nullptr);
            control.reset();
            break;
        }
        // The stream's loop ends on it: nothing on offer, and nothing will be.
        EXPECT_TRUE(handOff->IsFinished());
        EXPECT_EQ(handOff->Take(10ms), nullptr);
        // Only the first way makes a second stream. The end of the old one must not end it or take
        // its place in the router, so one last value is sent through to prove that it still
        // receives.
        if (newer) {
            EXPECT_FALSE(newer->IsFinished());
            EyeScanValue values;
            values.setUuid(int32_t(kLink));
            values.AddValue(Point(2, 0, 1, true));
            // The consumer must be running before the handler is called, which waits for the
            // Release.
            std::thread stream([&] {
                std::unique_ptr<KsEyeScanValue> batch = newer->Take(5s);
                EXPECT_NE(batch, nullptr);
                newer->Release();
            });
            HwMsgEyeScanValue msg(values);
            control->HwMsgHandler(&msg);
            stream.join();
            EXPECT_TRUE(newer->IsFinished());
        }
    }
}
