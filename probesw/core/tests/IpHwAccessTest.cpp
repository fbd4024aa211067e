/*
 * Runs register accesses against a simulated IP link and checks the requests sent, the values
 * returned and the errors reported. An access goes through IpHwAccess to the mailbox, whose send
 * callback hands the packed words to the simulator; replies come back through the simulator's sink
 * into the mailbox, where the access polls for them. Messages that are not the awaited reply end
 * up in the rig's receive list. The last tests put RegAccessQueue on top, mixing probe and IP
 * accesses and decoding the answers it queues for the host. Scripted answers have to be set before
 * the access that uses them runs.
 */
#include "probesw/core/IpHwAccess.h"
#include "ProbeRig.h"
#include "platform/probe/SimIpMailbox.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/IpRegAccess.h"
#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegAccessQueue.h"
#include "probesw/core/tests/support/ProbeMsgLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// The IP register path of one probe: the in-process IP mailbox wired to the
// simulated far side, as the link wires it.
struct IpRig
{
    // Both callbacks keep a pointer to this rig, so it must stay where it was constructed and not
    // be copied or moved.
    IpRig()
    {
        mbox.SetSendCallback(
            [](void* context, const IpMboxMsg& msg) {
                auto* self = static_cast<IpRig*>(context);
                std::vector<uint32_t> words{self->mbox.EncodeHeader(msg, msg.PayloadSize())};
                // Packed apart from the header because PackWords replaces the contents of its
                // output vector; packing into words directly would lose the header.
                std::vector<uint32_t> payload;
                MboxDrv::PackWords(msg.Payload().data(), msg.PayloadSize(), payload);
                words.insert(words.end(), payload.begin(), payload.end());
                self->ip.Receive(words.data(), words.size());
                // Zero tells the mailbox that the send worked; a negative result would make Send
                // report TransferFailed.
                return 0;
            },
            this);
        ip.SetSink([this](const SimIpMailbox::Words& p) { mbox.Deliver(p.data(), p.size()); });
        access.SetRxList(&rx);
    }
    // The sink refers to mbox through this. Clearing it in the destructor body detaches the
    // simulator before any member is destroyed.
    ~IpRig() { ip.SetSink(nullptr); }

    // Type 0 reads, 1 writes and 2 reads, modifies and writes back; mode 1 increments the address
    // and mode 0 stays on it. Link 2 and selector 1 appear in the requests as index and sub-index,
    // so the tests look at simulator registers (2, 1, address).
    static IpRegAccess Access(int32_t type, uint32_t address, int32_t mode,
                              std::vector<RegAccess::Entry> entries)
    {
        IpRegAccess a;
        a.setType(type);
        a.setAddress(address);
        a.setMode(mode);
        a.SetLinkId(2);
        a.SetSelector(1);
        a.setLinkUuid(77);
        for (const RegAccess::Entry& e : entries)
            a.AddEntry(e.value, e.mask);
        return a;
    }
    // A read carries no values of its own; Resize creates the entries that the replied bytes are
    // stored in, and their number is the count requested.
    static IpRegAccess Read(uint32_t address, int32_t mode, uint32_t count)
    {
        IpRegAccess a = Access(0, address, mode, {});
        a.Resize(count);
        return a;
    }

    SenderScope scope; // the delay service of the drivers
    // The access is built on mbox, so mbox has to be declared before it.
    IpMboxDrvSw mbox;
    SimIpMailbox ip;
    IpRxList rx;
    IpHwAccess access{mbox};
};

} // namespace

TEST(IpHwAccess, AReadSendsOneRequestAndTakesTheRepliedBytes)
{
    for (int32_t mode : {1, 0}) {
        // Registers 5, 6 and 7 hold 0x10, 0x11 and 0x12. Incrementing mode returns all three,
        // while fixed mode reads register 5 three times and returns 0x10 each time.
        IpRig rig;
        for (uint8_t i = 0; i < 3; ++i)
            rig.ip.SetRegister(2, 1, static_cast<uint8_t>(5 + i), static_cast<uint8_t>(0x10 + i));
        IpRegAccess read = IpRig::Read(0x05, mode, 3);
        EXPECT_EQ(rig.access.Run(read).MsgCount(), 0u);
        const std::vector<SimIpMailbox::Request> sent = rig.ip.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].index, 2);
        EXPECT_EQ(sent[0].subIndex, 1);
        EXPECT_TRUE(sent[0].read);
        EXPECT_EQ(sent[0].incrementing, mode == 1);
        EXPECT_EQ(sent[0].count, 3);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(read.GetValue(i), mode == 1 ? 0x10 + i : 0x10u) << i;
            EXPECT_EQ(read.GetMask(i), 0xFFFFFFFFu);
        }
    }
}

