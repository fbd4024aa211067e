/*
 * Feeds results and single messages to a StatusMsgSender and reads back what lands in the host TX
 * queue, using Drain. The sender looks up text and severity by code, queues a result's messages
 * ahead of its acknowledgement, and stamps both with the result's uuid and sequence number.
 * Instance(queue) finds or creates the sender for that queue and binds it to the calling thread;
 * Instance() then returns the bound one. Senders live until Release is called for their queue, and
 * one test expects a live count of zero, so a test that leaves one behind makes that one fail.
 */
#include "probesw/core/StatusMsgSender.h"
#include "SentMessages.h"
#include "kcom/KComMessages.h"
#include "probesw/core/HostMboxDrv.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

TEST(StatusMsgSender, GenericMessagesCarryTableSeverityAndText)
{
    SenderScope s;
    // The arguments are uuid, then sequence number: 5 and 77.
    VelResMsg result(5, 77);
    // Plain text has code 0 and goes out as Info, whatever severity is given here.
    result.AddText("plain text", StatusSeverity::Error);
    result.AddMsg(ProbeStatus::CaptureUuidNotFound, "uuid=9", StatusSeverity::Warning);
    // This code has no table row, so both the detail and the Critical severity are replaced by the
    // table's fallback: Error with the fixed text.
    result.AddMsg(0xF0070007, "lost", StatusSeverity::Critical);
    s.sender->SendMsgs(result);
    EXPECT_EQ(result.MsgCount(), 0u) << "sent messages are cleared";
    s.sender->SendMsgs(result); // nothing left to send

    const auto seen = Drain(s.queue);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, StatusSeverity::Info);
    EXPECT_EQ(seen[0].code, 0u);
    EXPECT_EQ(seen[0].text, "plain text");
    EXPECT_EQ(seen[1].type, StatusSeverity::Error);
    EXPECT_EQ(seen[1].code, ProbeStatus::CaptureUuidNotFound);
    EXPECT_EQ(seen[1].text, "<CAPTURE>:: Requested capture UUID not found. (uuid=9)");
    EXPECT_EQ(seen[2].type, StatusSeverity::Error);
    EXPECT_EQ(seen[2].text, "Unknown error code received.");
    for (const auto& m : seen) {
        EXPECT_EQ(m.seqNr, 77u);
        EXPECT_EQ(m.uuid, 5);
    }
}

TEST(StatusMsgSender, MessagesPrecedeTheirAcknowledgement)
{
    SenderScope s;
    VelResMsg critical(3, 10);
    critical.AddMsg(ProbeStatus::PlatformMmrAccessFailed, "", StatusSeverity::Critical);
    // Needs more than 32 bits, so a value cut to 0x23456789 on its way would fail the comparison
    // below.
    const int64_t value = 0x123456789;
    // No success flag is passed: it follows from the result. A critical message makes it false,
    // the empty result below makes it true, and the value is sent either way.
    s.sender->SendCmdAckValue(critical, &value);

    VelResMsg empty(0, 11);
    s.sender->SendCmdAckValue(empty, &value);

    VelResMsg warnings(0, 12);
    warnings.AddMsg(ProbeStatus::LinkBitRateQpllMismatch, "", StatusSeverity::Critical);
    s.sender->SendCmdAck(warnings, true); // the given flag, whatever the severities

    s.sender->SendMsg(ProbeStatus::FreeTextInfo, "free text");

    const auto seen = Drain(s.queue);
    // Two from the critical result, one from the empty one, two from the warning and one from the
    // single SendMsg call.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].kind, "generic");
    EXPECT_EQ(seen[0].type, StatusSeverity::Critical);
    EXPECT_EQ(seen[0].seqNr, 10u);
    EXPECT_EQ(seen[1].kind, "ackValue");
    EXPECT_FALSE(seen[1].success);
    EXPECT_EQ(seen[1].value, value);
    EXPECT_EQ(seen[1].uuid, 3);
    EXPECT_EQ(seen[2].kind, "ackValue");
    EXPECT_TRUE(seen[2].success);
    EXPECT_EQ(seen[2].seqNr, 11u);
    EXPECT_EQ(seen[3].kind, "generic");
    EXPECT_EQ(seen[3].type, StatusSeverity::Warning) << "the table's severity, not the producer's";
    EXPECT_EQ(seen[4].kind, "ack");
    EXPECT_TRUE(seen[4].success);
    EXPECT_EQ(seen[4].seqNr, 12u);
    EXPECT_EQ(seen[5].type, StatusSeverity::Info);
    EXPECT_EQ(seen[5].text, "free text");
    // A message sent outside a command has no sequence number to carry, so it goes out with 0.
    EXPECT_EQ(seen[5].seqNr, 0u);
}

