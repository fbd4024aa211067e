#pragma once

#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/embsw/VirtualProbe.h"

class PciBoardAccess;

// A unit of one of the box's PCIe boards: command frames go to the board in type-11 link
// packets (no sync word) through the board's channel; the answers come back through the
// channel's reader, not through this object.
class VirtualProbeRemote : public VirtualProbe
{
    Q_OBJECT
public:
    // The channel's driver is not owned.
    explicit VirtualProbeRemote(PciBoardAccess* channelDriver);

    // The status code of the last packet's write; 0 for an empty frame.
    qint32 SendEmbSwCmd(const quint8* frame, quint32 length) override;

private:
    PacketSegmenter segmenter;
    PciBoardAccess* channelDriver;
};
