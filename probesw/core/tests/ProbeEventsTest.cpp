/*
 * Starts the whole probe software on a bench, provokes one event from outside and waits for the
 * message that reports it. The events enter at the simulated probe, at the IP or through the
 * mailbox, and leave as Generic messages that the tests pick out by code. Start-up messages are
 * cleared beforehand, so a match belongs to the event just raised.
 */
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/tests/support/EmbSwBench.h"

#include <gtest/gtest.h>

#include <string>

// What a running probe software reports of its own: hardware events, IP
// events and mailbox messages it cannot take.

namespace {

struct Running
{
    // EXPECT is used because a fatal gtest assertion cannot return from a constructor; a failed
    // start is recorded and the test goes on. Settling must come before clearing, or late start-up
    // messages would land in the test's own list.
    Running()
    {
        EXPECT_TRUE(bench.Start());
        bench.Settle();
        bench.Msgs().Clear();
    }
    EmbSwBench bench;
};

// Kind and code are both compared, so a message of another kind with the same number does not
// match.
bool IsGeneric(const ProbeMsg& m, uint32_t code)
{
    return m.kind == "Generic" && m.code == code;
}

} // namespace

TEST(ProbeEvents, AnUnpluggedCableIsReportedWithTheCagesText)
{
    Running r;
    r.bench.Probe().SetCablePlugged(0, 0, false);
    const std::optional<ProbeMsg> cage =
        r.bench.Msgs().WaitFor([](const ProbeMsg& m) { return IsGeneric(m, ProbeStatus::FreeTextInfo); });
    // WaitFor gives an empty optional when no message matched, so this has to stop the test before
    // cage is dereferenced.
    ASSERT_TRUE(cage.has_value());
    EXPECT_EQ(cage->type, StatusSeverity::Info);
    EXPECT_EQ(cage->text, "<CAGE>:: Status of QSFP cage(0)\n\tCable unplugged.\n");
    EXPECT_EQ(cage->seqNr, 0u);
    // The cage took the event: nothing is masked as unhandled.
    const std::optional<ProbeMsg> report = r.bench.Msgs().WaitFor(
        [](const ProbeMsg& m) { return IsGeneric(m, ProbeStatus::EventHdlrDecoding); });
    ASSERT_TRUE(report.has_value());
    // Proving that a message is absent needs a finished exchange: without settling, a late one
    // could arrive after the loop.
    r.bench.Settle();
    for (const ProbeMsg& m : r.bench.Msgs().All())
        EXPECT_FALSE(IsGeneric(m, ProbeStatus::EventHdlrSourceNotFound)) << m.text;
    EXPECT_EQ(r.bench.Probe().Peek(0x01F3), 0u) << "no unit warning masked";
}

TEST(ProbeEvents, AHostMessageOfAnotherTypeIsReportedOnItsOwn)
{
    Running r;
    // Type 13 appears in the text as 0x000d.
    ASSERT_TRUE(r.bench.SendMailbox(13, {1, 2, 3}));
    // Nothing else is sent: the report cannot wait for another one to carry
    // it, so it left in the cycle that took the message.
    const std::optional<ProbeMsg> report = r.bench.Msgs().WaitFor(
        [](const ProbeMsg& m) { return IsGeneric(m, ProbeStatus::HmboxUnknownMsgType); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->text, "<HMBOX>:: Discard message of unknown type. ((type=0x000d))");
}

TEST(ProbeEvents, AnIpEventIsReportedWithItsSourceAndError)
{
    Running r;
    // The value carries two fields: 0x2AB splits into source 0x2AB >> 8 = 2 and error 0x2AB & 0xFF
    // = 0xAB, as the text shows.
    r.bench.Ip().RaiseEvent(0, 0, 0x2AB);
    const std::optional<ProbeMsg> report = r.bench.Msgs().WaitFor(
        [](const ProbeMsg& m) { return IsGeneric(m, ProbeStatus::IpAccessUnknownErrorSource); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(
        report->text,
        "<IPACCESS>:: Received error message from IP with unknown error source. (src=2, error=0x000000ab)");
    EXPECT_EQ(report->uuid, 0) << "no link holds the channel";
}

TEST(ProbeEvents, AnAccessWarningOfAUnitIsReportedWithItsRegister)
{
    Running r;
    // The address is absolute, but the report names the register within its area: 0x01C7 less unit
    // 0's base 0x0100 is 0xc7. The true makes it a write, hence the write code.
    r.bench.Events().AccessWarning(SimArea::kUnit, 0, true, 0x01C7);
    const std::optional<ProbeMsg> report = r.bench.Msgs().WaitFor(
        [](const ProbeMsg& m) { return IsGeneric(m, ProbeStatus::MmrWriteUnknownAddress); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->text, "<MMR>:: Write to unknown address or read only register. "
                            "(ProbeUnit register address=0xc7)");
}
