#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/FpgaUpdateCfg.h"
#include "startup/KsBoxSettings.h"

class KsStartupFeedback;
class PciBoardAccess;

// One Firmware entry of a board at start-up: compares the FPGA firmware the board runs with
// the entry's and programs the entry's bit file when the board runs its golden image or an
// older revision.
class KsStartupFpgaFirmware : public LoggingQObject
{
    Q_OBJECT
public:
    KsStartupFpgaFirmware(const FpgaUpdateCfg* cfg, PciBoardAccess* driver, const KsBoxSettings& settings,
                          QObject* parent);

    VelRes Run(KsStartupFeedback* feedback);

private:
    // Whether the board needs the update; the read's entries when it fails.
    VelResV<bool> CheckRevision(KsStartupFeedback* feedback);
    VelRes Update();

    const FpgaUpdateCfg* cfg;
    PciBoardAccess* driver;
    KsBoxSettings settings;
};
