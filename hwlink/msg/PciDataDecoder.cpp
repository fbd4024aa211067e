/*
 * Sorts the packets of one block into streams and hands each stream to the sink as one command.
 * Decode first attaches the reusable packet objects to the block's slots, then unpacks them in
 * order and gathers their data in pool buffers. Commands go out after the packet loop, so an error
 * found late still holds back the streams gathered before it.
 */
#include "hwlink/msg/PciDataDecoder.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"

#include <cstring>

PciDataDecoder::PciDataDecoder(PacketSegmenter* segmenter, HwSink* sink, QObject* parent)
    : LoggingQObject(parent), segmenter(segmenter), sink(sink)
{
    for (auto& packet : packets)
        packet = std::make_unique<LinkPacket>(false);
}

PciDataDecoder::~PciDataDecoder() = default;

void PciDataDecoder::Decode(quint8* block, quint32 length)
{
    // Whole packets only, capped at the 64 packet objects: 2000 bytes give 2000 / 1032 = 1 packet.
    const quint32 count = std::min(length / LinkPacket::DataPacketSize, PacketsPerDataBuffer);
    for (quint32 i = 0; i < count; ++i)
        packets[i]->Attach(block + i * LinkPacket::DataPacketSize);

    BufferPool& pool = BufferPool::Instance();
    VelRes res;
    quint32 streamCount = 0;
    bool last = false;
    for (quint32 i = 0; i < count && !last; ++i) {
        uint8_t* data = nullptr;
        int32_t dataLength = 0;
        uint8_t type = 0;
        bool packetLast = false;
        quint32 uuid = 0;
        res.Append(segmenter->Unpack(*packets[i], data, dataLength, type, packetLast, uuid));
        // Types 0 and 1 are accepted. The check is skipped when Unpack has failed, so its error
        // stays the only one.
        if (!res.HasError() && type > 1)
            res.AddError(KsErr::PciPacketTypeInvalid);
        if (res.HasError()) {
            emit Log("Discarded corrupted PCI packet", VelLog::CriticalError);
            auto msg = std::make_unique<HwMsgPciCorrupted>();
            msg->AppendResult(res);
            if (sink)
                sink->TakeMsg(std::move(msg));
            // Leaves the packet loop but not the method: the loop below must still release the
            // buffers taken so far.
            break;
        }
        last = packetLast;

        SampleStream* stream = nullptr;
        for (quint32 s = 0; s < streamCount && !stream; ++s)
            if (streams[s].type == type && streams[s].captureUnitUuid == uuid)
                stream = &streams[s];
        if (!stream) {
            // A packet opens at most one stream, so 64 packets cannot run past the 64 entries.
            stream = &streams[streamCount++];
            stream->buffer = pool.Get(kStreamCapacity, BufferPool::Use::SampleStream);
            stream->used = 0;
            stream->captureUnitUuid = uuid;
            stream->type = type;
        }
        // A slot never carries more than 1024 data bytes and a block 64 slots, so no stream
        // outgrows its 65536 bytes.
        if (stream->used + quint32(dataLength) > kStreamCapacity) {
            res.AddError(KsErr::RawPciBufferOverflow);
        } else {
            std::memcpy(stream->buffer + stream->used, data, quint32(dataLength));
            stream->used += quint32(dataLength);
        }
        stream->last = packetLast;
    }

    for (quint32 s = 0; s < streamCount; ++s) {
        SampleStream& stream = streams[s];
        // With an error or no sink nothing is sent, yet the buffer is released either way.
        if (!res.HasError() && sink)
            sink->TakeCmd(std::make_unique<HwCmdSampleData>(
                stream.captureUnitUuid, stream.buffer, stream.used, stream.type == 1 ? 1 : 0, stream.last));
        // The command made its own copy of the bytes, so the accumulator can go back at once.
        pool.Release(stream.buffer);
        stream.buffer = nullptr;
    }
}
