/*
 * Runs IBERT and eye scans on a link through the server's commands and checks what comes back.
 * SendIbert and SendEyeScan build one command with a config for each channel and return its
 * sequence number; State asks for the IBERT counters, and Values flattens the eye-scan messages
 * into points in order of arrival. IBERT needs a link that is created but still in diagnostic
 * mode, while the eye scans here run on an enabled one. A scan reports by itself after the start,
 * so the tests wait for its messages, and a finished scan keeps its lane until it is stopped.
 */
#include "platform/probe/SimEyeScan.h"
#include "probesw/links/ChannelEyeScan.h"
#include "probesw/links/tests/LinkBench.h"

#include <gtest/gtest.h>

#include <map>

// IBERT and eye scans over a link, end to end.

namespace {

std::vector<uint32_t> Codes(const std::vector<ProbeMsg>& msgs)
{
    return ProbeMsgLog::Codes(msgs);
}

uint32_t SendIbert(LinkBench& b, int32_t linkId, const std::vector<int32_t>& chIds, bool start, bool update,
                   int32_t injectOn = -1)
{
    return b.bench.Send<KComCmd_IbertCmd>([&](IbertCmd& p) {
        p.setUuid(linkId);
        p.setStart(start);
        p.SetUpdate(update);
        for (int32_t chId : chIds) {
            auto config = std::make_unique<IbertConfig>();
            config->setChId(chId);
            config->setPrbsType(4);
            config->setTxDiffCtrl(800);
            // The default injectOn of -1 matches no channel of a link, so no error is injected
            // unless a test asks for it.
            config->setTxInjectError(chId == injectOn);
            p.AddConfig(std::move(config));
        }
    });
}

IbertState State(LinkBench& b, int32_t linkId, std::vector<uint32_t>* codes = nullptr)
{
    const auto answer =
        b.bench.Answer(b.bench.Send<KComCmd_IbertStateReq>([&](IbertStateReq& p) { p.setUuid(linkId); }));
    if (codes)
        *codes = Codes(answer);
    for (const ProbeMsg& m : answer)
        if (m.kind == "IbertState")
            return m.ibertState;
    // An answer without an IbertState gives an empty one with no channel statistics; the codes are
    // what tells the caller why.
    return IbertState();
}

uint32_t SendEyeScan(LinkBench& b, int32_t linkId, const std::vector<int32_t>& chIds, bool start,
                     int32_t scanType = 0)
{
    return b.bench.Send<KComCmd_EyeScanReq>([&](EyeScanReq& p) {
        p.setUuid(linkId);
        p.setStart(start);
        p.SetStop(!start);
        for (int32_t chId : chIds) {
            auto config = std::make_unique<EyeScanConfig>();
            config->setChId(chId);
            config->setScanType(scanType);
            p.AddConfig(std::move(config));
        }
    });
}

struct Point
{
    int32_t chId, x, y;
    int64_t value;
    bool last;
};

// The values of the link's EyeScanValue messages, and the message sizes.
std::vector<Point> Values(const std::vector<ProbeMsg>& msgs, int32_t uuid,
                          std::vector<std::size_t>* sizes = nullptr)
{
    std::vector<Point> points;
    for (const ProbeMsg& m : msgs) {
        if (m.kind != "EyeScanValue" || m.uuid != uuid)
            continue;
        const auto& values = m.eyeScanValue.getValues();
        // One size for each message, an empty one included, so the sizes show how the points were
        // packed and add up to the number of points.
        if (sizes)
            sizes->push_back(values.Size());
        for (std::size_t i = 0; i < values.Size(); ++i) {
            const EyeScanPoint& p = values.At(i);
            points.push_back({p.getChId(), p.getXPos(), p.getYPos(), p.getValue(), p.getLast()});
        }
    }
    return points;
}

} // namespace

