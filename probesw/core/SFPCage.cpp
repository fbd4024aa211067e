/*
 * Clears an SFP cage's control bits before it updates presence and the channel mask, and adds
 * fault lines to its report only while plugged.
 */
#include "probesw/core/SFPCage.h"

#include "probesw/core/RegBlock.h"

void SFPCage::Setup()
{
    SelectSub(0);
    regs_.Write(0x12, 0, 0xF);
    UpdatePresence();
    SetChannelMask();
}

void SFPCage::ReportStatus()
{
    uint16_t status = 0;
    std::string text = BeginReport("SFP", status);
    const bool plugged = status & kPlugged;
    if (plugged && (status & kFault))
        text += "\tTX fault detected.\n";
    if (plugged && (status & kRxLos))
        text += "\tRX LOS asserted.\n";
    Report(text, plugged);
}
