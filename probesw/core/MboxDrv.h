#pragma once

#include "probesw/core/MboxMsg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class EmbSwDelay;

// Abstract mailbox driver: the message model, the 32-bit header word and the
// framing of a payload into 32-bit words.
//
// Header word (bit 0 least significant):
//   bits 0-9   total length in bytes minus 1, the header included (payload + 3)
//   bits 10-23 driver-specific
//   bits 24-27 type
//   bits 28-31 index
// Payload bytes are packed least significant byte first, four to a word, the
// last word padded with zero bytes.
class MboxDrv
{
public:
    static constexpr uint16_t kMaxTotalBytes = 1024;
    static constexpr uint16_t kMaxPayloadBytes = kMaxTotalBytes - 4;

    // Without a delay service the drivers use the one of the status-message
    // sender bound to the constructing thread, else a shared one.
    explicit MboxDrv(EmbSwDelay* delay = nullptr);
    virtual ~MboxDrv() = default;

    virtual bool TxReady() { return true; }
    virtual bool RxAvailable() { return true; }
    // True as soon as TxReady is; false when it was not within the time-out.
    // The base polls once a millisecond.
    virtual bool WaitTxReady(uint32_t timeoutMs)
    {
        return WaitFor(&MboxDrv::TxReady, static_cast<int>(timeoutMs));
    }
    virtual uint32_t Send(MboxMsg& msg);
    virtual uint32_t Receive(MboxMsg& msg);
    virtual uint32_t EncodeHeader(const MboxMsg& msg, uint16_t payloadLength);
    // Stores index and type even when the length check fails (PlatformMboxCorrupted).
    virtual uint32_t DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength);

    // Sends 256 bytes 0..255 as a type-12 message and expects them back.
    uint32_t LoopbackTest(MboxMsg& tx, MboxMsg& rx);

    static void PackWords(const uint8_t* bytes, std::size_t count, std::vector<uint32_t>& words);
    // Unpacks count bytes from the words (at most 4 * wordCount).
    static void UnpackWords(const uint32_t* words, std::size_t wordCount, uint8_t* bytes, std::size_t count);

    EmbSwDelay* getDelay() const { return delay_; }

protected:
    // Primitives of the mailbox FIFO. No FIFO exists in-process: output drops
    // the word and input yields 0.
    virtual void OutputWord(uint32_t) {}
    virtual uint32_t InputWord() { return 0; }

    // Polls (this->*ready)() up to polls times, sleeping 1 ms between polls.
    bool WaitFor(bool (MboxDrv::*ready)(), int polls);

    EmbSwDelay* delay_;
};
