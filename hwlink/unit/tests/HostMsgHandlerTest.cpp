/*
 * Checks the way from an encoded KCom message to the hardware message and trace line it produces.
 * The HostSide fixture joins an encoder to the decoder under test: Pass encodes a message, the
 * send callback decodes the frame, and the decoder's callback stores the resulting hardware
 * messages in order of arrival. Tests then compare the returned trace and pick messages by index
 * with As. The first two tests need no fixture and check type ids and text rendering on messages
 * built directly.
 */
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgDataAndTrigger.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "hwlink/msg/HwMsgIpInfo.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"
#include "hwlink/unit/KComHwMsgDecoder.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Decodes message frames as the hardware link does and keeps the hardware
// messages the callback receives.
class HostSide
{
public:
    // Both callbacks get this object's address as their context, so a HostSide must stay where it
    // was built.
    HostSide()
    {
        decoder.SetHwMsgCallback(&HostSide::Receive, this);
        encoder.SetSendCallback(&HostSide::Deliver, this);
    }

    // Encodes msg on the probe side and decodes its frame here; returns the trace.
    std::string Pass(const KComMsg& msg)
    {
        // Capturing starts before Encode because the trace is printed while the frame is decoded,
        // inside that call. The tests rely on the whole round trip being finished when Encode
        // returns.
        testing::internal::CaptureStdout();
        encoder.Encode(msg);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // Returns null for an index out of range, which also records a failure, and for a message of
    // another class. HwMsgCmdAckValue derives from HwMsgCmdAck, so asking for the plain class
    // accepts both; compare getType where the difference matters.
    template <class T> T* As(size_t i) const
    {
        EXPECT_LT(i, received.size());
        return i < received.size() ? dynamic_cast<T*>(received[i].get()) : nullptr;
    }

    // Owns the messages, in order of arrival. One frame may add several entries or none, so an
    // index counts messages and not calls of Pass.
    std::vector<std::unique_ptr<HwMsg>> received;
    // Starts as Ignored, so a later Ok proves that a frame reached the decoder.
    KComDecodeStatus lastStatus = KComDecodeStatus::Ignored;

private:
    static void Receive(void* context, HwMsg* msg)
    {
        // The raw pointer goes straight into a unique_ptr, which takes over the ownership the
        // callback is handed.
        static_cast<HostSide*>(context)->received.emplace_back(msg);
    }
    static int Deliver(void* context, const uint8_t* bytes, uint32_t length)
    {
        auto* self = static_cast<HostSide*>(context);
        self->lastStatus = self->decoder.Decode(bytes, length);
        return 0;
    }

    KComHwMsgDecoder decoder;
    KComMsgEncoder encoder;
};

} // namespace

TEST(HwMsg, FreshMessagesAreUnhandledAndCarryTheirTypeIds)
{
    // Entry i here is checked against entry i of the type list below, so a new message class needs
    // its line at the same position in both.
    std::vector<std::unique_ptr<HwMsg>> all;
    all.emplace_back(new HwMsgGenericMsg(1));
    all.emplace_back(new HwMsgCmdAckValue(1));
    all.emplace_back(new HwMsgCmdAck(1));
    all.emplace_back(new HwMsgMmrAccess(1));
    all.emplace_back(new HwMsgDataAndTrigger(DataAndTriggerReply(), 1, 2));
    all.emplace_back(new HwMsgCaptureState(CaptureState(), 1, 2));
    all.emplace_back(new HwMsgSystemInfo(SystemInfo(), 1));
    all.emplace_back(new HwMsgIpInfo(IpInfo(), 1));
    all.emplace_back(new HwMsgIbertState(IbertState(), 1, 2));
    all.emplace_back(new HwMsgEyeScanStarted(EyeScanStarted(), 1));
    all.emplace_back(new HwMsgEyeScanValue(EyeScanValue()));
    all.emplace_back(new HwMsgPciCorrupted());
    all.emplace_back(new HwMsgUsbCorrupted());
    const std::vector<qint32> types = {0x20001, 0x20002, 0x20003, 0x21001, 0x22001, 0x22002, 0x22003,
                                       0x22004, 0x22005, 0x22006, 0x22007, 0x23001, 0x23002};
    // Fatal on purpose: with unequal lengths the loop would index past the end of the type list.
    ASSERT_EQ(all.size(), types.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->getType(), types[i]) << i;
        EXPECT_FALSE(all[i]->getHandled()) << i;
    }
    // An acknowledgement with value is a HwMsgCmdAck that dispatchers tell apart by id.
    EXPECT_NE(dynamic_cast<HwMsgCmdAck*>(all[1].get()), nullptr);
}

