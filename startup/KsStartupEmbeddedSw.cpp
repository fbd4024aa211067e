/*
 * Brings a board's embedded software to the configured revision: reads the running revision, loads
 * the image when it differs and then reads the revision again. The steps hand their entries up in
 * results, and a step runs only while the gathered result holds no error. A disabled entry ends
 * the run before the board is touched.
 */
#include "startup/KsStartupEmbeddedSw.h"

#include "common/KsErrorCodes.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "startup/KsStartupLog.h"
#include "startup/SwUpdate.h"

#include <QFileInfo>

KsStartupEmbeddedSw::KsStartupEmbeddedSw(const SwUpdateCfg* cfg, PciBoardAccess* driver,
                                         const KsBoxSettings& settings, QObject* parent)
    : LoggingQObject(parent), cfg(cfg), driver(driver), settings(settings)
{
}

VelRes KsStartupEmbeddedSw::Run(KsStartupFeedback* feedback)
{
    VelRes res;
    if (cfg->disabled) {
        emit Log(
            QString("Configuration of embedded software with file '%1' is disabled.").arg(cfg->firmwareFile),
            VelLog::Warning, false);
        return res;
    }
    emit Log(QString("\nConfiguring embedded software using file '%1' (version is %2)...")
                 .arg(QFileInfo(cfg->firmwareFile).fileName(), cfg->revision.ToString()),
             VelLog::Info, false);
    const VelResV<bool> needed = NeedsUpdate();
    res.Append(needed);
    if (!res.HasError() && needed.getValue()) {
        res.Append(Update(feedback));
        // Only an update is followed by a second read; a revision that already matched needs none.
        if (!res.HasError())
            res.Append(CheckRevision());
    }
    if (res.HasError())
        emit Log("Failed to configure embedded software.", VelLog::CriticalError, false);
    else
        emit Log("Successfully configured embedded software.", VelLog::Info, false);
    return res;
}

VelResV<bool> KsStartupEmbeddedSw::NeedsUpdate()
{
    const VelResV<EmbSwRevision> read = ReadEmbSwRevision(driver);
    VelResV<bool> res;
    if (read.HasError()) {
        res.Append(read);
        return res;
    }
    const EmbSwRevision running = read.getValue();
    // Any difference counts, not just an older revision: a board running 2.5 with 2.4 configured
    // is taken back to 2.4.
    res.setValue(running != cfg->revision);
    if (res.getValue())
        emit Log(QString("Detected embedded software revision %1, expected %2.")
                     .arg(running.ToString(), cfg->revision.ToString()),
                 VelLog::Info, false);
    else
        emit Log(QString("Embedded software revision %1 up to date.").arg(running.ToString()), VelLog::Info,
                 false);
    return res;
}

VelRes KsStartupEmbeddedSw::Update(KsStartupFeedback* feedback)
{
    // A local object is enough, because Run returns only after the update's thread has ended.
    SwUpdate update(driver, settings.swUpdateTiming, this);
    return update.Run(cfg->firmwareFile, feedback);
}

VelRes KsStartupEmbeddedSw::CheckRevision()
{
    VelRes res;
    const VelResV<EmbSwRevision> read = ReadEmbSwRevision(driver);
    if (read.HasError()) {
        res.Append(read);
        return res;
    }
    if (read.getValue() != cfg->revision) {
        res.AddEntry(
            KsErr::StartupSwRevisionInvalid,
            QString("The running embedded software revision (%1) doesn't match the expected revision (%2).")
                .arg(read.getValue().ToString(), cfg->revision.ToString()));
        // Logs the mismatch at once and marks it reported, so that a caller that logs unreported
        // entries does not repeat it. An entry of a failed read goes up as it came from the read.
        LogUnreported(this, res);
    }
    return res;
}
