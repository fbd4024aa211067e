/*
 * Raises flags in a simulated probe, lets the platform's event handler poll and run once, and
 * checks what comes out: the messages sent, the events queued, and the mask and acknowledge
 * registers. EventRig holds the state the steps share and clears the traffic of its own set-up, so
 * that a case sees just what its flag caused. The order is raise, run, read the messages, read the
 * events. Several tests end with a second RunOnce that must return false, which shows that the
 * first pass acknowledged or masked the flag instead of leaving it up for the next poll.
 */
#include "ProbeRig.h"
#include "platform/probe/SimEventSources.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/Platform.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A platform set up over the simulated probe, its events armed, and the
// platform handler run once on whatever flags are raised.
struct EventRig : ProbeRig
{
    // The ProbeRig base is built first, so regs and drp exist by the time platform takes them.
    explicit EventRig(const SimScenario& s = SimScenario::Default()) : ProbeRig(s), platform(regs, drp)
    {
        // The mailbox is set before Init, so that Init already runs with it in place.
        platform.SetMailbox(&ip, 1);
        EXPECT_EQ(platform.Init(), 0);
        // Called for its side effect: the messages of Init are taken out here and the access log
        // is cleared next, so that later checks on Sent and WritesTo start from nothing.
        Sent();
        probe.ClearLog();
    }
    // The main loop's poll and run; false when no flag was up.
    bool RunOnce()
    {
        // Puts the register window back on the platform area before the poll, so that the result
        // does not depend on the area an earlier access selected.
        regs.SelectArea(RegBlock::kPlatformArea, 0);
        uint16_t errors = 0;
        uint16_t warnings = 0;
        PlatformEventHandler& h = platform.getPlatformEvents();
        // The two words filled by Poll are passed on unchanged to Run. When Poll returns false Run
        // is skipped, so a false result also means that no flag was decoded in this pass.
        if (!h.Poll(errors, warnings))
            return false;
        h.Run(errors, warnings);
        return true;
    }
    // Copies the queued events in index order and then empties the queue, so a second call returns
    // just what was queued in between.
    std::vector<Event> Events()
    {
        std::vector<Event> out;
        EventQueue& q = platform.getPlatformEvents().Queue();
        for (std::size_t i = 0; i < q.Size(); ++i)
            out.push_back(q.At(i));
        q.Clear();
        return out;
    }
    static bool Has(const std::vector<Seen>& seen, uint32_t code, const std::string& detail)
    {
        for (const Seen& s : seen)
            if (s.code == code && s.text.find(detail) != std::string::npos)
                return true;
        return false;
    }

    // Declared before platform, which is handed a pointer to it, so that it is destroyed after
    // platform.
    IpMboxDrvSw ip;
    Platform platform;
    SimEventSources sources{probe};
};

} // namespace

