/*
 * Drives captures into their failure paths on a simulated probe and checks the status code, the
 * state the capture ends in and, where a capture must be stopped, the stop bit the IP received.
 * The CaptureBench constructor already enables the link, so a test starts by checking that this
 * worked. Configured then brings a capture to Idle, Run starts it, and the failure comes from a
 * bad command, from faults set in the simulated IP, or from a raised event. Codes can come in the
 * answer to a command or unasked, and the tests search the place where the failure shows up.
 */
#include "platform/probe/SimEventSources.h"
#include "probesw/links/CaptureUnit.h"
#include "probesw/links/tests/CaptureBench.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using capturecfg::Equation;

namespace {

constexpr int32_t kId = CaptureBench::kCapture;

// The equation wants 0x25 on probe bits 0 to 7, a value the simulated counter reaches by itself,
// so a START is enough to make this capture trigger.
CaptureUnitConfig Triggering()
{
    CaptureUnitConfig c = capturecfg::Default(kId, CaptureBench::kLinkId);
    c.getDataGroupSettings().getTriggerSettings().getTriggerEquation().getAndEquation().AddSignalEquation(
        Equation(0, 1, "00100101"));
    return c;
}

// The walking one never lights all four of its bits.
CaptureUnitConfig NeverTriggering()
{
    CaptureUnitConfig c = capturecfg::Default(kId, CaptureBench::kLinkId);
    // Offset 8 with four letters covers probe bits 8 to 11, and all of them must be 1 in the same
    // sample.
    c.getDataGroupSettings().getTriggerSettings().getTriggerEquation().getAndEquation().AddSignalEquation(
        Equation(8, 1, "1111"));
    return c;
}

// An acknowledge alone does not make a capture ready to start: it must also answer Idle, and the
// memory writer's slot 0, which configuration 1 uses, must have taken its settings. The && chain
// ends at the first step that fails, so a refused configuration does not wait out the time-outs of
// the later steps.
bool Configured(CaptureBench& cb, const CaptureUnitConfig& config)
{
    return LinkBench::Acked(cb.Bench().Answer(cb.Configure(config))) &&
           cb.UntilState(config.getUuid(), KComCaptureState::Idle) &&
           cb.Until([&] { return cb.Probe().MemWriterSlot(0, 0).commits != 0; });
}

// The default probe's link on its one quad, or a link on the second quad of the two-unit
// probe, whose lanes' channel codes (4 and 5) are not their group positions.
std::unique_ptr<CaptureBench> BenchOnQuad(bool secondQuad)
{
    // Channel code 4 carries the register accesses here, so code that takes a channel code for a
    // group position can pass on the first quad and still go wrong on this one.
    return secondQuad ? std::make_unique<CaptureBench>(SimScenario::TwoUnits(), 2, 4)
                      : std::make_unique<CaptureBench>();
}

// A capture of kId that never triggers, running (capturing, armed).
void StartNeverTriggering(CaptureBench& cb)
{
    // A failed ASSERT only returns from this helper, not from the test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(cb.enabled);
    ASSERT_TRUE(Configured(cb, NeverTriggering()));
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(1, {kId}))));
    ASSERT_TRUE(cb.UntilState(kId, KComCaptureState::Running));
}

std::vector<uint32_t> LinkCodes(CaptureBench& cb)
{
    return cb.links.LinkCodes(CaptureBench::kLinkId);
}

} // namespace

