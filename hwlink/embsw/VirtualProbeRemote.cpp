/*
 * Cuts a command frame into link packets and writes them in order to the board's channel; without
 * a channel driver each packet gets the driver-start error as its status.
 */
#include "hwlink/embsw/VirtualProbeRemote.h"

#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciBoardAccess.h"

VirtualProbeRemote::VirtualProbeRemote(PciBoardAccess* channelDriver)
    : VirtualProbe(kFctCallLink, nullptr), channelDriver(channelDriver)
{
}

qint32 VirtualProbeRemote::SendEmbSwCmd(const quint8* frame, quint32 length)
{
    const PacketOptions options(false);
    quint32 status = 0;
    for (LinkPacket* packet : segmenter.Segment(frame, length, options, 11))
        status = channelDriver ? channelDriver->Write(packet->buffer, packet->Length())
                               : quint32(KsErr::HwPcieDriverStartFailed);
    return qint32(status);
}
