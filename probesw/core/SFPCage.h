#pragma once

#include "probesw/core/Cage.h"

// An SFP cage (type 1): set-up clears the control bits 0-3.
class SFPCage : public Cage
{
public:
    using Cage::Cage;
    void Setup() override;
    void ReportStatus() override;
};
