#pragma once

#include "probesw/core/Cage.h"

// An SFP-DD cage (type 2): its channel mask lives in 0x12, and it reports
// faults per cage channel.
class SFPDDCage : public Cage
{
public:
    using Cage::Cage;
    void Setup() override;
    void ReportStatus() override;
    // Clears every channel bit of 0x12.
    void SetChannelMask() override;
};
