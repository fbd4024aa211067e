#pragma once

#include "base/VelRes.h"

#include <cstdint>

// Link packet layout. Every word is 32 bits, little-endian on the wire.
//
//   [sync word 0xB6CCB6CC]  only host packets built with the sync option; not counted in length
//   header word:
//     bits  0-10  length: packet bytes minus 1, header word and payload (sync word excluded)
//     bits  0-9   offset: data bytes to skip, only when fixedSize is set
//     bit   10    on a fixedSize type-0 packet: 1 = full 1032-byte slot, 0 = half 520-byte slot
//     bit   11    last       bit 12  first       bit 13  bit13 (carried, written 0)
//     bit   14    fixedSize (set by the hardware only)
//     bit   15    fromHost   bits 16-23  byte2   bits 24-27  type   bits 28-31  upperNibble
//   payload
//
// Types: 0 and 1 sample data (1032-byte slot: header, captureUnitUuid word, data), 2 valid for
// the size queries only, 11 host commands, 12 hardware messages or replies, 13 IP-mailbox
// messages (both ways). Command and message packets hold at most 1024 bytes.
//
// Example, a 1016-byte type-11 payload with sync:
//   CC B6 CC B6  FB 9B 00 0B  <1016 payload bytes>     (length field 1019, first, last, fromHost)
class PacketOptions
{
public:
    PacketOptions() = default;
    explicit PacketOptions(bool sync) : sync(sync) {}

    uint32_t HeaderSize() const { return sync ? 8 : 4; }
    uint32_t PayloadCapacity() const { return sync ? 1016 : 1020; }

    bool sync = false;
};

// One link packet: a header record over a byte buffer. An owning record allocates a
// 1032-byte buffer (the largest packet) and frees it; a non-owning one points into a
// buffer that belongs to someone else.
class LinkPacket
{
public:
    static constexpr uint32_t kSyncWord = 0xB6CCB6CC;
    static constexpr uint32_t MsgPacketSize = 1024;
    static constexpr uint32_t DataPacketSize = 1032;
    static constexpr uint32_t HalfDataPacketSize = 520;
    static constexpr uint8_t kInvalidType = 15;

    explicit LinkPacket(bool owning);
    ~LinkPacket();
    LinkPacket(const LinkPacket&) = delete;
    LinkPacket& operator=(const LinkPacket&) = delete;

    // Every header field to false or 0, type to 15; buffer and ownsBuffer stay.
    void Reset();
    // Points a non-owning record at a received packet and decodes its header.
    void Attach(uint8_t* packet);
    void DecodeHeader();
    void EncodeHeader();

    VelResV<uint32_t> HeaderSize() const;
    VelResV<uint32_t> Capacity() const;
    VelResV<uint8_t*> PayloadPointer() const;
    // Signed: a received data packet may claim fewer bytes than its header words.
    VelResV<int32_t> PayloadLength() const;
    VelRes CopyPayloadIn(const uint8_t* source, uint32_t count);
    // Bytes of header and payload of a built packet (length holds that count minus 1).
    uint32_t Length() const { return uint32_t(length) + 1; }
    // Bytes to hand to a link that takes the sync word too.
    uint32_t WireLength(const PacketOptions& options) const { return Length() + (options.sync ? 4 : 0); }

    uint8_t* buffer = nullptr;
    bool ownsBuffer = false;
    bool sync = false;
    // After DecodeHeader: the packet's byte count. Before EncodeHeader: byte count minus 1.
    uint16_t length = 0;
    uint16_t offset = 0;
    bool last = false;
    bool first = false;
    bool bit13 = false;
    bool fixedSize = false;
    bool fromHost = false;
    uint8_t byte2 = 0;
    uint8_t type = kInvalidType;
    uint8_t upperNibble = 0;
};

uint32_t ReadLe32(const uint8_t* bytes);
void WriteLe32(uint8_t* bytes, uint32_t value);
