#pragma once

#include "hwlink/PacketSegmenter.h"

#include <QObject>

#include <cstdint>

class PciChannel;

// The server's object for the unit of one PCIe board: every KCom command frame for the unit
// leaves as type-11 link packets, without the sync word, through the channel's driver. The
// answers come back through the channel's reader and the PCIe link, not through this object.
class VirtualProbeRemote : public QObject
{
    Q_OBJECT
public:
    // The channel is not owned and must outlive this object.
    explicit VirtualProbeRemote(PciChannel* channel, QObject* parent = nullptr);

    // Called under the program's KCom command lock, so sends never overlap. Returns the code
    // of the last packet's write; 0 for an empty frame.
    int32_t SendEmbSwCmd(const uint8_t* frame, uint32_t length);
    // The send callback of a KCom encoder, with a VirtualProbeRemote as context.
    static int SendCallback(void* context, const uint8_t* bytes, uint32_t length);

    PciChannel* getChannel() const { return channel; }

private:
    PacketSegmenter segmenter;
    PciChannel* channel;
};