TEST(IbertRoad, StatisticsOfEveryChannelGrowAndCountInjectedErrors)
{
    LinkBench b;
    b.bench.Answer(b.AllocateUnit({7}));
    ASSERT_TRUE(LinkBench::Acked(b.bench.Answer(b.Create(7))));
    // A new link is in diagnostic mode: IBERT runs on its group's channels.
    const auto started = b.bench.Answer(SendIbert(b, 7, {0, 1, 2, 3}, true, false));
    EXPECT_EQ(Codes(started), (std::vector<uint32_t>{0})) << LinkBench::Texts(started);
    EXPECT_TRUE(LinkBench::HasText(started, "Link(7):: IBERT started."));
    // The start and stop texts count as critical, so their acknowledgement
    // says false (the server replies success whatever it says).
    EXPECT_FALSE(LinkBench::Acked(started));

    const IbertState first = State(b, 7);
    EXPECT_EQ(first.getUuid(), 7);
    ASSERT_EQ(first.NrOfChannelStats(), 4u);
    // Asked twice because the counters run on: the bits must have grown between the two answers
    // while the errors stay at 0.
    const IbertState second = State(b, 7);
    ASSERT_EQ(second.NrOfChannelStats(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const IbertChannelStats& s = second.ChannelStatsAt(i);
        EXPECT_EQ(s.getChId(), static_cast<int32_t>(i));
        EXPECT_TRUE(s.getLocked());
        EXPECT_GT(s.getBits(), first.ChannelStatsAt(i).getBits());
        EXPECT_EQ(s.getErrors(), 0);
    }

    // An update without start changes channel 1 alone and leaves the others running, which is why
    // four statistics still come back and channel 0 counts no errors. It sends no text, so unlike
    // the start it is acknowledged with success.
    const auto update = b.bench.Answer(SendIbert(b, 7, {1}, false, true, 1));
    EXPECT_TRUE(LinkBench::Acked(update));
    EXPECT_TRUE(Codes(update).empty());
    const IbertState injected = State(b, 7);
    ASSERT_EQ(injected.NrOfChannelStats(), 4u);
    EXPECT_GT(injected.ChannelStatsAt(1).getErrors(), 0);
    EXPECT_EQ(injected.ChannelStatsAt(0).getErrors(), 0);

    // A channel index beyond the group: the others are still configured.
    const auto beyond = b.bench.Answer(SendIbert(b, 7, {0, 4, -1}, true, false));
    // Channels 4 and -1 lie on either side of the group's 0 to 3 and are refused one by one; the
    // closing code 0 is the start for channel 0.
    EXPECT_EQ(Codes(beyond), (std::vector<uint32_t>{0xF0180004, 0xF0180004, 0}));
    EXPECT_TRUE(LinkBench::HasText(beyond, "ChannelIndex=4"));
    EXPECT_FALSE(LinkBench::Acked(beyond));

    // Built by hand because SendIbert never sets the stop flag.
    const auto stopped = b.bench.Answer(b.bench.Send<KComCmd_IbertCmd>([](IbertCmd& p) {
        p.setUuid(7);
        p.setStop(true);
    }));
    EXPECT_TRUE(LinkBench::HasText(stopped, "Link(7):: IBERT stopped."));
    // After the stop the four statistics are still delivered, but no longer locked.
    const IbertState off = State(b, 7);
    ASSERT_EQ(off.NrOfChannelStats(), 4u);
    EXPECT_FALSE(off.ChannelStatsAt(0).getLocked());
}

TEST(IbertRoad, Refusals)
{
    LinkBench b;
    // Enable takes the link out of diagnostic mode, so a start that works on a new link is refused
    // here with 0xF0180001.
    ASSERT_TRUE(b.Enable(7));
    const auto normal = b.bench.Answer(SendIbert(b, 7, {0}, true, false));
    EXPECT_EQ(Codes(normal), (std::vector<uint32_t>{0xF0180001}));
    EXPECT_TRUE(LinkBench::HasText(normal, "LinkId=7"));
    EXPECT_FALSE(LinkBench::Acked(normal));
    const auto unknown = b.bench.Answer(SendIbert(b, 8, {0}, true, false));
    EXPECT_EQ(Codes(unknown), (std::vector<uint32_t>{0xF0180000}));

    std::vector<uint32_t> codes;
    const IbertState none = State(b, 8, &codes);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xF0180000}));
    EXPECT_EQ(none.NrOfChannelStats(), 0u);
}

