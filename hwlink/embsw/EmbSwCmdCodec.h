#pragma once

#include "base/VelRes.h"

#include <cstdint>
#include <memory>
#include <vector>

class IpMboxMsg;
class MboxDrv;

// One register-access command on its way to the probe: the payload of one type-11 (or, for
// IP-mailbox messages, type-13) packet with sync word, so at most 1016 bytes.
struct EmbSwCmdBuffer
{
    static constexpr uint32_t kCapacity = 1016;

    uint32_t Word(uint32_t index) const;

    uint32_t capacity = kCapacity;
    uint8_t bytes[kCapacity] = {};
    uint32_t length = 0;
};

// The command words of the probe's embedded hardware and their replies. Every word is 32 bits,
// little-endian; the command id sits in bits 24-31 of the first word.
//
//   MMR (ids 0 MmrWrite, 1 MmrRead)   bits 0-9 (count + 1) * 4 - 1   bit 10 flag   bit 11 count > 1
//                                     bits 12-23 register address
//     MmrWrite is followed by count words (mask << 16) | value; MmrRead is the word alone.
//     e.g. MmrRead of 0x123, one register: 01123007; MmrWrite of 0x010 = 0x1234: 00010007 FFFF1234
//   DRP (ids 16 DrpWrite, 17 DrpRead) bits 0-9 address   bits 10-12 selector 2   bits 13-14 selector 1
//                                     bits 15-18 selector 0   bit 19 flag
//     DrpWrite is followed by one word (mask << 16) | value; DrpRead is the word alone.
//     e.g. DrpWrite, selectors 2, 1, 3, address 0x05A, 0x00AB under 0x00FF: 10012C5A 00FF00AB
//   MmrRead reply: (1 << 24) | address << 12 | ((n + 1) * 4 - 1), then n words, the value in
//     the low 16 bits.   DrpRead reply: (17 << 24) | address, then the data word.
//
// Addresses that do not fit their field, and counts beyond what one packet (or, for a read,
// one 1024-byte reply packet) holds, are refused rather than cut to their low bits.
// Used on the probe-software thread only. A command stays valid until the next encode.
class EmbSwCmdCodec
{
public:
    enum CmdId : uint8_t
    {
        MmrWrite = 0,
        MmrRead = 1,
        DrpWrite = 16,
        DrpRead = 17,
        FlashErase = 48,
        FlashPageProgram = 49,
        FlashPageRead = 50,
        UnknownCommand = 255
    };

    static constexpr uint32_t kMaxMmrAddress = 0xFFF;
    static constexpr uint32_t kMaxDrpAddress = 0x3FF;
    // 4 + 4 * count bytes in a reply packet's 1020-byte payload.
    static constexpr uint32_t kMaxMmrReadCount = 254;
    // 4 + 4 * count bytes in one command buffer.
    static constexpr uint32_t kMaxMmrWriteCount = 253;
    static constexpr uint32_t kMaxDrpBatch = 127;

    using BufferList = std::vector<EmbSwCmdBuffer*>;

    EmbSwCmdCodec() = default;
    EmbSwCmdCodec(const EmbSwCmdCodec&) = delete;
    EmbSwCmdCodec& operator=(const EmbSwCmdCodec&) = delete;

    // Each returns the used list: one buffer with the command, none when it was refused.
    const BufferList& EncodeMmrRead(uint32_t address, uint32_t count, bool flag, VelRes& res);
    const BufferList& EncodeMmrWrite(uint32_t address, const uint16_t* values, const uint16_t* masks,
                                     uint32_t count, bool flag, VelRes& res);
    // The IP-mailbox header word the driver makes for the message, then its payload bytes.
    const BufferList& EncodeIpMboxMsg(const IpMboxMsg& msg, MboxDrv& driver, VelRes& res);

    // Appends to the batch; full is set when fewer than 8 bytes of it remain free.
    VelRes EncodeDrpWrite(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint32_t address,
                          uint16_t value, uint16_t mask, bool& full);
    // Appends to the batch and returns it.
    const EmbSwCmdBuffer& EncodeDrpRead(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint32_t address,
                                        VelRes& res);
    const EmbSwCmdBuffer& Batch() const { return batch; }
    void ResetBatch() { batch.length = 0; }

    // 255 (UnknownCommand) for a reply too short to hold a word.
    static uint8_t ReplyId(const uint8_t* reply, uint32_t length);
    // Exactly count values, or an error with the destination untouched.
    static VelRes DecodeMmrReadReply(const uint8_t* reply, uint32_t length, uint32_t address,
                                     uint16_t* destination, uint32_t count);
    static VelRes DecodeDrpReadReply(const uint8_t* reply, uint32_t length, uint32_t address,
                                     uint32_t* destination);
    static const char* CmdName(uint32_t id);

private:
    void RecycleBuffers();
    EmbSwCmdBuffer* TakeBuffer();
    static void Append(EmbSwCmdBuffer& buffer, uint32_t word);

    std::vector<std::unique_ptr<EmbSwCmdBuffer>> buffers; // every buffer made, free or used
    BufferList freeList;
    BufferList used;
    EmbSwCmdBuffer batch;
};
