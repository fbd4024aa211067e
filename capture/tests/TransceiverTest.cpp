#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "capture/tests/CaptureTestSupport.h"
#include "hwlink/HwMsgEyeScanValue.h"
#include "kcom/KComCommands.h"
#include "server/KsErrorCodes.h"

#include <QElapsedTimer>

#include <future>
#include <thread>

using namespace cctest;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<IbertChannelStats> Stats(int32_t chId, int64_t bits, int64_t errors)
{
    auto stats = std::make_unique<IbertChannelStats>();
    stats->setChId(chId);
    stats->setLocked(true);
    stats->setBits(bits);
    stats->setErrors(errors);
    return stats;
}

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
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");

    // Unanswered: the send failure, without the probe's lock held.
    control->RemoveContext(kCapture);
    control->setReplyTimeoutMs(100);
    probe.withhold = {"IbertCmd"};
    auto* control2 = new KsCmdControlIbert();
    control2->setLinkUuid(kLink);
    VelRes timedOut;
    Run(control2, timedOut);
    EXPECT_TRUE(Texts(timedOut).contains("Failed to send IBERT control command for link UUID 40"));
    EXPECT_EQ(control->ContextCount(), 0);
}

TEST_F(TransceiverTest, EyeScanStreamsStartedValuesAndDone)
{
    auto started = std::make_unique<EyeScanStartedConfig>();
    started->setChId(2);
    started->setXSteps(64);
    started->setYSteps(32);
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
    EXPECT_EQ(geometry, (QList<KsEyeScanGeometry>{{2, 64, 32}}));
    EXPECT_EQ(probe.lastEyeScan.getConfigs().At(0).getScanType(), 1);

    // The consumer writes each batch; the producer returns once it has.
    std::vector<KsEyeScanValue> written;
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
    probe.Send(msg2);
    stream.join();
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(written[0].points.size(), 2);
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
    control->setReplyTimeoutMs(200);
    auto handOff = RegisterStream(2);
    VelRes res;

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
    CaptureControl::ContextPtr context = control->FindContextByLink(kLink);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->WithLock([&] { return context->getEyeScanValueRouter(); }), nullptr);
}

TEST_F(TransceiverTest, AStreamWaitingForValuesEndsWhenTheProbeGoes)
{
    std::vector<std::unique_ptr<KsCmd>> posted;
    QObject::connect(control.get(), &CaptureControl::QueueCmdReq,
                     [&](KsCmd* cmd) { posted.emplace_back(cmd); });
    auto handOff = RegisterStream(2);
    ASSERT_TRUE(handOff->IsRegistered());

    control->DetachProbe();
    ASSERT_EQ(posted.size(), 1u);
    VelRes detached;
    Run(posted.front().release(), detached);
    // The stream's loop ends on it: nothing on offer, and nothing will be.
    EXPECT_TRUE(handOff->IsFinished());
    EXPECT_EQ(handOff->Take(10ms), nullptr);
}
