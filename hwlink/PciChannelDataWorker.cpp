/*
 * Hands each data block straight to the channel's decoder, on the calling thread.
 */
#include "hwlink/PciChannelDataWorker.h"

#include "hwlink/PciChannel.h"

void PciChannelDataWorker::HandlePciData(quint8* buffer, uint length)
{
    channel->DecodeDataBlock(buffer, length);
}