// Pins the exact text. The number 6699 appears as 0x00001a2b, padded to eight hex digits, while
// the sequence number and uuid stay decimal. The acknowledgement's value 99 does not appear in its
// text, and the system information adds nothing after the common head.
TEST(HwMsg, TextRenderingTable)
{
    HwMsgMmrAccess mmr(7);
    mmr.setData(6699);
    HwMsgCmdAckValue ack(3);
    ack.setSuccess(true);
    ack.setValue(99);
    // The one message marked as handled, so that the table shows both forms of that line.
    ack.setHandled(true);
    HwMsgGenericMsg generic(2);
    generic.setUuid(5);
    generic.setMsgType(StatusSeverity::Error);
    generic.setErrCode(0xF0110006u);
    generic.setMessage("bad");
    HwMsgSystemInfo info(SystemInfo(), 4);
    struct Case
    {
        const HwMsg* msg;
        const char* text;
    };
    const Case cases[] = {
        {&mmr, "type : 0x00021001\nsequenceNr : 7\nuuid : 0\nhandled : 0\n\ndata : 0x00001a2b\n"},
        {&ack, "type : 0x00020002\nsequenceNr : 3\nuuid : 0\nhandled : 1\n\nsuccess : 1\n"},
        {&generic, "type : 0x00020001\nsequenceNr : 2\nuuid : 5\nhandled : 0\n\ntype : 3\nerrCode : "
                   "0xf0110006\nmessage : bad\n"},
        {&info, "type : 0x00022003\nsequenceNr : 4\nuuid : 0\nhandled : 0\n\n"},
    };
    for (const Case& c : cases) {
        QString text;
        c.msg->ToString(text);
        EXPECT_EQ(text.toStdString(), c.text);
    }
}

TEST(HostMsgHandler, GenericMessagesKeepTheirSeverityNumberAndTraceItsName)
{
    struct Case
    {
        StatusSeverity type;
        int32_t code;
        const char* text;
        const char* trace;
    };
    // Severity 9 has no name, so the trace says UNKNOWN TYPE, yet the hardware message must still
    // carry 9. None traces as an empty name. The third code is negative as an int32_t but has to
    // print, and arrive, as 0xF0110006. Its text ends in a two-byte UTF-8 character, which the
    // trace passes on byte for byte.
    const Case cases[] = {
        {static_cast<StatusSeverity>(9), 0x12, "odd",
         "MsgHandler(4, 6)::GenericMsg\n\tUNKNOWN TYPE(0x00000012):: odd\n"},
        {StatusSeverity::None, 0, "", "MsgHandler(4, 6)::GenericMsg\n\t(0x00000000):: \n"},
        {StatusSeverity::Error, static_cast<int32_t>(0xF0110006u), "caf\xc3\xa9",
         "MsgHandler(4, 6)::GenericMsg\n\tERROR(0xF0110006):: caf\xc3\xa9\n"},
    };
    for (const Case& c : cases) {
        // A new host for each case keeps index 0 pointing at this case's message.
        HostSide host;
        KComMsg_Generic msg;
        msg.setSequenceNr(4);
        msg.setUuid(6);
        msg.setType(c.type);
        msg.setCode(c.code);
        msg.setText(c.text);
        EXPECT_EQ(host.Pass(msg), c.trace);
        auto* hw = host.As<HwMsgGenericMsg>(0);
        ASSERT_NE(hw, nullptr);
        EXPECT_EQ(hw->getMsgType(), c.type);
        EXPECT_EQ(hw->getErrCode(), static_cast<quint32>(c.code));
        // The five bytes of the last text must become four characters, which shows that the
        // handler decodes UTF-8 and does not convert byte by byte.
        EXPECT_EQ(hw->getMessage(), QString::fromUtf8(c.text));
        EXPECT_EQ(hw->getSequenceNr(), 4u);
        EXPECT_EQ(hw->getUuid(), 6u);
    }
}