// Runs each row on a rig of its own, because a mask set by one case would hide the same flag in
// the next.
TEST(EventHandlers, PlatformFlagsAreReportedOrMaskedAsUnhandled)
{
    struct Case
    {
        const char* name;
        std::function<void(EventRig&)> raise;
        std::vector<uint32_t> codes; // of the Generic messages, in order
        std::string detail;          // in the last message
        uint16_t errorMask;          // platform 0xF2 afterwards
        std::vector<uint8_t> events; // kinds
    };
    // The rows cover three outcomes. Bit 2 is acknowledged silently; bit 3 is reported and its
    // mask bit set; the others are reported with the mask left at 0. Both MEM2DMA rows queue an
    // event of kind 8, even the one whose cause word is 0. The unmapped write is raised at 0x0ABC
    // but reported as 0x00bc, so the upper byte does not reach the text.
    const std::vector<Case> cases = {
        {"bit 2 is acknowledged without a report",
         [](EventRig& r) { r.probe.RaiseError(0, 0, 0x0004); },
         {},
         "",
         0,
         {}},
        {"bit 3 has no handler",
         [](EventRig& r) { r.probe.RaiseError(0, 0, 0x0008); },
         {ProbeStatus::EventHdlrErrorFlagsUnhandled},
         "(errors=0x0008)",
         0x0008,
         {}},
        {"host mailbox sequence error",
         [](EventRig& r) {
             // The report must show 0x0037 for a register holding 0x0137: the upper byte is not
             // part of the index.
             r.probe.Poke(0x03, 0x0137);
             r.sources.HostMailboxError(0x0001);
         },
         {ProbeStatus::HmboxBadSeqNr},
         "(Last correct index received = 0x0037)",
         0,
         {}},
        {"host mailbox length error",
         [](EventRig& r) { r.sources.HostMailboxError(0x8000); },
         {ProbeStatus::HmboxMsgTooLong},
         "",
         0,
         {}},
        {"MEM2DMA overflow",
         [](EventRig& r) { r.sources.Mem2DmaError(0x0080); },
         {ProbeStatus::Mem2DmaFifoOverflow},
         "",
         0,
         {8}},
        {"MEM2DMA of unknown origin",
         [](EventRig& r) { r.sources.Mem2DmaError(0); },
         {ProbeStatus::Mem2DmaUnknownError},
         "",
         0,
         {8}},
        {"an unmapped write",
         [](EventRig& r) { r.sources.AccessWarning(0, 0, true, 0x0ABC); },
         {ProbeStatus::MmrWriteUnknownAddress},
         "(address=0x00bc)",
         0,
         {}},
    };
    for (const Case& c : cases) {
        EventRig r;
        c.raise(r);
        // A failed ASSERT leaves the whole test function, so the rows after a flag that was not
        // seen do not run. The EXPECT checks below let the loop go on.
        ASSERT_TRUE(r.RunOnce()) << c.name;
        const std::vector<Seen> seen = r.Sent();
        EXPECT_EQ(EventRig::Codes(seen), c.codes) << c.name;
        // The row for bit 2 sends nothing, and back() on an empty vector is undefined.
        if (!seen.empty()) {
            EXPECT_NE(seen.back().text.find(c.detail), std::string::npos)
                << c.name << ": " << seen.back().text;
        }
        // A set bit here means the flag is masked. An acknowledged flag must leave 0, or a later
        // error of the same kind would go unseen.
        EXPECT_EQ(r.probe.Peek(0xF2), c.errorMask) << c.name;
        std::vector<uint8_t> kinds;
        for (const Event& e : r.Events())
            kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.events) << c.name;
        // A flag still up here would be served again at each pass of the main loop and repeat its
        // report without end.
        EXPECT_FALSE(r.RunOnce()) << c.name << ": every flag was acknowledged or masked";
    }
}

// Bit 3 of the memory summary matches neither of the scenario's two units. The handler has nothing
// to serve, so it reports the bit and masks it to stop it from coming back.
TEST(EventHandlers, ASummaryBitWithoutAUnitIsMasked)
{
    EventRig r(SimScenario::TwoUnits());
    r.probe.RaiseSummary(true, 0x0008);
    ASSERT_TRUE(r.RunOnce());
    const std::vector<Seen> seen = r.Sent();
    ASSERT_EQ(EventRig::Codes(seen), std::vector<uint32_t>{ProbeStatus::EventHdlrUnitEventsUnhandled});
    EXPECT_NE(seen[0].text.find("(MemUnit events=0x0008)"), std::string::npos);
    // Looks at the raised bit alone, so other bits of the mask register do not affect the result.
    EXPECT_EQ(r.probe.Peek(0xED) & 0x0008, 0x0008);
    const std::vector<SimProbe::Access> acks = r.probe.WritesTo(0xEC);
    // The acknowledge register is written once even though no unit was served, and the value holds
    // the served units, here 0. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].value, 0u) << "no unit was served";
}

