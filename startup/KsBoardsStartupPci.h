#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/KsBoxSettings.h"
#include "startup/StartupPciSlotCfg.h"

#include <QList>

class KsStartupFeedback;

// Brings the boards of the PciSlot entries to their configured FPGA firmware and embedded
// software, slot by slot in file order; the first error ends this slot and every later one.
// Once a firmware update asks for a reboot, no embedded software is touched any more.
class KsBoardsStartupPci : public LoggingQObject
{
    Q_OBJECT
public:
    KsBoardsStartupPci(const KsBoxSettings& settings, QObject* parent);

    VelRes ConfigureSlots(const QList<StartupPciSlotCfg>& pciSlots, KsStartupFeedback* feedback);
    VelRes ConfigureSlot(const StartupPciSlotCfg& pciSlot, KsStartupFeedback* feedback);
    VelRes ConfigureFpga(PciBoardAccess* driver, const QString& bus, const QString& slot,
                         const StartupFpgaCfg& fpga, KsStartupFeedback* feedback);
    VelRes ConfigureFirmware(const FpgaUpdateCfg& cfg, PciBoardAccess* driver, KsStartupFeedback* feedback);
    VelRes ConfigureEmbeddedSw(const SwUpdateCfg& cfg, PciBoardAccess* driver, KsStartupFeedback* feedback);

private:
    KsBoxSettings settings;
};
