/*
 * Passes each queued block back to its channel for decoding.
 */
#include "hwlink/pcie/PciChannelDataWorker.h"

#include "hwlink/pcie/PciChannel.h"

void PciChannelDataWorker::HandlePciData(quint8* buffer, uint length)
{
    channel->DecodeDataBlock(buffer, length);
}
