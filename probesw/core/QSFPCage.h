#pragma once

#include "probesw/core/Cage.h"

// A QSFP cage (type 3): set-up pulses bit 1 of every channel's control bits.
class QSFPCage : public Cage
{
public:
    using Cage::Cage;
    void Setup() override;
    void ReportStatus() override;
};
