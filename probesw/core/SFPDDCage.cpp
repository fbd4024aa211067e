/*
 * Sets up an SFP-DD cage with channel control writes before and after the presence and mask
 * update. Its report visits each channel's lane while the cage is plugged.
 */
#include "probesw/core/SFPDDCage.h"

#include "probesw/core/RegBlock.h"

void SFPDDCage::Setup()
{
    WriteChannelControls(2, 0xF);
    UpdatePresence();
    SetChannelMask();
    WriteChannelControls(0, 0x2);
}

void SFPDDCage::SetChannelMask()
{
    const uint16_t bits = ChannelBits();
    // The value has ones only outside the mask: bits 0x0022 give value 0xFFDD, so bits 1 and 5
    // become 0.
    regs_.Write(0x12, static_cast<uint16_t>(0xFFFF & ~bits), bits);
}

void SFPDDCage::ReportStatus()
{
    uint16_t status = 0;
    std::string text = BeginReport("SFP-DD", status);
    const bool plugged = status & kPlugged;
    for (std::size_t i = 0; plugged && i < channels_.size(); ++i) {
        SelectSub(channels_[i].lane);
        const uint16_t s = regs_.Read(0x12);
        if (s & kFault)
            text += "\tTX fault detected on cage channel(" + std::to_string(i) + ").\n";
        if (s & kRxLos)
            text += "\tRX LOS asserted for cage channel(" + std::to_string(i) + ").\n";
    }
    Report(text, plugged);
}
