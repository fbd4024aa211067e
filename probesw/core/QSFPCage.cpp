/*
 * Brings up a QSFP cage and builds its status report, where the interrupt line counts only while a
 * module is plugged.
 */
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
    uint16_t status = 0;
    std::string text = BeginReport("QSFP", status);
    const bool plugged = status & kPlugged;
    if (plugged && (status & kFault))
        text += "\tQSFP module interrupt line asserted.\n";
    Report(text, plugged);
}
