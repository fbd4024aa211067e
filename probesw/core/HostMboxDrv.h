#pragma once

#include "probesw/core/MboxDrv.h"

class RegBlock;

// Host mailbox on the hardware FIFO path. Header bits 10-23: bit 11 last,
// bit 12 first, bit 15 the driver's flag byte, all others 0. Messages longer
// than 1020 bytes travel in segments.
class HostMboxDrv : public MboxDrv
{
public:
    explicit HostMboxDrv(EmbSwDelay* delay = nullptr) : MboxDrv(delay) {}

    // The window of the mailbox registers, platform area selected.
    void SetRegs(RegBlock* regs) { regs_ = regs; }
    RegBlock* getRegs() const { return regs_; }

    uint32_t Send(MboxMsg& msg) override;
    uint32_t Receive(MboxMsg& msg) override;
    uint32_t EncodeHeader(const MboxMsg& msg, uint16_t payloadLength) override;
    uint32_t DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength) override;
    virtual uint32_t SelfTest();

    uint32_t Init();
    void Reset(bool enableAfterwards);

    uint8_t getFlag() const { return flag_; }

protected:
    // Bounds of the polls that the FIFO path would otherwise repeat forever.
    static constexpr int kSegmentReadyPolls = 100000; // 10 us apart
    static constexpr int kReassemblyPolls = 1000000;
    // Headers one message may take: a 16-bit payload fills at most this many
    // segments, so a mailbox that never sends the last flag (or only garbage)
    // ends the receive instead of holding the thread forever.
    static constexpr int kMaxSegments = (0xFFFF + kMaxPayloadBytes - 1) / kMaxPayloadBytes;

    RegBlock* regs_ = nullptr;
    uint8_t flag_ = 1;
};
