#pragma once

#include "base/VelCmdHandler.h"

class HwCmd;

// The handler of the PCIe command engine: passes every hardware command on through
// HwCmdSignal, on the engine's queue worker, and leaves its handled flag as it is.
class PciCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    explicit PciCmdHandler(QObject* parent = nullptr) : VelCmdHandler(parent) {}

    void Handle(VelCmd* cmd) override;

signals:
    void HwCmdSignal(HwCmd* cmd);
};