TEST(IpHwAccess, RequestBytesOnTheWire)
{
    // Byte 0: address, bit 6 read, bit 7 incrementing; byte 1: count - 1;
    // then a write's values.
    IpRig rig;
    std::vector<uint32_t> words;
    // Replaces the rig's wiring, so nothing reaches the simulator and no reply comes. The callback
    // returns -1 to fail the send, and the results of Run are ignored since only the captured
    // bytes matter.
    rig.mbox.SetSendCallback(
        [](void* context, const IpMboxMsg& msg) {
            auto* w = static_cast<std::vector<uint32_t>*>(context);
            w->clear();
            MboxDrv::PackWords(msg.Payload().data(), msg.PayloadSize(), *w);
            return -1;
        },
        &words);
    IpRegAccess read = IpRig::Read(0x05, 1, 3);
    rig.access.Run(read);
    // Low byte first: 0xC5 is 0x80 incrementing + 0x40 read + address 5, and 0x02 is the count 3
    // less one. Without the increment bit the first byte becomes 0x45.
    EXPECT_EQ(words, std::vector<uint32_t>{0x02C5});
    IpRegAccess fixed = IpRig::Read(0x05, 0, 3);
    rig.access.Run(fixed);
    EXPECT_EQ(words, std::vector<uint32_t>{0x0245});
    IpRegAccess write = IpRig::Access(1, 0x07, 1, {{0x1AB, 0xFF}, {0xCD, 0xFF}});
    rig.access.Run(write);
    // 0x87 is incrementing + address 7 with the read bit clear, 0x01 stands for two registers,
    // then come the values. Registers are one byte wide, so 0x1AB goes out as 0xAB.
    EXPECT_EQ(words, std::vector<uint32_t>{0xCDAB0187});
}

TEST(IpHwAccess, WritesAndReadModifyWritesReachTheRegisters)
{
    IpRig rig;
    IpRegAccess write = IpRig::Access(1, 0x07, 1, {{0x12, 0xFF}, {0x34, 0xFF}});
    EXPECT_EQ(rig.access.Run(write).MsgCount(), 0u);
    EXPECT_EQ(rig.ip.Register(2, 1, 7), 0x12);
    EXPECT_EQ(rig.ip.Register(2, 1, 8), 0x34);

    // Bits outside the mask keep their old value: (0xA5 & 0xF0) | 0x0F = 0xAF.
    rig.ip.SetRegister(2, 1, 0x20, 0xA5);
    IpRegAccess rmw = IpRig::Access(2, 0x20, 0, {{0x0F, 0x0F}});
    EXPECT_EQ(rig.access.Run(rmw).MsgCount(), 0u);
    EXPECT_EQ(rig.ip.Register(2, 1, 0x20), 0xAF);
    const std::vector<SimIpMailbox::Request> sent = rig.ip.Requests();
    // One request for the plain write and two for the read-modify-write, its read ahead of its
    // write.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].read);
    EXPECT_FALSE(sent[2].read);
}

TEST(IpHwAccess, ALongAccessGoesInRequestsOf252Registers)
{
    IpRig rig;
    // The 300 registers split into 252 + 48. Each scripted answer fills its part with a different
    // byte, so values 251 and 252 show that the second reply is stored right behind the first.
    SimIpMailbox::Answer first;
    first.ownBytes = true;
    first.bytes.assign(252, 1);
    SimIpMailbox::Answer second;
    second.ownBytes = true;
    second.bytes.assign(48, 2);
    rig.ip.Script(first);
    rig.ip.Script(second);
    IpRegAccess read = IpRig::Read(0x00, 0, 300);
    EXPECT_EQ(rig.access.Run(read).MsgCount(), 0u);
    const std::vector<SimIpMailbox::Request> sent = rig.ip.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].count, 252);
    EXPECT_EQ(sent[1].count, 48);
    EXPECT_EQ(read.GetValue(251), 1u);
    EXPECT_EQ(read.GetValue(252), 2u);
    EXPECT_EQ(read.GetValue(299), 2u);
}