// Covers capture FIFOs, decoders, links and register accesses of unit 0. Each report opens with a
// decoding message that names the unit, followed by the coded messages of the row.
TEST(EventHandlers, UnitFlagsAreDecodedIntoReportsAndEvents)
{
    struct Case
    {
        const char* name;
        std::function<void(EventRig&)> raise;
        // A 0 stands for a follow-up message that carries text but no code, such as the list of
        // detected flags after its heading.
        std::vector<uint32_t> codes; // coded messages after the report's first
        // Runs parallel to codes and is indexed with the same counter without a bounds check, so a
        // new row needs at least as many details as codes.
        std::vector<std::string> details;
        // Only kind, index and unit are compared below.
        std::vector<Event> events;
    };
    // The event kind depends on the flags, not just on the source: decoder word 0x4002 gives kind
    // 3, while 0x0100 gives kind 2. The index names the source, so decoder 3 gives index 3. The
    // last two rows are reported but queue no event.
    const std::vector<Case> cases = {
        {"two capture FIFOs",
         [](EventRig& r) {
             // Raises FIFO 0 and FIFO 2 and leaves out FIFO 1, so the second event must carry
             // index 2. An index that merely counted the failing FIFOs would give 1.
             r.probe.SetCaptureFifoErrors(0, 0, 0x1);
             r.probe.SetCaptureFifoErrors(0, 2, 0x8);
         },
         {ProbeStatus::MemCFifoErrorFlags, 0, ProbeStatus::MemCFifoErrorFlags, 0},
         {"FIFO(0)", "\tHeader FIFO overflow.\n", "FIFO(2)",
          "\tWrite access conflict between header and sample FIFO.\n"},
         {{4, 0, 0, 0}, {4, 2, 0, 0}}},
        {"an RX decoder out of sync",
         [](EventRig& r) { r.sources.DecoderEvent(0, 1, 0x4002); },
         {ProbeStatus::RxChDecoderError, 0},
         {"Decoder(1)",
          "List of events detected in the RX channel decoder:\n\tOverflow detected in RX buffer.\n"
          "\tNOP time out. Channel out of sync. Link resynchronisation required.\n"},
         {{3, 1, 0, 0}}},
        {"an RX decoder event",
         [](EventRig& r) { r.sources.DecoderEvent(0, 3, 0x0100); },
         {ProbeStatus::RxChDecoderError, 0},
         {"Decoder(3)", "\tUpstream message FIFO overflow.\n"},
         {{2, 3, 0, 0}}},
        {"a link alignment time-out",
         [](EventRig& r) { r.sources.LinkTimeout(0, 2); },
         {ProbeStatus::LnkHdlrAlignTimeout, 0},
         {"Timeout in link(2)", "List of channels causing the timeout:\n"},
         {{6, 2, 0, 0}}},
        {"a read of an unknown unit register",
         [](EventRig& r) { r.sources.AccessWarning(1, 0, false, 0x01C7); },
         {ProbeStatus::MmrReadUnknownAddress},
         {"ProbeUnit register address=0xc7"},
         {}},
        {"an unknown unit flag",
         [](EventRig& r) { r.probe.RaiseError(1, 0, 0x0010); },
         {ProbeStatus::EventHdlrSourceNotFound},
         {"errors=0x0010"},
         {}},
    };
    for (const Case& c : cases) {
        EventRig r;
        c.raise(r);
        ASSERT_TRUE(r.RunOnce()) << c.name;
        const std::vector<Seen> seen = r.Sent();
        // The extra one is the opening decoding message. The exact count makes a surplus message
        // fail and keeps seen[i + 1] within bounds.
        ASSERT_EQ(seen.size(), c.codes.size() + 1) << c.name;
        EXPECT_EQ(seen[0].code, ProbeStatus::EventHdlrDecoding) << c.name;
        EXPECT_NE(seen[0].text.find("probe-unit=0"), std::string::npos) << c.name;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const Seen& s = seen[i + 1];
            EXPECT_EQ(s.code, c.codes[i]) << c.name << " #" << i;
            EXPECT_EQ(s.uuid, 0) << c.name << ": a unit without links";
            EXPECT_NE(s.text.find(c.details[i]), std::string::npos) << c.name << " #" << i << ": " << s.text;
        }
        const std::vector<Event> events = r.Events();
        // Asserted before the loop, which indexes both lists with one counter.
        ASSERT_EQ(events.size(), c.events.size()) << c.name;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.events[i].kind) << c.name;
            EXPECT_EQ(events[i].index, c.events[i].index) << c.name;
            EXPECT_EQ(events[i].unit, c.events[i].unit) << c.name;
        }
        EXPECT_FALSE(r.RunOnce()) << c.name;
    }
}

