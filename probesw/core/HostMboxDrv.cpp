/*
 * Moves mailbox messages through the FIFO as segments, each a header word followed by the packed
 * payload words. Send cuts the payload and marks the first and last segment; Receive joins
 * segments until it sees the last mark. Both go through the header overrides here, which add the
 * segment marks to what the base class encodes. Init and Reset work on the mailbox registers and
 * leave the hardware alone while no register window is set. SelfTest ends by resetting and
 * initialising again.
 */
#include "probesw/core/HostMboxDrv.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <algorithm>

uint32_t HostMboxDrv::EncodeHeader(const MboxMsg& msg, uint16_t payloadLength)
{
    uint32_t header = MboxDrv::EncodeHeader(msg, payloadLength);
    // A plain MboxMsg carries no segment marks, so bits 11 and 12 then stay as the base class left
    // them.
    if (const auto* host = dynamic_cast<const HostMboxMsg*>(&msg)) {
        if (host->getLast())
            header |= 1u << 11;
        if (host->getFirst())
            header |= 1u << 12;
    }
    if (flag_)
        header |= 1u << 15;
    return header;
}

uint32_t HostMboxDrv::DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength)
{
    const uint32_t status = MboxDrv::DecodeHeader(header, msg, payloadLength);
    if (auto* host = dynamic_cast<HostMboxMsg*>(&msg)) {
        host->setFirst((header >> 12) & 1);
        host->setLast((header >> 11) & 1);
    }
    return status;
}

uint32_t HostMboxDrv::Send(MboxMsg& msg)
{
    auto* host = dynamic_cast<HostMboxMsg*>(&msg);
    const std::size_t n = msg.PayloadSize();
    // Rounds up, and an empty payload still gets one segment so that its header is sent: 0 and
    // 1020 bytes give 1 segment, 1021 bytes give 2.
    const std::size_t segments = n == 0 ? 1 : (n + kMaxPayloadBytes - 1) / kMaxPayloadBytes;
    std::size_t offset = 0;
    std::vector<uint32_t> words;
    for (std::size_t i = 0; i < segments; ++i) {
        int polls = 0;
        while (!TxReady()) {
            // The count restarts for each segment, and 100000 polls 10 us apart give up after
            // about a second. Segments sent before that stay sent.
            if (++polls > kSegmentReadyPolls)
                return ProbeStatus::PlatformMboxWriteFailed;
            delay_->SleepUs(10);
        }
        if (host) {
            host->setFirst(i == 0);
            host->setLast(i + 1 == segments);
        }
        const uint16_t length = static_cast<uint16_t>(std::min<std::size_t>(n - offset, kMaxPayloadBytes));
        OutputWord(EncodeHeader(msg, length));
        PackWords(msg.Payload().data() + offset, length, words);
        for (uint32_t w : words)
            OutputWord(w);
        offset += length;
    }
    return ProbeStatus::Ok;
}

uint32_t HostMboxDrv::Receive(MboxMsg& msg)
{
    auto* host = dynamic_cast<HostMboxMsg*>(&msg);
    // Keeps a last mark from an earlier use of the message from surviving a receive that times out
    // before a header arrives.
    if (host)
        host->setLast(false);
    std::size_t received = 0;
    std::vector<uint32_t> words;
    int idle = 0;
    int segments = 0;
    for (;;) {
        if (!RxAvailable()) {
            // This poll does not sleep. The count restarts at each header, so it bounds the gap
            // between segments and not the whole message.
            if (++idle > kReassemblyPolls)
                return ProbeStatus::PlatformMboxEmptyRead;
            continue;
        }
        idle = 0;
        // Counts headers that fail to decode as well. With 1020-byte segments the limit is 65, so
        // a 66th header ends the receive.
        if (++segments > kMaxSegments)
            return ProbeStatus::PlatformMboxCorrupted;
        uint16_t length = 0;
        const uint32_t status = DecodeHeader(InputWord(), msg, length);
        if (status == ProbeStatus::Ok) {
            // A first segment drops what was collected of an unfinished message. Without segment
            // marks each segment counts as a whole message.
            if (!host || host->getFirst())
                received = 0;
            words.resize((length + 3) / 4);
            // Takes all words of the segment out of the FIFO, even those that will not fit below,
            // so that the next word read is a header.
            for (auto& w : words)
                w = InputWord();
            std::vector<uint8_t>& payload = msg.Payload();
            // Caps the joined payload at 65535 bytes: after 64 full segments (65280 bytes) a
            // further 1020-byte segment has room for 255.
            payload.resize(std::min<std::size_t>(received + length, 0xFFFF));
            const std::size_t room = payload.size() - received;
            UnpackWords(words.data(), words.size(), payload.data() + received,
                        std::min<std::size_t>(length, room));
            received = payload.size();
        }
        if (!host || host->getLast())
            return status;
    }
}