TEST(IpHwAccess, ARepliedStatusFailsTheAccess)
{
    struct Case
    {
        uint8_t status;
        std::vector<uint32_t> codes;
    };
    // Status bit 0 means busy and bit 1 unknown register, so status 3 yields both codes, in that
    // order.
    for (const Case& c :
         std::vector<Case>{{1, {ProbeStatus::IpAccessBusy}},
                           {2, {ProbeStatus::IpAccessUnknownRegister}},
                           {3, {ProbeStatus::IpAccessBusy, ProbeStatus::IpAccessUnknownRegister}}}) {
        IpRig rig;
        SimIpMailbox::Answer busy;
        busy.status = c.status;
        rig.ip.Script(busy);
        IpRegAccess read = IpRig::Read(0x05, 1, 2);
        const VelResStd r = rig.access.Run(read);
        // One message per status bit plus a closing critical one with code 0 that names the
        // register; status 3 therefore gives three messages.
        ASSERT_EQ(r.MsgCount(), c.codes.size() + 1) << int(c.status);
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(r.Msg(static_cast<uint32_t>(i)).code, c.codes[i]);
        EXPECT_EQ(r.LastMsg()->code, 0u);
        EXPECT_EQ(r.LastMsg()->severity, StatusSeverity::Critical);
        EXPECT_EQ(r.LastMsg()->text, "Read access fromregister[0x00000005] failed !");
    }
    IpRig rig;
    SimIpMailbox::Answer busy;
    busy.status = 1;
    rig.ip.Script(busy);
    IpRegAccess write = IpRig::Access(1, 0x21, 0, {{1, 0xFF}});
    EXPECT_EQ(rig.access.Run(write).LastMsg()->text, "Write access to"
                                                     "register[0x00000021] failed !");
    EXPECT_EQ(rig.ip.Register(2, 1, 0x21), 0) << "a busy IP took nothing";
}

TEST(IpHwAccess, ALinkThatDoesNotAnswerTimesOut)
{
    IpRig rig;
    SimIpMailbox::Answer none;
    none.kind = SimIpMailbox::Answer::kNone;
    rig.ip.Script(none);
    IpRegAccess read = IpRig::Read(0x05, 1, 1);
    const auto before = std::chrono::steady_clock::now();
    const VelResStd r = rig.access.Run(read);
    // Just a lower bound, as sleeps may take longer on a loaded machine.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(IpHwAccess::kReplyPolls));
    // A timeout is reported alone, without the closing message that a replied error status adds.
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, ProbeStatus::IpAccessReplyTimeout);
    EXPECT_EQ(r.Msg(0).text, "IpHwAccess::Run::ReceiveMsg");
}

TEST(IpHwAccess, OnlyTheRequestsOwnReplyIsTakenAsItsAnswer)
{
    IpRig rig;
    // The first read's reply comes only while the second one waits.
    SimIpMailbox::Answer late;
    late.kind = SimIpMailbox::Answer::kLate;
    late.ownBytes = true;
    late.bytes = {0xEE};
    rig.ip.Script(late);
    IpRegAccess first = IpRig::Read(0x05, 1, 1);
    EXPECT_EQ(rig.access.Run(first).Msg(0).code, ProbeStatus::IpAccessReplyTimeout);

    // Ahead of the second read's answer: the late reply, another link's
    // reply with the same counter, and an event.
    SimIpMailbox::Answer second;
    second.ownBytes = true;
    second.bytes = {0x42};
    // The counter is read before the second request goes out, so it equals the one that request
    // will carry. The reply from index 3 thus differs from the awaited one in its link, which
    // proves that matching the counter alone is not enough.
    second.before = {SimIpMailbox::Reply(3, 1, rig.mbox.getSendCounter(), 0, {0xDD}),
                     SimIpMailbox::Event(2, 1, 0x2AB)};
    rig.ip.Script(second);
    IpRegAccess read = IpRig::Read(0x05, 1, 1);
    EXPECT_EQ(rig.access.Run(read).MsgCount(), 0u);
    EXPECT_EQ(read.GetValue(0), 0x42u);

    // Everything else waits for the IP-message decoder, in arrival order.
    ASSERT_EQ(rig.rx.size(), 3u);
    auto it = rig.rx.begin();
    EXPECT_EQ((*it)->getType(), MboxMsg::kTypeIpStatus);
    // The counter of the first request shows that this is the reply that came too late.
    EXPECT_EQ((*it)->getSendCounter(), rig.ip.Requests()[0].sendCounter);
    EXPECT_EQ((*it)->At(0), 0xEE);
    ++it;
    EXPECT_EQ((*it)->getIndex(), 3);
    ++it;
    EXPECT_EQ((*it)->getType(), MboxMsg::kTypeIpEvent);
}