// A cage warning comes with no cage event bit set. The cage message is sent ahead of the decoding
// message that otherwise opens a unit's report, and the report then ends with the warning as a
// source not found.
TEST(EventHandlers, ACageWarningWithoutACageIsReportedAtOnceAndMasked)
{
    EventRig r;
    r.probe.RaiseWarning(1, 0, 0x0004);
    ASSERT_TRUE(r.RunOnce());
    const std::vector<Seen> seen = r.Sent();
    ASSERT_EQ(EventRig::Codes(seen),
              (std::vector<uint32_t>{ProbeStatus::EventHdlrCageWarningWithoutEvent,
                                     ProbeStatus::EventHdlrDecoding, ProbeStatus::EventHdlrSourceNotFound}));
    EXPECT_NE(seen[0].text.find("(Cage events=0x0000)"), std::string::npos);
    EXPECT_NE(seen[2].text.find("(warnings=0x0004)"), std::string::npos);
    EXPECT_EQ(r.probe.Peek(0x01F3) & 0x0004, 0x0004) << "unit warning bit 2 masked";
}

// Two sources of one memory unit are raised together and served in a single pass: one opening
// message covers both, and the write buffer word 0x0042 yields two messages of its own.
TEST(EventHandlers, MemoryFlagsAreDecodedIntoReportsAndEvents)
{
    EventRig r;
    // The failing address needs more than 32 bits, so the text must read 0x0000000300012345. An
    // address cut to 32 bits would lose the leading 3.
    r.sources.AxiError(0, 0x0006, 0x3'0001'2345ull, true, false);
    r.sources.WriteBufferError(0, 0x0042);
    ASSERT_TRUE(r.RunOnce());
    const std::vector<Seen> seen = r.Sent();
    ASSERT_EQ(EventRig::Codes(seen),
              (std::vector<uint32_t>{ProbeStatus::EventHdlrDecoding, ProbeStatus::MemCtlAxiReadFailed,
                                     ProbeStatus::MemWCtlHwError, ProbeStatus::MemWCtlHwError}));
    EXPECT_NE(seen[0].text.find("memory unit(0)"), std::string::npos);
    EXPECT_NE(seen[1].text.find("<AXI_STATUS>::\tRead response error. (RESP=0x00000002)\n"
                                "\tFailing address = 0x0000000300012345\n"),
              std::string::npos)
        << seen[1].text;
    EXPECT_NE(seen[3].text.find("Error detected in memory WRITE buffer: \n\tData full   : 0)\n"),
              std::string::npos)
        << seen[3].text;
    const std::vector<Event> events = r.Events();
    // Two errors were raised but one event is expected, so events do not follow the messages one
    // for one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 7);
    EXPECT_FALSE(r.RunOnce());
}

// With failing register reads the flag words are not known, so Poll must answer as if no flag were
// up. An acknowledge written now would clear a flag that nobody has decoded.
TEST(EventHandlers, FlagsThatCannotBeReadAreNeitherDecodedNorAcknowledged)
{
    EventRig r;
    r.probe.RaiseError(0, 0, 0x0008);
    SimProbe::Faults faults;
    faults.readsFail = true;
    r.probe.SetFaults(faults);
    EXPECT_FALSE(r.RunOnce());
    EXPECT_TRUE(r.Sent().empty());
    EXPECT_TRUE(r.probe.WritesTo(0xF0).empty());
    // A default Faults restores the reads. The flag raised at the start must then be found without
    // being raised again.
    r.probe.SetFaults(SimProbe::Faults());
    EXPECT_TRUE(r.RunOnce()) << "the flag is still there";
}