// One reply with three values gives three messages that share sequence number 12. In mode 1 the
// traced address grows by one per value (0x10, 0x11, 0x12); in mode 0 it stays at 0x10.
TEST(HostMsgHandler, RegisterReplyGivesOneMessagePerValueAndWalksAddressesInMode1)
{
    for (int mode : {1, 0}) {
        HostSide host;
        KComMsg_ProbeRegisterAccess msg;
        msg.setSequenceNr(12);
        msg.Payload().setBank(2);
        msg.Payload().setIndex(1);
        msg.Payload().setAddr(0x10);
        msg.Payload().setMode(mode);
        // The last two values need more than 16 bits. The trace shows only the low four hex
        // digits, so 0xABCDEF prints as 0xCDEF and 0x80000000 as 0x0000, while the messages keep
        // the full value.
        for (uint32_t v : {0x1234u, 0xABCDEFu, 0x80000000u})
            msg.Payload().AddData(v, 0);
        const std::string trace = host.Pass(msg);
        const std::string expected = mode == 1 ? "MsgHandler(12)::ProbeRegisterAccess\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0010]) =  0x1234\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0011]) =  0xCDEF\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0012]) =  0x0000\n"
                                               : "MsgHandler(12)::ProbeRegisterAccess\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0010]) =  0x1234\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0010]) =  0xCDEF\n"
                                                 "\tREAD(bank[2].unit[1].addr[0x0010]) =  0x0000\n";
        EXPECT_EQ(trace, expected);
        // Must be fatal, because the lines below dereference what As returns without a null check.
        ASSERT_EQ(host.received.size(), 3u);
        EXPECT_EQ(host.As<HwMsgMmrAccess>(1)->getData(), 0xABCDEFu);
        EXPECT_EQ(host.As<HwMsgMmrAccess>(2)->getData(), 0x80000000u);
        EXPECT_EQ(host.As<HwMsgMmrAccess>(2)->getSequenceNr(), 12u);
    }
}

// An IP access is traced by its link, where a probe access names bank and unit. Type 1 prints
// WRITE; the replies in the test above leave the type unset and print READ. The mask 0xFF does not
// show in the trace.
TEST(HostMsgHandler, IpRegisterReplyTracesTheLinkAndEmptyReplyOnlyItsHead)
{
    HostSide host;
    KComMsg_IpRegisterAccess msg;
    msg.setSequenceNr(3);
    msg.Payload().setLink(44);
    msg.Payload().setType(1);
    msg.Payload().setAddr(0x200);
    msg.Payload().AddData(5, 0xFF);
    EXPECT_EQ(host.Pass(msg), "MsgHandler(3)::IpRegisterAccess\n\tWRITE(link[44].addr[0x0200]) =  0x0005\n");
    EXPECT_EQ(host.received.size(), 1u);

    // With no values there is nothing to build a message from: the head line is still printed, but
    // the callback is not called.
    HostSide empty;
    KComMsg_ProbeRegisterAccess none;
    none.setSequenceNr(8);
    EXPECT_EQ(empty.Pass(none), "MsgHandler(8)::ProbeRegisterAccess\n");
    EXPECT_TRUE(empty.received.empty());
}