TEST(StatusMsgSender, CommandDecoderFormAndOtherActions)
{
    SenderScope s;
    std::vector<KComResultEntry> entries(2);
    entries[0].text = "info";
    entries[0].severity = StatusSeverity::Critical;
    entries[1].code = ProbeStatus::UnexpectedError;
    // Here the sequence number comes first and the uuid second, the reverse of VelResMsg's
    // constructor. The first entry has text but no code, so it is sent as Info despite its
    // Critical; the second has only a code and gets its text from the table.
    s.sender->SendMsgs(21, 8, entries);
    KComMsg_SystemInfo info;
    info.setSequenceNr(21);
    s.sender->SendAction(info);

    const auto seen = Drain(s.queue);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, StatusSeverity::Info);
    EXPECT_EQ(seen[1].text, "Unexpected error condition encountered.");
    EXPECT_EQ(seen[1].uuid, 8);
    EXPECT_EQ(seen[2].kind, "systemInfo");
    EXPECT_EQ(s.sender->TimerSelfTest().MsgCount(), 0u);
}

TEST(StatusMsgSender, OnePerProbeBoundToTheThreadThatAskedForIt)
{
    HostTxQueue first;
    HostTxQueue second;
    StatusMsgSender* a = StatusMsgSender::Instance(&first);
    EXPECT_EQ(StatusMsgSender::Instance(&first), a);
    EXPECT_EQ(StatusMsgSender::Instance(), a);
    StatusMsgSender* b = StatusMsgSender::Instance(&second);
    EXPECT_NE(a, b);
    EXPECT_EQ(StatusMsgSender::Instance(), b) << "the last probe this thread set up";
    EXPECT_EQ(b->Queue(), &second);

    // Drivers built right after take that probe's delay service.
    HostMboxDrv driver;
    EXPECT_EQ(driver.getDelay(), &b->Delay());

    StatusMsgSender::Release(&second);
    // Release also clears this thread's binding. It does not fall back to the first probe,
    // although that sender still exists; the next line has to ask for it by queue.
    EXPECT_EQ(StatusMsgSender::Instance(), nullptr) << "a released sender is never handed out";
    EXPECT_EQ(StatusMsgSender::Instance(&first), a) << "releasing one probe leaves the other";
    StatusMsgSender::Release(&first);
    EXPECT_EQ(StatusMsgSender::LiveCount(), 0u);
}

TEST(StatusMsgSender, TwoProbesNeverMixTheirMessages)
{
    HostTxQueue queues[2];
    // Both senders exist before the threads start, so the threads only look up and bind the one
    // they need.
    StatusMsgSender::Instance(&queues[0]);
    StatusMsgSender::Instance(&queues[1]);

    auto run = [&](int probe) {
        // A probe-software thread binds its own sender at start and reaches it
        // through Instance() from then on.
        StatusMsgSender::Instance(&queues[probe]);
        // Each round queues one message and its acknowledgement, so 200 rounds leave 400 entries
        // per queue.
        for (int i = 0; i < 200; ++i) {
            VelResMsg r(probe, i + 1);
            r.AddMsg(ProbeStatus::LinkSynchronisedAndEnabled, "probe " + std::to_string(probe),
                     StatusSeverity::Info);
            StatusMsgSender::Instance()->SendCmdAck(r, true);
        }
    };
    std::thread t0(run, 0);
    std::thread t1(run, 1);
    t0.join();
    t1.join();

    for (int probe = 0; probe < 2; ++probe) {
        const auto seen = Drain(queues[probe]);
        ASSERT_EQ(seen.size(), 400u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].uuid, probe);
            // Entries come in pairs that share a sequence number: indexes 0 and 1 carry 1, indexes
            // 398 and 399 carry 200. A message from the other probe would break the pairing as
            // well as the uuid.
            EXPECT_EQ(seen[i].seqNr, i / 2 + 1);
            EXPECT_EQ(seen[i].kind, i % 2 == 0 ? "generic" : "ack");
        }
    }

    // Unplugging probe 0 frees only its sender; probe 1 keeps sending.
    StatusMsgSender::Release(&queues[0]);
    std::thread t2([&] {
        StatusMsgSender* s = StatusMsgSender::Instance(&queues[1]);
        s->SendMsg(ProbeStatus::LinkSynchronisedAndEnabled, "");
    });
    t2.join();
    // Drain emptied this queue above, so the one entry is the message from the new thread.
    EXPECT_EQ(queues[1].size(), 1u);
    EXPECT_TRUE(queues[0].empty());
    StatusMsgSender::Release(&queues[1]);
}
