#pragma once

#include "startup/KsStartup.h"

// The start-up of a USB probe that was just taken into use: copies the probe bundle, reads
// StartUp.cfg for the probe's DRP folder and touches no hardware.
class KsStartupUsb : public KsStartup
{
    Q_OBJECT
public:
    explicit KsStartupUsb(QObject* parent = nullptr);

protected:
    std::unique_ptr<KsStartupCfg> CreateCfg() override;
    VelRes AttachHardware() override { return VelRes(); }
    VelRes ConfigureBoards(KsStartupFeedback*) override { return VelRes(); }
};
