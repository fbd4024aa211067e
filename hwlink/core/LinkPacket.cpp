/*
 * Translates between the header word in a packet's bytes and the fields of a LinkPacket record,
 * and works out where the payload lies. A received packet goes through Attach, which decodes it; a
 * packet to send has its fields set first and EncodeHeader called after. The size queries depend
 * on type and sync alone, apart from PayloadLength, which also uses length for sample data; they
 * build on each other and pass errors on.
 */
#include "hwlink/core/LinkPacket.h"

#include "common/KsErrorCodes.h"

#include <cstring>

uint32_t ReadLe32(const uint8_t* bytes)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void WriteLe32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

LinkPacket::LinkPacket(bool owning) : ownsBuffer(owning)
{
    if (owning)
        buffer = new uint8_t[DataPacketSize]();
}

LinkPacket::~LinkPacket()
{
    if (ownsBuffer)
        delete[] buffer;
}

void LinkPacket::Reset()
{
    sync = false;
    length = 0;
    offset = 0;
    last = false;
    first = false;
    bit13 = false;
    fixedSize = false;
    fromHost = false;
    byte2 = 0;
    type = kInvalidType;
    upperNibble = 0;
}

void LinkPacket::Attach(uint8_t* packet)
{
    // An owned buffer is freed before the pointer is replaced, or it would leak; from then on the
    // destructor leaves the buffer alone.
    if (ownsBuffer) {
        delete[] buffer;
        ownsBuffer = false;
    }
    buffer = packet;
    DecodeHeader();
}

void LinkPacket::DecodeHeader()
{
    const uint32_t word = ReadLe32(buffer);
    sync = false;
    offset = uint16_t(word & 0x3FF);
    last = (word >> 11) & 1;
    first = (word >> 12) & 1;
    bit13 = (word >> 13) & 1;
    fixedSize = (word >> 14) & 1;
    fromHost = (word >> 15) & 1;
    byte2 = uint8_t(word >> 16);
    type = uint8_t((word >> 24) & 0xF);
    upperNibble = uint8_t(word >> 28);
    // Here bits 0-9 are the offset, so the size comes from bit 10 alone: 0x4410 means offset 16 in
    // a 1032-byte packet.
    if (fixedSize && type == 0)
        length = uint16_t((word & 0x400) ? DataPacketSize : HalfDataPacketSize);
    else
        length = uint16_t((word & 0x7FF) + 1);
}

void LinkPacket::EncodeHeader()
{
    const uint32_t word = (uint32_t(length) & 0x7FF) | uint32_t(last) << 11 | uint32_t(first) << 12 |
                          uint32_t(fromHost) << 15 | uint32_t(byte2) << 16 | (uint32_t(type) & 0xF) << 24 |
                          uint32_t(upperNibble & 0xF) << 28;
    // With sync the header word moves to byte 4, so HeaderSize then counts 8 for types 11 to 13.
    if (sync) {
        WriteLe32(buffer, kSyncWord);
        WriteLe32(buffer + 4, word);
    } else {
        WriteLe32(buffer, word);
    }
}

VelResV<uint32_t> LinkPacket::HeaderSize() const
{
    VelResV<uint32_t> res;
    if (type >= 11 && type <= 13)
        res.setValue(sync ? 8 : 4);
    else if (type <= 2)
        res.setValue(4);
    else
        res.AddError(KsErr::PciPacketHeaderSizeInvalid);
    return res;
}

VelResV<uint32_t> LinkPacket::Capacity() const
{
    VelResV<uint32_t> res;
    if (type >= 11 && type <= 13)
        res.setValue(MsgPacketSize);
    else if (type <= 2)
        res.setValue(DataPacketSize);
    else
        res.AddError(KsErr::PciPacketTypeInvalid);
    return res;
}

VelResV<uint8_t*> LinkPacket::PayloadPointer() const
{
    VelResV<uint8_t*> res;
    const VelResV<uint32_t> header = HeaderSize();
    if (header.HasError()) {
        res.Append(header);
        return res;
    }
    res.setValue(buffer + header.getValue());
    return res;
}

VelResV<int32_t> LinkPacket::PayloadLength() const
{
    VelResV<int32_t> res;
    const VelResV<uint32_t> header = HeaderSize();
    if (header.HasError()) {
        res.Append(header);
        return res;
    }
    const VelResV<uint32_t> capacity = Capacity();
    if (capacity.HasError()) {
        res.Append(capacity);
        return res;
    }
    // Messages count as filling their 1024 bytes whatever length says, 1020 of payload without
    // sync. Types 2 and 11 pass the queries above but are refused here.
    if (type == 12 || type == 13)
        res.setValue(int32_t(capacity.getValue()) - int32_t(header.getValue()));
    else if (type == 0 || type == 1)
        res.setValue(int32_t(length) - int32_t(header.getValue()));
    else
        res.AddError(KsErr::PciPacketTypeInvalid);
    return res;
}

VelRes LinkPacket::CopyPayloadIn(const uint8_t* source, uint32_t count)
{
    VelRes res;
    const VelResV<uint8_t*> payload = PayloadPointer();
    const VelResV<uint32_t> capacity = Capacity();
    const VelResV<uint32_t> header = HeaderSize();
    if (payload.HasError() || capacity.HasError()) {
        res.Append(payload.HasError() ? VelRes(payload) : VelRes(capacity));
        return res;
    }
    // The subtraction cannot wrap: capacity is at least 1024 and the header at most 8. The payload
    // error already covers a failed HeaderSize.
    if (count > capacity.getValue() - header.getValue()) {
        res.AddError(KsErr::PciPacketPayloadSizeInvalid);
        return res;
    }
    if (count > 0)
        std::memcpy(payload.getValue(), source, count);
    return res;
}