TEST(HostMsgHandler, LedOnlyTraces)
{
    HostSide host;
    // Built from the message id alone, without an enable value, and traced as enable=0.
    KComMsg led(kKComMsgLed);
    EXPECT_EQ(host.Pass(led), "MsgHandler::Led, enable=0\n");
    // Ok together with an empty list shows that the message was decoded and deliberately produces
    // no hardware message.
    EXPECT_EQ(host.lastStatus, KComDecodeStatus::Ok);
    EXPECT_TRUE(host.received.empty());
}

// Every payload message, encoded on the probe side, arrives as its hardware message.
TEST(HostMsgHandler, EveryMessageBecomesItsHardwareMessage)
{
    // One host takes all ten messages, so the indexes checked at the end follow the order of the
    // Pass calls. Adding a message in the middle shifts every index after it.
    HostSide host;

    KComMsg_CmdAck ack;
    ack.setSequenceNr(1);
    ack.setUuid(10);
    ack.setSuccess(true);
    host.Pass(ack);

    KComMsg_CmdAckValue ackValue;
    ackValue.setSequenceNr(2);
    ackValue.setUuid(11);
    ackValue.setSuccess(true);
    // Bit 40 lies beyond 32 bits, so a value narrowed on the way would arrive as 0.
    ackValue.setValue(1LL << 40);
    host.Pass(ackValue);

    // Arrives as a plain acknowledgement with its success flag false. Only the sequence number 3
    // comes across; the uuid reads 0.
    KComMsg_ProgramFlash flash;
    flash.setSequenceNr(3);
    flash.setUuid(99); // not carried into the hardware message
    host.Pass(flash);

    KComMsg_CaptureState state;
    // Stopped traces as its number, 5. The overflow flag is missing from the trace, so only the
    // check on the message covers it.
    state.setSequenceNr(4);
    state.setUuid(12);
    state.Payload().setState(KComCaptureState::Stopped);
    state.Payload().setCaptureNr(1LL << 40);
    state.Payload().setSampleNr(77);
    state.Payload().setOverflow(true);
    EXPECT_EQ(host.Pass(state), "MsgHandler(4)::CaptureStateMsg\n\tseqNr : 4\n\tuuid : 12\n\tstate : 5\n"
                                "\tcaptureNr : 1099511627776\n\tsampleNr : 77\n");

    KComMsg_DataAndTrigger dat;
    dat.setSequenceNr(5);
    dat.setUuid(13);
    dat.Payload().setNrOfCapturesRange({1, 2047});
    dat.Payload().setSamplesPerCaptureList({32, 64});
    // The trace lists just the header fields; the capture range and sample list are checked on the
    // message itself.
    EXPECT_EQ(host.Pass(dat), "MsgHandler(5)::DataAndTriggerMsg\n\tseqNr : 5\n\tuuid : 13\n");

    KComMsg_SystemInfo sys;
    sys.setSequenceNr(6);
    sys.Payload().setSerialNumber("SN1");
    sys.Payload().AddProbeUnitInfo(std::make_unique<ProbeUnitInfo>());
    host.Pass(sys);

    KComMsg_IpInfo ip;
    ip.setSequenceNr(7);
    // The 16 bytes come out in reverse order and grouped with dashes: the last byte, ff, is
    // printed first and the first byte, 00, last.
    ip.Payload().setIpUuid("00112233445566778899aabbccddeeff");
    ip.Payload().setEcoId(0xBEEF);
    host.Pass(ip);

    KComMsg_IbertState ibert;
    ibert.setSequenceNr(8);
    ibert.setUuid(14);
    ibert.Payload().setUuid(14);
    host.Pass(ibert);

    KComMsg_EyeScanStarted started;
    started.setSequenceNr(9);
    started.Payload().setUuid(15);
    host.Pass(started);

    KComMsg_EyeScanValue values;
    values.setSequenceNr(1234); // answers no command whatever the frame says
    values.Payload().setUuid(16);
    host.Pass(values);

    // Guards the index accesses below, which use the results of As directly.
    ASSERT_EQ(host.received.size(), 10u);
    EXPECT_TRUE(host.As<HwMsgCmdAck>(0)->getSuccess());
    // The cast alone would also accept an acknowledgement with a value, so the type id is compared
    // too.
    EXPECT_EQ(host.As<HwMsgCmdAck>(0)->getType(), HwMsgCmdAck::kType);
    EXPECT_EQ(host.As<HwMsgCmdAck>(0)->getUuid(), 10u);
    EXPECT_EQ(host.As<HwMsgCmdAckValue>(1)->getValue(), 1LL << 40);
    EXPECT_EQ(host.As<HwMsgCmdAckValue>(1)->getUuid(), 11u);
    EXPECT_EQ(host.As<HwMsgCmdAck>(2)->getType(), HwMsgCmdAck::kType);
    EXPECT_FALSE(host.As<HwMsgCmdAck>(2)->getSuccess());
    EXPECT_EQ(host.As<HwMsgCmdAck>(2)->getUuid(), 0u);
    EXPECT_EQ(host.As<HwMsgCmdAck>(2)->getSequenceNr(), 3u);
    auto* cs = host.As<HwMsgCaptureState>(3);
    EXPECT_EQ(cs->getCaptureState(), KComCaptureState::Stopped);
    EXPECT_EQ(cs->getCaptureNr(), 1LL << 40);
    EXPECT_EQ(cs->getSampleNr(), 77);
    EXPECT_TRUE(cs->getOverflow());
    EXPECT_EQ(cs->getUuid(), 12u);
    auto* d = host.As<HwMsgDataAndTrigger>(4);
    // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
    // comma into two macro arguments.
    EXPECT_EQ(d->getDataAndTriggerReply().getNrOfCapturesRange(), (KComRange{1, 2047}));
    EXPECT_EQ(d->getDataAndTriggerReply().GetSamplesPerCaptureList(), (std::vector<uint64_t>{32, 64}));
    EXPECT_EQ(d->getUuid(), 13u);
    EXPECT_EQ(host.As<HwMsgSystemInfo>(5)->getSystemInfo().getSerialNumber(), "SN1");
    EXPECT_EQ(host.As<HwMsgSystemInfo>(5)->getSystemInfo().NrOfProbeUnitInfos(), 1u);
    EXPECT_EQ(host.As<HwMsgIpInfo>(6)->getIpUuid(), QByteArray("ffeeddcc-bbaa-9988-7766-554433221100"));
    EXPECT_EQ(host.As<HwMsgIpInfo>(6)->getEcoId(), 0xBEEF);
    EXPECT_EQ(host.As<HwMsgIbertState>(7)->getUuid(), 14u);
    EXPECT_EQ(host.As<HwMsgEyeScanStarted>(8)->getEyeScanStarted().getUuid(), 15);
    EXPECT_EQ(host.As<HwMsgEyeScanStarted>(8)->getSequenceNr(), 9u);
    EXPECT_EQ(host.As<HwMsgEyeScanValue>(9)->getSequenceNr(), 0u);
    EXPECT_EQ(host.As<HwMsgEyeScanValue>(9)->getEyeScanValue().getUuid(), 16);
}

TEST(HostMsgHandler, WithoutCallbackMessagesAreFreed)
{
    KComHwMsgDecoder decoder; // no callback: nothing may leak (checked by the leak sanitizer)
    std::vector<uint8_t> frame;
    KComMsgEncoder encoder(
        [](void* ctx, const uint8_t* b, uint32_t n) {
            // Copies the bytes into the vector passed as context, so the frame can be decoded
            // after Encode has returned. The lambda captures nothing, which lets it serve as a
            // plain function pointer.
            static_cast<std::vector<uint8_t>*>(ctx)->assign(b, b + n);
            return 0;
        },
        &frame);
    KComMsg_CmdAck ack;
    encoder.Encode(ack);
    // Ok shows that the acknowledgement got as far as the handler, which then had a message and
    // nobody to give it to.
    EXPECT_EQ(decoder.Decode(frame.data(), static_cast<uint32_t>(frame.size())), KComDecodeStatus::Ok);
}