TEST(EyeScanRoad, AFastScanOfOneLaneReportsTheWholeEyeColumnByColumn)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    b.bench.Msgs().Clear();
    const uint32_t start = SendEyeScan(b, 7, {2}, true);
    // The scan is complete when the final point of some message carries the last flag; waiting for
    // the first value message would catch just a part of the 279 points.
    ASSERT_TRUE(b.bench.Msgs().WaitUntil([](const std::vector<ProbeMsg>& msgs) {
        for (const ProbeMsg& m : msgs)
            if (m.kind == "EyeScanValue" && m.eyeScanValue.getValues().Size() > 0 &&
                m.eyeScanValue.getValues().At(m.eyeScanValue.getValues().Size() - 1).getLast())
                return true;
        return false;
    })) << LinkBench::Texts(b.bench.Msgs().All());
    const auto msgs = b.bench.Msgs().All();
    EXPECT_TRUE(b.bench.Msgs().WithSeqNr(start).empty()); // the start reports itself
    const auto startedMsg =
        std::find_if(msgs.begin(), msgs.end(), [](const ProbeMsg& m) { return m.kind == "EyeScanStarted"; });
    ASSERT_NE(startedMsg, msgs.end());
    EXPECT_EQ(startedMsg->uuid, 7);
    ASSERT_EQ(startedMsg->eyeScanStarted.getConfigs().Size(), 1u);
    EXPECT_EQ(startedMsg->eyeScanStarted.getConfigs().At(0).getChId(), 2);
    EXPECT_EQ(startedMsg->eyeScanStarted.getConfigs().At(0).getXSteps(), 9);
    EXPECT_EQ(startedMsg->eyeScanStarted.getConfigs().At(0).getYSteps(), 31);
    EXPECT_TRUE(LinkBench::HasText(msgs, "Eyescan started for link(7)"));

    std::vector<std::size_t> sizes;
    const std::vector<Point> points = Values(msgs, 7, &sizes);
    ASSERT_EQ(points.size(), 9u * 31u);
    // A message takes at most eight points and does not mix columns: 31 = 8 + 8 + 8 + 7, so four
    // messages for each of nine columns, 36 in all.
    std::vector<std::size_t> column{8, 8, 8, 7};
    std::vector<std::size_t> expectedSizes;
    for (int c = 0; c < 9; ++c)
        expectedSizes.insert(expectedSizes.end(), column.begin(), column.end());
    EXPECT_EQ(sizes, expectedSizes);

    // Columns 0, -8, 8, ... as xPos 4, 3, 5, ...; each from y = -120 (yPos
    // 30) up to y = 120 (yPos 0); both DFE passes summed.
    const SimEyeScan eye;
    const std::vector<int> xs{0, -8, 8, -16, 16, -24, 24, -32, 32};
    for (std::size_t c = 0; c < xs.size(); ++c) {
        for (int r = 0; r < 31; ++r) {
            const Point& p = points[c * 31 + r];
            EXPECT_EQ(p.chId, 2);
            // Eight units make one step around the centre column 4: -8 gives 3, -32 gives 0 and 32
            // gives 8.
            EXPECT_EQ(p.x, 4 + xs[c] / 8);
            EXPECT_EQ(p.y, 30 - r);
            const int y = -120 + 8 * r;
            EXPECT_EQ(p.value,
                      static_cast<int64_t>(2 * ChannelEyeScan::Value(eye.ErrorsAt(xs[c], y), 0xFFFF, 0, 64)))
                << "x " << xs[c] << " y " << y;
            EXPECT_EQ(p.last, c == 8 && r == 30);
        }
    }
    // Row 15 of the first column, x = 0: y = -120 + 8 * 15 = 0.
    EXPECT_EQ(points[15].value, 0); // the centre

    // The finished scan stays until it is stopped: a second start is refused,
    // and still told.
    b.bench.Msgs().Clear();
    const auto again = b.bench.Answer(SendEyeScan(b, 7, {2}, true));
    EXPECT_EQ(Codes(again), (std::vector<uint32_t>{0xF0190005}));
    EXPECT_TRUE(LinkBench::HasText(again, "Channel=2"));
    EXPECT_TRUE(LinkBench::HasText(b.bench.Msgs().All(), "Eyescan started for link(7)"));

    const auto stop = b.bench.Answer(SendEyeScan(b, 7, {2}, false));
    EXPECT_TRUE(LinkBench::Acked(stop));
    const auto after = b.bench.Msgs().All();
    EXPECT_TRUE(Values(after, 7).empty()); // finished: nothing more to report
    EXPECT_TRUE(LinkBench::HasText(after, "Eyescan completed for channel(2) in link(7)"));
    EXPECT_TRUE(LinkBench::HasText(after, "All eyescans stopped in link(7)"));
}