TEST(CaptureFailureTest, ConfigurationsThatMakeNoCaptureUnit)
{
    {
        LinkBench lb; // a link that never leaves diagnostic mode is not enabled
        lb.bench.Answer(lb.AllocateUnit({CaptureBench::kLinkId}));
        lb.bench.Answer(lb.Create(CaptureBench::kLinkId));
        const auto down = lb.bench.Answer(lb.bench.Send<KComCmd_CaptureConfig>(
            [](CaptureUnitConfig& p) { p = capturecfg::Default(kId, CaptureBench::kLinkId); }));
        // The link was created, so the code differs from the 0xF0110001 that an unknown link gets
        // in the table below.
        EXPECT_EQ(ProbeMsgLog::Codes(down), std::vector<uint32_t>{0xF0110003});
        EXPECT_FALSE(LinkBench::Acked(down));
    }

    CaptureBench cb;
    ASSERT_TRUE(cb.enabled);
    // One refused configuration: change edits the default one, clockBits is the clock status the
    // simulated IP shows, and codes is the complete list expected, so an additional code fails the
    // case too.
    struct Case
    {
        const char* what;
        std::function<void(CaptureUnitConfig&)> change;
        uint8_t clockBits;
        std::vector<uint32_t> codes;
    };
    const std::vector<Case> cases = {
        {"unknown link", [](CaptureUnitConfig& c) { c.setLinkId(99); }, 0, {0xF0110001}},
        {"clock not toggling", [](CaptureUnitConfig&) {}, 1, {0xF0110002}},
        {"clock too fast", [](CaptureUnitConfig&) {}, 2, {0xF0110012}},
        {"ip type 2", [](CaptureUnitConfig& c) { c.setIpType(static_cast<IpType>(2)); }, 0, {0xF0110013}},
        {"unknown FIFO configuration", [](CaptureUnitConfig& c) { c.setUuid(9); }, 0, {0xF0100004}},
    };
    // Looked up only after the link is enabled, because Lane finds the lane whose IP has already
    // been asked something.
    const uint8_t lane = cb.Lane();
    for (const Case& k : cases) {
        // Set for every case, 0 included, so that a bad clock does not carry over: the cases run
        // with 0, 1, 2, 0 and 0.
        cb.Probe().WithTargetIp([&](SimTargetIp& ip) { ip.SetClockStatus(0, lane, 0, k.clockBits); });
        CaptureUnitConfig c = capturecfg::Default(kId, CaptureBench::kLinkId);
        k.change(c);
        const auto answer = cb.Bench().Answer(cb.Configure(c));
        EXPECT_EQ(CaptureBench::Codes(answer), k.codes) << k.what;
        EXPECT_FALSE(LinkBench::Acked(answer)) << k.what;
        // Asks with the uuid the case really sent, which is 9 in the last one and not kId.
        EXPECT_EQ(CaptureBench::Codes(cb.Bench().Answer(cb.StateReq(c.getUuid()))),
                  std::vector<uint32_t>{0xF0110006})
            << k.what << ": no unit was made";
    }
    // The configuration below needs a good clock, whichever case ends the table.
    cb.Probe().WithTargetIp([&](SimTargetIp& ip) { ip.SetClockStatus(0, lane, 0, 0); });

    ASSERT_TRUE(Configured(cb, Triggering()));
    // The unit of kId exists from here on, so the same uuid is refused a second time.
    const auto duplicate = cb.Bench().Answer(cb.Configure(Triggering()));
    EXPECT_EQ(CaptureBench::Codes(duplicate), std::vector<uint32_t>{0xF0110005});

    // Three runs that cannot be carried out, each with a code of its own: no uuid at all, uuid 7
    // that no unit has, and action 9 on a unit that does exist.
    const auto noUuids = cb.Bench().Answer(cb.Run(1, {}, true));
    EXPECT_EQ(CaptureBench::Codes(noUuids), std::vector<uint32_t>{0xF0110007});
    const auto unknown = cb.Bench().Answer(cb.Run(1, {7}));
    EXPECT_EQ(CaptureBench::Codes(unknown), std::vector<uint32_t>{0xF0110006});
    const auto badAction = cb.Bench().Answer(cb.Run(9, {kId}));
    EXPECT_EQ(CaptureBench::Codes(badAction), std::vector<uint32_t>{0xF0110008});
}

