/*
 * Walks the configuration from slots through FPGAs down to firmware and software entries and hands
 * each entry to a short-lived worker object. Every level collects results in a VelRes and tests it
 * before its next item, so an error found at the bottom ends the loops above it as well. The
 * feedback object is shared by the whole walk, which lets one entry's reboot request affect the
 * boards that come later.
 */
#include "startup/KsBoardsStartupPci.h"

#include "startup/KsStartupEmbeddedSw.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupFpgaFirmware.h"

KsBoardsStartupPci::KsBoardsStartupPci(const KsBoxSettings& settings, QObject* parent)
    : LoggingQObject(parent), settings(settings)
{
}

VelRes KsBoardsStartupPci::ConfigureSlots(const QList<StartupPciSlotCfg>& pciSlots,
                                          KsStartupFeedback* feedback)
{
    VelRes res;
    for (const StartupPciSlotCfg& pciSlot : pciSlots) {
        if (res.HasError())
            break;
        res.Append(ConfigureSlot(pciSlot, feedback));
    }
    return res;
}

VelRes KsBoardsStartupPci::ConfigureSlot(const StartupPciSlotCfg& pciSlot, KsStartupFeedback* feedback)
{
    VelRes res;
    for (const StartupFpgaCfg& fpga : pciSlot.fpgas) {
        if (res.HasError())
            break;
        res.Append(ConfigureFpga(pciSlot.driver, pciSlot.bus, pciSlot.slot, fpga, feedback));
    }
    return res;
}

// Logs once per FPGA, so a slot with two of them announces itself twice. An FPGA without entries
// counts as a success.
VelRes KsBoardsStartupPci::ConfigureFpga(PciBoardAccess* driver, const QString& bus, const QString& slot,
                                         const StartupFpgaCfg& fpga, KsStartupFeedback* feedback)
{
    VelRes res;
    emit Log(QString("Configuring board in slot %1 (bus %2)...").arg(slot, bus), VelLog::Info, false);
    for (const FpgaUpdateCfg& firmware : fpga.firmware) {
        if (res.HasError())
            break;
        res.Append(ConfigureFirmware(firmware, driver, feedback));
    }
    // Read after the firmware loop, in which the flag may have been set. It is not cleared here:
    // after a request in the first slot, later slots still get their firmware but no software.
    if (!feedback->getRebootKarvo()) {
        for (const SwUpdateCfg& software : fpga.embeddedSw) {
            if (res.HasError())
                break;
            res.Append(ConfigureEmbeddedSw(software, driver, feedback));
        }
    }
    if (res.HasError())
        emit Log(QString("Failed to configure board in slot %1.").arg(slot), VelLog::CriticalError, false);
    else
        emit Log(QString("Successfully configured board in slot %1.").arg(slot), VelLog::Info, false);
    return res;
}

VelRes KsBoardsStartupPci::ConfigureFirmware(const FpgaUpdateCfg& cfg, PciBoardAccess* driver,
                                             KsStartupFeedback* feedback)
{
    // The worker gets the entry by address and is gone before the reference ends.
    KsStartupFpgaFirmware firmware(&cfg, driver, settings, this);
    return firmware.Run(feedback);
}

VelRes KsBoardsStartupPci::ConfigureEmbeddedSw(const SwUpdateCfg& cfg, PciBoardAccess* driver,
                                               KsStartupFeedback* feedback)
{
    KsStartupEmbeddedSw software(&cfg, driver, settings, this);
    return software.Run(feedback);
}