uint32_t HostMboxDrv::Init()
{
    // Set before the register check, so headers carry bit 15 without a register window too.
    flag_ = 1;
    if (!regs_)
        return ProbeStatus::Ok;
    regs_->Write(3, 0x000, 0x300);
    regs_->Write(1, 0x0000, 0x8000);
    regs_->Write(3, 0x000, 0x300);
    regs_->Write(6, 0x0000, 0xFFFF);
    regs_->Write(3, 0x100, 0x300);
    regs_->Write(1, 0x0000, 0x8000);
    regs_->Write(3, 0x100, 0x300);
    regs_->Write(6, 0x003F, 0xFFFF);
    regs_->Write(1, 0x0040, 0x0040);
    regs_->Write(0xC4, 0x0020, 0x0020);
    return ProbeStatus::Ok;
}

void HostMboxDrv::Reset(bool enableAfterwards)
{
    if (!regs_)
        return;
    regs_->Write(0xC4, 0x0000, 0x0020);
    regs_->Write(1, 0x0000, 0x0040);
    regs_->Write(1, 0x0010, 0x0010);
    // Waits for bit 0x0080 of register 1, at most 3000 polls 1 ms apart, so a call can block for
    // about three seconds.
    for (int i = 0; i < 3000; ++i) {
        if (regs_->Read(1) & 0x0080)
            break;
        delay_->SleepMs(1);
    }
    if (enableAfterwards)
        regs_->Write(1, 0x0040, 0x0040);
}

uint32_t HostMboxDrv::SelfTest()
{
    Reset(false);
    HostMboxMsg tx;
    HostMboxMsg rx;
    uint32_t result = LoopbackTest(tx, rx);
    tx.ClearPayload();
    rx.ClearPayload();
    rx.setFirst(false);
    rx.setLast(false);
    if (result == ProbeStatus::Ok && regs_) {
        regs_->Write(1, 0x0040, 0x0040);
        HostMboxMsg test;
        test.setIndex(0);
        test.setType(MboxMsg::kTypeKComMsg);
        test.ResizePayload(256);
        // Each byte value occurs once, so lost or swapped bytes show up in the payload comparison.
        for (int i = 0; i < 256; ++i)
            test.SetByte(i, static_cast<uint8_t>(i));
        regs_->Write(1, 0x0000, 0x0020);
        flag_ = 1;
        regs_->Write(1, 0x0100, 0x0100);
        if (!WaitFor(&MboxDrv::TxReady, 1000)) {
            result = ProbeStatus::PlatformMboxSelfTestFailed;
        } else {
            result = Send(test);
            if (result == ProbeStatus::Ok) {
                if (!WaitFor(&MboxDrv::RxAvailable, 1000)) {
                    result = ProbeStatus::PlatformMboxSelfTestFailed;
                } else {
                    result = Receive(rx);
                    if (result == ProbeStatus::Ok &&
                        (test.getIndex() != rx.getIndex() || test.getType() != rx.getType() ||
                         test.Payload() != rx.Payload()))
                        result = ProbeStatus::HmboxLoopbackMismatch;
                }
            }
        }
        regs_->Write(1, 0x0000, 0x0100);
    }
    // Runs after a pass and a failure alike. Reset(false) leaves bit 0x0040 of register 1 cleared,
    // and Init sets it again.
    Reset(false);
    Init();
    return result;
}
