/*
 * Segment turns a payload into packets with encoded headers, padding the last to whole words, and
 * keeps the packets for the next call, so a segmenter allocates packets only when it needs more
 * than before. Unpack does the reverse for one packet without copying: it returns a pointer into
 * the packet's own buffer, which must outlive its use.
 */
#include "hwlink/core/PacketSegmenter.h"

#include "common/KsErrorCodes.h"

#include <algorithm>
#include <cstring>

const std::vector<LinkPacket*>& PacketSegmenter::Segment(const uint8_t* payload, uint32_t count,
                                                         const PacketOptions& options, uint8_t type)
{
    output.clear();
    const uint32_t capacity = options.PayloadCapacity();
    // Rounds up in 64 bits, so a count near the 32-bit limit cannot wrap here; 1021 bytes at
    // capacity 1020 give 2040 / 1020 = 2 packets.
    const uint32_t packetCount = uint32_t((uint64_t(count) + capacity - 1) / capacity);
    while (packets.size() < packetCount)
        packets.push_back(std::make_unique<LinkPacket>(true));

    // The capacity is a whole number of words, so rounding up never adds a packet.
    uint32_t padded = (count + 3) & ~3u;
    uint32_t copied = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        LinkPacket* packet = packets[i].get();
        const uint32_t chunk = std::min(padded, capacity);
        // padded and copied count apart: for the second packet of 1021 bytes, chunk is 4 and data
        // is 1, so memcpy stops at the caller's last byte and memset clears the other 3.
        const uint32_t data = std::min(chunk, count - copied);
        packet->Reset();
        packet->sync = options.sync;
        packet->length = uint16_t(4 + chunk - 1);
        packet->first = i == 0;
        packet->last = i == packetCount - 1;
        packet->fromHost = fromHost != 0;
        packet->byte2 = byte2;
        packet->type = type;
        packet->EncodeHeader();
        uint8_t* target = packet->buffer + options.HeaderSize();
        std::memcpy(target, payload + copied, data);
        std::memset(target + data, 0, chunk - data);
        copied += data;
        padded -= chunk;
        output.push_back(packet);
    }
    return output;
}

VelRes PacketSegmenter::Unpack(const LinkPacket& packet, uint8_t*& payload, int32_t& length, uint8_t& type,
                               bool& last, uint32_t& captureUnitUuid)
{
    VelRes res;
    type = packet.type;
    captureUnitUuid = 0;
    const VelResV<uint8_t*> pointer = packet.PayloadPointer();
    if (pointer.HasError()) {
        res.Append(pointer);
        return res;
    }
    const VelResV<int32_t> size = packet.PayloadLength();
    if (size.HasError()) {
        res.Append(size);
        return res;
    }
    uint8_t* data = pointer.getValue();
    int32_t dataLength = size.getValue();
    if (packet.type == 0 || packet.type == 1) {
        // Without fixedSize the header may claim up to 2048 bytes; the slot holds 1032.
        if (packet.length > LinkPacket::DataPacketSize || dataLength < 4) {
            res.AddError(KsErr::PciPacketPayloadSizeInvalid);
            return res;
        }
        captureUnitUuid = ReadLe32(data);
        data += 4;
        dataLength -= 4;
    }
    if (packet.fixedSize) {
        data += packet.offset;
        dataLength -= packet.offset;
    }
    // An offset may exceed the data: a half slot has 520 - 8 = 512 bytes, so offset 768 leaves
    // -256. The outputs payload, length and last are written only past this check.
    if (dataLength < 0) {
        res.AddError(KsErr::PciPacketPayloadSizeInvalid);
        return res;
    }
    payload = data;
    length = dataLength;
    last = packet.last;
    return res;
}
