/*
 * Cuts a command frame into link packets and writes them in order through the channel's driver.
 */
#include "hwlink/VirtualProbeRemote.h"

#include "hwlink/PciChannel.h"
#include "hwlink/PciDriver.h"
#include "server/KsErrorCodes.h"

namespace {

constexpr uint8_t kCommandType = 11;

} // namespace

VirtualProbeRemote::VirtualProbeRemote(PciChannel* channel, QObject* parent)
    : QObject(parent), channel(channel)
{
}

int32_t VirtualProbeRemote::SendEmbSwCmd(const uint8_t* frame, uint32_t length)
{
    // Fetched anew for each frame, so a driver that appears or goes between sends is noticed;
    // without one the result is the not-open code.
    PciDriver* driver = channel->getDriver();
    int32_t code = 0;
    for (LinkPacket* packet : segmenter.Segment(frame, length, PacketOptions(false), kCommandType))
        code = driver ? int32_t(driver->Write(packet->buffer, packet->Length()))
                      : int32_t(KsErr::HwPcieBoardNotOpen);
    return code;
}

int VirtualProbeRemote::SendCallback(void* context, const uint8_t* bytes, uint32_t length)
{
    // The context must be a VirtualProbeRemote, since the cast is unchecked.
    return static_cast<VirtualProbeRemote*>(context)->SendEmbSwCmd(bytes, length);
}