TEST(CaptureFailureTest, RunAndStorageFailures)
{
    // The first START is accepted in every case. What goes wrong afterwards comes from the
    // simulated faults or from act, which returns the answers it received so that their codes can
    // be searched as well.
    struct Case
    {
        const char* what;
        CaptureUnitConfig config;
        SimCaptureFaults faults;
        std::function<std::vector<ProbeMsg>(CaptureBench&)> act; // after a START
        uint32_t code;
        KComCaptureState finalState;
    };
    SimCaptureFaults none;
    SimCaptureFaults overflow;
    overflow.overflow = true;
    SimCaptureFaults neverDone;
    neverDone.storageNeverDone = true;
    // With a delta of -1 the stored amount no longer equals the captured one. The case still
    // expects Stored: the difference is reported but does not stop the capture.
    SimCaptureFaults oneShort;
    oneShort.storedDelta = -1;
    auto nothing = [](CaptureBench&) { return std::vector<ProbeMsg>{}; };
    // The first case sends START twice; the second is answered with 0xF0110009 and the capture
    // ends Stopped. The overflow case uses the equation that never matches, so no trigger can end
    // the capture before the fault does.
    const std::vector<Case> cases = {
        {"START in the wrong state", Triggering(), none,
         [](CaptureBench& cb) { return cb.Bench().Answer(cb.Run(1, {kId})); }, 0xF0110009,
         KComCaptureState::Stopped},
        {"overflow", NeverTriggering(), overflow, nothing, 0xF011000C, KComCaptureState::Stopped},
        {"memory write never done", Triggering(), neverDone, nothing, 0xF011000F, KComCaptureState::Stopped},
        {"stored differs from captured", Triggering(), oneShort, nothing, 0xF0100007,
         KComCaptureState::Stored},
        {"upload with nothing stored", NeverTriggering(), none,
         [](CaptureBench& cb) {
             // Running is awaited before action 3 and Stopped before action 4, so the upload
             // request meets a capture that ended without a trigger and has nothing in memory.
             EXPECT_TRUE(cb.UntilState(kId, KComCaptureState::Running));
             cb.Bench().Answer(cb.Run(3, {kId}));
             EXPECT_TRUE(cb.UntilState(kId, KComCaptureState::Stopped));
             return cb.Bench().Answer(cb.Run(4, {kId}));
         },
         0xF011000D, KComCaptureState::Finished},
    };
    for (const Case& k : cases) {
        // A new bench for each case keeps the faults, messages and capture state of one case out
        // of the next.
        CaptureBench cb;
        ASSERT_TRUE(cb.enabled);
        // The faults go in before the configuration and the START, so they hold from the capture's
        // first step.
        cb.CaptureFaults(k.faults);
        ASSERT_TRUE(Configured(cb, k.config)) << k.what;
        ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(1, {kId})))) << k.what;
        std::vector<ProbeMsg> answer = k.act(cb);
        EXPECT_TRUE(cb.UntilState(kId, k.finalState))
            << k.what << ": " << static_cast<int32_t>(cb.State(kId)->getState());
        // The code may come with an answer or unasked, depending on the case, so both lists are
        // joined. Has accepts further codes beside the expected one.
        std::vector<uint32_t> codes = CaptureBench::Codes(answer);
        const std::vector<uint32_t> unasked = LinkCodes(cb);
        codes.insert(codes.end(), unasked.begin(), unasked.end());
        EXPECT_TRUE(CaptureBench::Has(codes, k.code))
            << k.what << ": " << LinkBench::Texts(cb.Bench().Msgs().All());
        // A request that finds nothing to upload still ends with a size answer, and the size is 0.
        if (k.code == 0xF011000D) {
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(answer.back().kind, "CmdAckValue");
            EXPECT_EQ(answer.back().value, 0);
        }
    }
}

TEST(CaptureFailureTest, AnIpOverflowEventStopsTheCapture)
{
    for (const bool secondQuad : {false, true}) {
        SCOPED_TRACE(secondQuad ? "a link on the second quad" : "a link on the first quad");
        std::unique_ptr<CaptureBench> bench = BenchOnQuad(secondQuad);
        CaptureBench& cb = *bench;
        ASSERT_NO_FATAL_FAILURE(StartNeverTriggering(cb));
        const uint8_t lane = cb.Lane();
        // Source 1 (a capture unit), overflow bit 3, capture unit 0 in bits 4-7.
        cb.Probe().WithTargetIp([&](SimTargetIp& ip) { ip.RaiseEvent(0, lane, 0x0108); });
        ASSERT_TRUE(cb.WaitReported(kId, KComCaptureState::Stopped));
        EXPECT_TRUE(CaptureBench::Has(ProbeMsgLog::Codes(cb.Bench().Msgs().All()), 0xF00B000F));
        EXPECT_EQ(cb.State(kId)->getState(), KComCaptureState::Stopped);
        // The stop bit shows that the IP itself was told to stop, and not only that the reported
        // state changed.
        EXPECT_EQ(cb.Ip().units[0].written & CaptureUnit::kStopBit, CaptureUnit::kStopBit);
    }
}