TEST(EyeScanRoad, AStopInTheMiddleOfAColumnReportsOnePointLast)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    // Each lane's centre check and five points of its first column end;
    // the sixth point is measured until the stop.
    b.Knob([](SimXcvr& x) { x.EyeScan().Settings().ending = 6; });
    b.bench.Msgs().Clear();
    SendEyeScan(b, 7, {0, 1}, true);
    ASSERT_TRUE(b.bench.Msgs().WaitFor("EyeScanStarted").has_value());
    // Six measurements end, the centre check and five points, and the seventh keeps running: a
    // count of 7 shows that lane 1 is held inside its first column. A stop sent sooner would meet
    // another state.
    auto held = [&] {
        uint32_t measured = 0;
        b.Knob([&](SimXcvr& x) { measured = x.EyeScan().Measurements(0, 0, 1); });
        return measured == 7;
    };
    // Bounded, so that a scan that never gets there fails the assertion below instead of hanging
    // the test.
    for (int i = 0; i < 1000 && !held(); ++i)
        b.bench.Settle();
    ASSERT_TRUE(held());
    const auto stop = b.bench.Answer(SendEyeScan(b, 7, {1, 3}, false));
    // Lane 3 has no scan; lane 1 stops with one value.
    EXPECT_EQ(Codes(stop), (std::vector<uint32_t>{0xF0190004}));
    EXPECT_FALSE(LinkBench::Acked(stop));
    const auto msgs = b.bench.Msgs().All();
    const std::vector<Point> points = Values(msgs, 7);
    // Five points were measured, fewer than the eight that fill a message, so nothing had been
    // sent before the stop; it reports the column's first record alone, marked last.
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].chId, 1);
    EXPECT_EQ(points[0].x, 4); // the column's first record
    EXPECT_EQ(points[0].y, 30);
    EXPECT_TRUE(points[0].last);
    EXPECT_TRUE(LinkBench::HasText(msgs, "Eyescan completed for channel(1) in link(7)"));
    EXPECT_FALSE(LinkBench::HasText(msgs, "All eyescans stopped")); // lane 0 still runs

    b.bench.Msgs().Clear();
    b.bench.Answer(SendEyeScan(b, 7, {0}, false));
    EXPECT_TRUE(LinkBench::HasText(b.bench.Msgs().All(), "All eyescans stopped in link(7)"));
    // The holder went with its last scan: another stop finds none.
    const auto none = b.bench.Answer(SendEyeScan(b, 7, {0}, false));
    EXPECT_EQ(Codes(none), (std::vector<uint32_t>{0xF0190002}));
}

TEST(EyeScanRoad, BadRequests)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    // Not a channel of the link, and no such link.
    const auto unknown = b.bench.Answer(SendEyeScan(b, 7, {9, -1}, true));
    EXPECT_EQ(Codes(unknown), (std::vector<uint32_t>{0xF0190003, 0xF0190003}));
    EXPECT_TRUE(LinkBench::HasText(unknown, "Channel=9"));
    EXPECT_EQ(Codes(b.bench.Answer(SendEyeScan(b, 8, {0}, true))), (std::vector<uint32_t>{0xF0190001}));

    // A measurement that never ends: the start gives up after its bounded
    // wait, and the lane is free again.
    b.Knob([](SimXcvr& x) { x.EyeScan().Settings().donePolls = 0; });
    const auto stuck = b.bench.Answer(SendEyeScan(b, 7, {0}, true));
    EXPECT_TRUE(LinkBench::HasText(stuck, "Channel(0): no eye-scan measurement finished"))
        << LinkBench::Texts(stuck);

    // Without samples every point is reported at the defined worst value.
    b.Knob([](SimXcvr& x) {
        x.EyeScan().Settings().donePolls = 1;
        x.EyeScan().Settings().samples = 0;
    });
    b.bench.Msgs().Clear();
    // An answer without codes also shows that the stuck scan released the lane; a scan still held
    // there would bring 0xF0190005.
    EXPECT_TRUE(Codes(b.bench.Answer(SendEyeScan(b, 7, {0}, true))).empty());
    ASSERT_TRUE(b.bench.Msgs().WaitFor("EyeScanValue").has_value());
    const std::vector<Point> points = Values(b.bench.Msgs().All(), 7);
    ASSERT_FALSE(points.empty());
    // Each pass contributes 2^48. The cast comes before the shift because a 32-bit int cannot be
    // shifted by 48.
    EXPECT_EQ(points[0].value, int64_t(2) << 48); // both passes
}

TEST(EyeScanRoad, DeletingTheLinkEndsItsScans)
{
    LinkBench b;
    ASSERT_TRUE(b.Enable(7));
    // Forty polls for each measurement slow the scan down, so that it is still running when the
    // deletion arrives.
    b.Knob([](SimXcvr& x) { x.EyeScan().Settings().donePolls = 40; });
    SendEyeScan(b, 7, {0}, true);
    ASSERT_TRUE(b.bench.Msgs().WaitFor("EyeScanStarted").has_value());
    EXPECT_TRUE(LinkBench::HasText(b.bench.Answer(b.Delete(7)), "Link(7) deleted."));
    const auto none = b.bench.Answer(SendEyeScan(b, 7, {0}, false));
    // The code is that of a link without scans, not the 0xF0190001 that a start on an unknown link
    // gets.
    EXPECT_EQ(Codes(none), (std::vector<uint32_t>{0xF0190002}));
    uint16_t control = 0;
    b.Knob([&](SimXcvr& x) { control = x.DrpValue(0, 0, 1, 0x003C); });
    // The mask covers bits 10 to 15 and bit 8; bit 9 is left out, so its value does not matter.
    EXPECT_EQ(control & 0xFD00, 0); // measurement stopped, eye-scan logic off
}
