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
    SelectSub(0);
    const uint16_t status = regs_.Read(0x12);
    const bool plugged = status & kPlugged;
    std::string text = Header("SFP");
    if (!plugged) {
        text += "\tCable unplugged.\n";
    } else {
        text += "\tCable plugged.\n";
        if (status & kFault)
            text += "\tTX fault detected.\n";
        if (status & kRxLos)
            text += "\tRX LOS asserted.\n";
    }
    Report(text, plugged);
}