namespace {

// The messages of a TX queue, as the server would decode them.
std::vector<ProbeMsg> Decode(HostTxQueue& queue)
{
    ProbeMsgLog log;
    for (const auto& msg : queue)
        log.Feed(msg->Payload().data(), msg->PayloadSize());
    queue.clear();
    return log.All();
}

} // namespace

TEST(RegAccessQueue, ReadsAreAnsweredWritesAreNot)
{
    ProbeRig probe;
    IpRig ip;
    RegAccessQueue queue(probe.regs, ip.access, ip.scope.queue);
    probe.probe.Poke(0x0160, 0x1234);
    // Puts the register window at base 0. The accesses below use bank 1, so the check after Run
    // shows that the window is put back.
    probe.regs.SelectArea(RegBlock::kPlatformArea, 0);

    auto probeRead = std::make_unique<ProbeRegAccess>();
    probeRead->setSeqNr(5);
    probeRead->setBank(1);
    // Bank 1 and address 0x60 together name register 0x0160, the one poked above; the write
    // further down goes to 0x0161 in the same way.
    probeRead->setAddress(0x60);
    probeRead->Resize(1);
    queue.Push(std::move(probeRead));
    auto probeWrite = std::make_unique<ProbeRegAccess>();
    probeWrite->setType(1);
    probeWrite->setBank(1);
    probeWrite->setAddress(0x61);
    probeWrite->AddEntry(7, 0xFFFF);
    queue.Push(std::move(probeWrite));
    ip.ip.SetRegister(2, 1, 3, 0x99);
    auto ipRead = std::make_unique<IpRegAccess>(IpRig::Read(3, 1, 1));
    ipRead->setSeqNr(6);
    queue.Push(std::move(ipRead));
    queue.Push(std::make_unique<IpRegAccess>(IpRig::Access(1, 4, 1, {{8, 0xFF}})));

    EXPECT_EQ(queue.Run().MsgCount(), 0u);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(probe.regs.getBase(), 0u) << "the window is left where it was";
    const std::vector<ProbeMsg> sent = Decode(ip.scope.queue);
    // Four accesses ran but only the two reads are answered, in the order pushed. The writes are
    // checked in the simulated registers instead.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, "ProbeRegisterAccess");
    EXPECT_EQ(sent[0].seqNr, 5u);
    EXPECT_EQ(sent[0].probeAccess.getBank(), 1);
    EXPECT_EQ(sent[0].probeAccess.DataAt(0).getValue(), 0x1234u);
    EXPECT_EQ(sent[0].probeAccess.DataAt(0).getMask(), 0xFFFFFFFFu);
    EXPECT_EQ(sent[1].kind, "IpRegisterAccess");
    EXPECT_EQ(sent[1].seqNr, 6u);
    // The answer names the link by its uuid, 77, not by the link id 2 used on the wire.
    EXPECT_EQ(sent[1].ipAccess.getLink(), 77);
    EXPECT_EQ(sent[1].ipAccess.getMode(), 1);
    EXPECT_EQ(sent[1].ipAccess.DataAt(0).getValue(), 0x99u);
    EXPECT_EQ(probe.probe.Peek(0x0161), 7);
    EXPECT_EQ(ip.ip.Register(2, 1, 4), 8);
}

TEST(RegAccessQueue, AFailedIpAccessDropsItselfAndWhatFollows)
{
    ProbeRig probe;
    IpRig ip;
    RegAccessQueue queue(probe.regs, ip.access, ip.scope.queue);
    SimIpMailbox::Answer busy;
    busy.status = 1;
    ip.ip.Script(busy);
    queue.Push(std::make_unique<IpRegAccess>(IpRig::Read(3, 1, 1)));
    auto behind = std::make_unique<ProbeRegAccess>();
    behind->setBank(0);
    behind->setAddress(0xFF);
    behind->Resize(1);
    queue.Push(std::move(behind));
    // Drops accesses logged while the rig was set up, so the count at the end covers only what Run
    // does.
    probe.probe.ClearLog();

    const VelResStd r = queue.Run();
    EXPECT_TRUE(r.HasCritical());
    EXPECT_EQ(r.Msg(0).code, ProbeStatus::IpAccessBusy);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_TRUE(Decode(ip.scope.queue).empty()) << "no reply";
    EXPECT_EQ(probe.probe.CountAccesses(0xFF, false), 0u) << "the access behind it did not run";
}
