/*
 * Decides whether a board's FPGA needs the configured bit file and programs it if so. Run looks
 * for the file, then compares revisions, then updates, and stops at the first error. The feedback
 * record carries the outcome to the caller: whether the golden image was running, whether firmware
 * was loaded and whether a reboot is wanted. The revision is not read again after programming.
 */
#include "startup/KsStartupFpgaFirmware.h"

#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "startup/FpgaUpdate.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupLog.h"

#include <QFileInfo>

KsStartupFpgaFirmware::KsStartupFpgaFirmware(const FpgaUpdateCfg* cfg, PciBoardAccess* driver,
                                             const KsBoxSettings& settings, QObject* parent)
    : LoggingQObject(parent), cfg(cfg), driver(driver), settings(settings)
{
}

VelRes KsStartupFpgaFirmware::Run(KsStartupFeedback* feedback)
{
    VelRes res;
    if (cfg->disabled) {
        emit Log(QString("Configuration of JTAG target %1 is disabled.").arg(cfg->jtagTarget),
                 VelLog::Warning, false);
        return res;
    }
    const QString fileName = QFileInfo(cfg->bitFile).fileName();
    emit Log(QString("\nConfiguring FPGA firmware using file '%1' (version is %2)...")
                 .arg(fileName, cfg->revision.ToString()),
             VelLog::Info, false);
    // Checked before the board is read, so a missing file is an error even when the board's
    // firmware is current.
    if (!QFileInfo::exists(cfg->bitFile)) {
        res.AddEntry(KsErr::StartupFpgaFirmwareNotFound,
                     QString("FPGA firmware file '%1' not found.").arg(fileName));
        LogUnreported(this, res);
    } else {
        const VelResV<bool> needed = CheckRevision(feedback);
        res.Append(needed);
        if (!res.HasError() && needed.getValue()) {
            res.AppendErrors(Update());
            if (!res.HasError()) {
                // Set only after a programming without errors; KsStartupPci::ConfigureBoards acts
                // on the reboot flag once the boards are done.
                feedback->setFirmwareLoaded(true);
                feedback->setRebootKarvo(true);
            }
        }
    }
    if (res.HasError())
        emit Log("Failed to configure FPGA firmware.", VelLog::CriticalError, false);
    else if (feedback->getFirmwareLoaded())
        emit Log("Successfully configured FPGA firmware.", VelLog::Info, false);
    else
        emit Log("FPGA firmware already up-to-date.", VelLog::Info, false);
    return res;
}

VelResV<bool> KsStartupFpgaFirmware::CheckRevision(KsStartupFeedback* feedback)
{
    const VelResV<HwRevision> read = ReadHwRevision(driver);
    VelResV<bool> res;
    if (read.HasError()) {
        res.Append(read);
        return res;
    }
    const HwRevision detected = read.getValue();
    const bool golden = detected.isGolden();
    // The golden image is replaced whatever its revision. Otherwise only an older one is: with
    // 1.5.0 configured, 1.4.0 gives true while 1.5.0 and 1.6.0 give false, so newer firmware is
    // kept.
    res.setValue(golden || detected < cfg->revision);
    feedback->setGoldenFpgaFirmware(golden);
    emit Log(QString("Detected %1FPGA firmware revision %2, expected %3%4.")
                 .arg(golden ? "golden " : "", detected.ToString(), golden ? "application firmware " : "",
                      cfg->revision.ToString()),
             VelLog::Info, false);
    emit Log(res.getValue() ? "Updating FPGA firmware..." : "FPGA firmware up do date.", VelLog::Info, false);
    return res;
}

VelRes KsStartupFpgaFirmware::Update()
{
    FpgaUpdate update(settings, this);
    return update.Run(*cfg);
}
