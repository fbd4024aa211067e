/*
 * Pins the exact bytes that the command and message encoders produce, and the behaviour of the
 * command lock and its sequence numbers. EncodeCmd and EncodeMsg pass one command or message
 * through its encoder, whose send callback Capture stores the frame in a local buffer for
 * comparison with hand-written hex. The sequence counter is shared by all commands, so tests that
 * depend on it set it first. A command takes its number at construction and holds the lock until
 * it is destroyed.
 */
#include "TestBytes.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComCommands.h"
#include "kcom/KComMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The context pointer is the Bytes buffer registered with the encoder. assign replaces the old
// content, so a buffer that keeps its initial bytes shows that no frame was sent.
int Capture(void* context, const uint8_t* bytes, uint32_t length)
{
    auto* out = static_cast<Bytes*>(context);
    out->assign(bytes, bytes + length);
    return 0;
}

// Encodes a command through the command encoder and returns its frame.
template <class Cmd, class Fill> Bytes EncodeCmd(uint32_t seqNr, Fill&& fill)
{
    // Has to come before cmd is constructed, since the command takes the next number then.
    KComCmd::SetNextSequenceNr(seqNr);
    Bytes frame;
    KComCmdEncoder encoder;
    // The buffer is registered by address and filled while Encode runs, so it can be returned
    // right afterwards.
    encoder.SetSendCallback(&Capture, &frame);
    Cmd cmd;
    fill(cmd.Payload());
    encoder.Encode(cmd);
    return frame;
}

Bytes EncodeMsg(const KComMsg& msg)
{
    Bytes frame;
    KComMsgEncoder encoder(&Capture, &frame);
    encoder.Encode(msg);
    return frame;
}

} // namespace

// The lengths nest, and each counts its own 4 bytes and its terminator. The frame is 66 bytes
// (0x42); less the outer length, type byte, key and terminator (4 + 1 + 4 + 1) this leaves 56
// (0x38) for the "cmd" document. The payload takes 15 (0x0f): 4 + 10 for uuid + 1.
TEST(KComFrame, CaptureStateReqIsTheDocumentedSixtySixBytes)
{
    const Bytes frame = EncodeCmd<KComCmd_CaptureStateReq>(7, [](CaptureStateReq& p) { p.setUuid(3); });
    EXPECT_EQ(frame,
              HexBytes("42 00 00 00 03 63 6d 64 00 38 00 00 00 10 69 64 00 03 30 00 00 10 73 65 71 4e 72 "
                       "00 07 00 00 00 03 43 61 70 74 75 72 65 53 74 61 74 65 52 65 71 00 0f 00 00 00 10 "
                       "75 75 69 64 00 03 00 00 00 00 00 00"));
    EXPECT_EQ(frame.size(), 66u);
}

