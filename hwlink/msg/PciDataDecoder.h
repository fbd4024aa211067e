#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/msg/HwSink.h"

#include <QtGlobal>

#include <array>
#include <memory>

class PacketSegmenter;

// Turns one block of sample data (up to 64 data packets of 1032 bytes) into one
// HwCmdSampleData per stream, a stream being one (packet type, capture unit) pair, with the
// stream's data in packet order. Packets after the first one flagged last are not looked at.
// A bad packet drops the whole block: one HwMsgPciCorrupted with the block's errors, and no
// command. Copies per block: each packet's data into its stream's accumulator, and each
// stream into its command's own pool buffer.
//
// Runs on its owner's thread, which is where the sink takes what it decodes.
class PciDataDecoder : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr quint32 PacketsPerDataBuffer = 64;
    // The data of 64 full packets.
    static constexpr quint32 kStreamCapacity = 65536;

    // Neither the segmenter nor the sink is owned; without a sink what it decodes is dropped.
    PciDataDecoder(PacketSegmenter* segmenter, HwSink* sink, QObject* parent = nullptr);
    ~PciDataDecoder() override;

    // The block stays the caller's; a remainder after the last whole packet is ignored.
    void Decode(quint8* block, quint32 length);

private:
    struct SampleStream
    {
        quint8* buffer = nullptr; // from the pool, for one Decode
        quint32 used = 0;
        quint32 captureUnitUuid = 0;
        quint32 type = 0;
        bool last = false;
    };

    PacketSegmenter* segmenter;
    HwSink* sink;
    std::array<std::unique_ptr<LinkPacket>, PacketsPerDataBuffer> packets;
    std::array<SampleStream, PacketsPerDataBuffer> streams;
};
