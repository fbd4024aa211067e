#include "probesw/core/QSFPCage.h"

#include "probesw/core/RegBlock.h"

void QSFPCage::Setup()
{
    WriteChannelControls(2, 0xF);
    regs_.Read(0x11);
    SetChannelMask();
    UpdatePresence();
    WriteChannelControls(0, 0x2);
}

void QSFPCage::ReportStatus()
{
    SelectSub(0);
    const uint16_t status = regs_.Read(0x12);
    const bool plugged = status & kPlugged;
    std::string text = Header("QSFP");
    if (!plugged) {
        text += "\tCable unplugged.\n";
    } else {
        text += "\tCable plugged.\n";
        if (status & kFault)
            text += "\tQSFP module interrupt line asserted.\n";
    }
    Report(text, plugged);
}