// Frames built from the documented layouts: the inner document's bytes after
// the "cmd"/"msg" wrapper, written out by hand from the tables.
TEST(KComFrame, GoldenFramesTable)
{
    struct Case
    {
        const char* name;
        Bytes frame;
        std::string hex;
    };
    // The type stays at its default 0, so the frame ends after it, without code and text.
    KComMsg_Generic none;
    none.setSequenceNr(4);
    KComMsg_Generic warning;
    warning.setSequenceNr(2);
    warning.setUuid(9);
    warning.setType(StatusSeverity::Warning);
    // The cast keeps the bit pattern in a signed field, which travels little-endian as 08 00 01
    // f0.
    warning.setCode(static_cast<int32_t>(0xF0010008u));
    warning.setText("w");
    KComMsg_CmdAck ack;
    ack.setSequenceNr(5);
    ack.setUuid(6);
    ack.setSuccess(true);
    KComMsg_CmdAckValue ackValue;
    ackValue.setSequenceNr(1);
    ackValue.setSuccess(true);
    // 2^32 needs BSON's 64-bit integer, type byte 12; its one set bit lands in the fifth value
    // byte.
    ackValue.setValue(0x100000000LL);
    KComMsg_ProgramFlash flash;
    flash.setSequenceNr(3);

    // Each row's EncodeCmd sets its own sequence number and destroys its command before returning,
    // so the rows do not depend on one another and the command lock is free for the next.
    const Case cases[] = {
        {"GetSystemInfo carries an empty SystemInfoReq document",
         EncodeCmd<KComCmd_GetSystemInfo>(1, [](SystemInfoReq&) {}),
         // {"cmd": {"id": 0x6001, "seqNr": 1, "SystemInfoReq": {}}}
         "36 00 00 00 03 63 6d 64 00 2c 00 00 00 10 69 64 00 01 60 00 00 10 73 65 71 4e 72 00 01 00 00 00 "
         "03 53 79 73 74 65 6d 49 6e 66 6f 52 65 71 00 05 00 00 00 00 00 00"},
        {"a probe register write: bank, index, then the RegisterAccess document",
         EncodeCmd<KComCmd_ProbeRegisterAccess>(2,
                                                [](ProbeRegisterAccess& p) {
                                                    p.setBank(1);
                                                    p.setIndex(2);
                                                    p.setType(1);
                                                    p.setAddr(7);
                                                    // Value and mask become two 32-bit integers in a
                                                    // 26-byte (0x1a) document of their own, nested in
                                                    // the inner RegisterAccess document.
                                                    p.AddData(0x12, 0xFF);
                                                }),
         "ad 00 00 00 03 63 6d 64 00 a3 00 00 00 10 69 64 00 01 40 00 00 10 73 65 71 4e 72 00 02 00 00 00 "
         "03 50 72 6f 62 65 52 65 67 41 63 63 65 73 73 00 7b 00 00 00 "
         "10 62 61 6e 6b 00 01 00 00 00 10 69 6e 64 65 78 00 02 00 00 00 "
         "03 52 65 67 69 73 74 65 72 41 63 63 65 73 73 00 51 00 00 00 "
         "10 74 79 70 65 00 01 00 00 00 10 6d 6f 64 65 00 00 00 00 00 10 61 64 64 72 00 07 00 00 00 "
         "03 52 65 67 69 73 74 65 72 41 63 63 65 73 73 44 61 74 61 00 1a 00 00 00 "
         "10 76 61 6c 75 65 00 12 00 00 00 10 6d 61 73 6b 00 ff 00 00 00 00 00 00 00 00"},
        {"a capture run: action, sync, uuids as one little-endian binary",
         EncodeCmd<KComCmd_CaptureRun>(3,
                                       [](CaptureUnitRun& p) {
                                           p.setAction(1);
                                           p.setSync(true);
                                           // Both uuids share one 8-byte binary: 04 03 02 01 for
                                           // this one, then ff ff ff ff for -1.
                                           p.AddUuid(0x01020304);
                                           p.AddUuid(-1);
                                       }),
         "5e 00 00 00 03 63 6d 64 00 54 00 00 00 10 69 64 00 02 30 00 00 10 73 65 71 4e 72 00 03 00 00 00 "
         "03 43 61 70 74 75 72 65 55 6e 69 74 52 75 6e 00 2c 00 00 00 "
         "10 61 63 74 69 6f 6e 00 01 00 00 00 08 73 79 6e 63 00 01 "
         "05 75 75 69 64 73 00 08 00 00 00 00 04 03 02 01 ff ff ff ff 00 00 00"},
        {"a Generic message of type 0 carries only seqNr, uuid and type", EncodeMsg(none),
         "36 00 00 00 03 6d 73 67 00 2c 00 00 00 10 69 64 00 01 10 00 00 10 73 65 71 4e 72 00 04 00 00 00 "
         "10 75 75 69 64 00 00 00 00 00 10 74 79 70 65 00 00 00 00 00 00 00"},
        {"a Generic warning carries code and text", EncodeMsg(warning),
         "4b 00 00 00 03 6d 73 67 00 41 00 00 00 10 69 64 00 01 10 00 00 10 73 65 71 4e 72 00 02 00 00 00 "
         "10 75 75 69 64 00 09 00 00 00 10 74 79 70 65 00 02 00 00 00 10 63 6f 64 65 00 08 00 01 f0 "
         "02 6d 73 67 00 02 00 00 00 77 00 00 00"},
        {"a CmdAck holds id, seqNr, uuid and success in this order", EncodeMsg(ack),
         "36 00 00 00 03 6d 73 67 00 2c 00 00 00 10 69 64 00 02 10 00 00 10 73 65 71 4e 72 00 05 00 00 00 "
         "10 75 75 69 64 00 06 00 00 00 08 73 75 63 63 65 73 73 00 01 00 00"},
        {"a CmdAckValue adds its 64-bit value", EncodeMsg(ackValue),
         "45 00 00 00 03 6d 73 67 00 3b 00 00 00 10 69 64 00 03 10 00 00 10 73 65 71 4e 72 00 01 00 00 00 "
         "10 75 75 69 64 00 00 00 00 00 08 73 75 63 63 65 73 73 00 01 "
         "12 76 61 6c 75 65 00 00 00 00 00 01 00 00 00 00 00"},
        {"a flash reply document", EncodeMsg(flash),
         "4e 00 00 00 03 6d 73 67 00 44 00 00 00 10 69 64 00 01 80 00 00 10 73 65 71 4e 72 00 03 00 00 00 "
         "10 75 75 69 64 00 00 00 00 00 03 50 72 6f 67 72 61 6d 46 6c 61 73 68 52 65 70 6c 79 00 0f 00 00 00 "
         "08 73 75 63 63 65 73 73 00 00 00 00 00"},
    };
    // Comparing hex text makes a mismatch readable in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(ToHex(c.frame), ToHex(HexBytes(c.hex))) << c.name;
}

