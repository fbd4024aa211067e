#pragma once

#include "hwlink/core/LinkPacket.h"

#include <memory>
#include <vector>

// Cuts a payload into link packets and takes received packets apart. Each owner (a PCIe
// channel, a virtual probe, a USB link, a data reader, an update run) has its own; one thread
// at a time segments with it. Packets are reused from one segmentation to the next, so the
// list Segment returns is valid until the next Segment on the same segmenter.
class PacketSegmenter
{
public:
    PacketSegmenter() = default;
    PacketSegmenter(const PacketSegmenter&) = delete;
    PacketSegmenter& operator=(const PacketSegmenter&) = delete;

    // The packets, in order; none for an empty payload. The last packet's length counts the
    // payload rounded up to whole words; the padding is zero.
    const std::vector<LinkPacket*>& Segment(const uint8_t* payload, uint32_t count,
                                            const PacketOptions& options, uint8_t type);

    // The payload of a received packet whose header is decoded. For sample data (types 0 and 1)
    // the payload starts after the captureUnitUuid word and, with fixedSize, after offset bytes
    // more. A data packet never reaches past its 1032-byte slot.
    static VelRes Unpack(const LinkPacket& packet, uint8_t*& payload, int32_t& length, uint8_t& type,
                         bool& last, uint32_t& captureUnitUuid);

private:
    uint8_t fromHost = 1;
    uint8_t byte2 = 0;
    // Every packet this segmenter made; the first output.size() of them are the last output.
    std::vector<std::unique_ptr<LinkPacket>> packets;
    std::vector<LinkPacket*> output;
};