TEST(CaptureFailureTest, AnRxDecoderEventOnALaneOfTheLinkStopsTheCapture)
{
    // The decoder event takes the same arguments on both quads: its 1 is the lane's place in the
    // link, not a channel code.
    for (const bool secondQuad : {false, true}) {
        SCOPED_TRACE(secondQuad ? "a link on the second quad" : "a link on the first quad");
        std::unique_ptr<CaptureBench> bench = BenchOnQuad(secondQuad);
        CaptureBench& cb = *bench;
        ASSERT_NO_FATAL_FAILURE(StartNeverTriggering(cb));
        // The decoder of the link's second lane: an upstream FIFO overflow, which does not
        // restart the link.
        SimEventSources(cb.Probe()).DecoderEvent(0, 1, 0x0100);
        ASSERT_TRUE(cb.WaitReported(kId, KComCaptureState::Stopped));
        EXPECT_EQ(cb.Ip().units[0].written & CaptureUnit::kStopBit, CaptureUnit::kStopBit);
    }
}

TEST(CaptureFailureTest, DeletingARunningCaptureStopsItFirst)
{
    CaptureBench cb;
    ASSERT_TRUE(cb.enabled);
    const auto unknown = cb.Bench().Answer(cb.Delete(7));
    EXPECT_EQ(CaptureBench::Codes(unknown), std::vector<uint32_t>{0xF0110006});
    EXPECT_TRUE(LinkBench::HasText(unknown, "Capture erase failed for UUID=7"));

    ASSERT_TRUE(Configured(cb, NeverTriggering()));
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(1, {kId}))));
    ASSERT_TRUE(cb.UntilState(kId, KComCaptureState::Running));
    // The memory write must still be open here, or finding it done after the deletion would prove
    // nothing.
    EXPECT_FALSE(cb.Probe().MemWriterSlot(0, 0).done);
    // Forgets the writes made so far, so an abort bit found below can only come from the deletion.
    cb.Probe().ClearLog();
    const auto deleted = cb.Bench().Answer(cb.Delete(kId));
    EXPECT_TRUE(LinkBench::Acked(deleted));
    EXPECT_TRUE(cb.links.WaitText("Link(5)::Capture-Unit(0): Capture(1) deleted."));
    // The IP stopped (its unit completed, nothing more to store) and the
    // memory write was aborted: the slot's storage is over.
    EXPECT_EQ(cb.Ip().units[0].written & CaptureUnit::kStopBit, CaptureUnit::kStopBit);
    EXPECT_FALSE(cb.Ip().units[0].engine.Running());
    bool aborted = false;
    // A write counts as an abort only if bit 0x400 is in both value and mask; a write that clears
    // the bit, or has it outside its mask, does not.
    for (const SimProbe::Access& a : cb.Probe().WritesIn(SimProbe::kUnit, 0, 0x40, 0x40))
        aborted = aborted || (a.value & a.mask & 0x400);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(cb.Probe().MemWriterSlot(0, 0).done);
    EXPECT_EQ(CaptureBench::Codes(cb.Bench().Answer(cb.StateReq(kId))), std::vector<uint32_t>{0xF0110006});

    // The slot serves the next capture of that configuration.
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Configure(Triggering()))));
    ASSERT_TRUE(LinkBench::Acked(cb.Bench().Answer(cb.Run(1, {kId}))));
    // WaitReported searches the whole message log, but the deleted capture never triggered, so a
    // Stored state can only belong to the new one.
    EXPECT_TRUE(cb.WaitReported(kId, KComCaptureState::Stored));
}