// The sequence number 8 is set but does not appear in the frame. The "msg" document holds just its
// length, the id element and the terminator: 4 + 8 + 1 = 13 bytes (0x0d).
TEST(KComFrame, ActionWithoutBodyRowEncodesOnlyItsId)
{
    KComMsg unknown(0x0002);
    unknown.setSequenceNr(8);
    EXPECT_EQ(ToHex(EncodeMsg(unknown)),
              "17 00 00 00 03 6d 73 67 00 0d 00 00 00 10 69 64 00 02 00 00 00 00 00");
}

TEST(KComFrame, MessageEncoderDropsFramesAMailboxCannotCarry)
{
    KComMsg_ProbeRegisterAccess big;
    for (int i = 0; i < 3000; ++i) // 25 bytes each: far beyond 65535
        big.Payload().AddData(1, 2);
    // 0xEE is a marker that Capture would overwrite. Finding it unchanged proves that the callback
    // was not called, and the drop shows in the encoder's counter instead.
    Bytes frame{0xEE};
    KComMsgEncoder encoder(&Capture, &frame);
    encoder.Encode(big);
    EXPECT_EQ(frame, Bytes{0xEE});
    EXPECT_EQ(encoder.DroppedFrames(), 1u);
}

// These commands are not encoded, yet each uses up a number, so the numbers that are sent can have
// gaps. The wrap skips 0: 0xFFFFFFFE, 0xFFFFFFFF, then 1.
TEST(KComCmdLock, SequenceNumbersCountFromOneAndWrapPastTheTopToOne)
{
    KComCmd::SetNextSequenceNr(1);
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 2; ++i) {
        KComCmd_DeleteLink cmd;
        drawn.push_back(cmd.getSequenceNr());
    }
    KComCmd::SetNextSequenceNr(0xFFFFFFFEu);
    for (int i = 0; i < 3; ++i) {
        KComCmd_DeleteLink cmd;
        drawn.push_back(cmd.getSequenceNr());
    }
    EXPECT_EQ(drawn, (std::vector<uint32_t>{1, 2, 0xFFFFFFFEu, 0xFFFFFFFFu, 1}));
}

TEST(KComCmdLock, SecondThreadWaitsUntilTheFirstCommandIsDestroyed)
{
    KComCmd::SetNextSequenceNr(10);
    std::atomic<bool> secondConstructed{false};
    std::atomic<uint32_t> secondSeq{0};
    // Declared outside the block so that join comes after first is destroyed. Joining inside it
    // would wait forever, as the second constructor cannot finish while first holds the lock.
    std::thread second;
    {
        KComCmd_IpInfoReq first;
        EXPECT_EQ(first.getSequenceNr(), 10u);
        second = std::thread([&] {
            KComCmd_IpInfoReq cmd;
            // Stored before the flag, so a reader that sees the flag set also sees the number.
            secondSeq = cmd.getSequenceNr();
            secondConstructed = true;
        });
        // The second constructor must still be blocked on the command lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // EXPECT and not ASSERT: an early return here would destroy a thread that is still
        // joinable, which ends the program through std::terminate.
        EXPECT_FALSE(secondConstructed.load());
    }
    second.join();
    EXPECT_TRUE(secondConstructed.load());
    EXPECT_EQ(secondSeq.load(), 11u);
}
