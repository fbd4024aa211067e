#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/FpgaUpdateCfg.h"
#include "startup/KsBoxSettings.h"

// Programs a board's FPGA with the bit file of a Firmware entry through the lab tool. The
// work runs on a thread of its own ("FpgaUpdateFsm") while the caller's thread keeps its
// events flowing; log lines travel up to the parent.
class FpgaUpdate : public LoggingQObject
{
    Q_OBJECT
public:
    FpgaUpdate(const KsBoxSettings& settings, QObject* parent);

    VelRes Run(const FpgaUpdateCfg& entry);
    // The body of the update's thread, on its own copy of the entry.
    VelRes RunFsm(FpgaUpdateCfg entry);

private:
    KsBoxSettings settings;
};
