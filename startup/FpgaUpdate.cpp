/*
 * Hands one firmware entry to a fresh FpgaUpdateFsm on a separate thread and returns that
 * machine's result to the caller.
 */
#include "startup/FpgaUpdate.h"

#include "startup/FpgaUpdateFsm.h"
#include "startup/KsTaskThread.h"

FpgaUpdate::FpgaUpdate(const KsBoxSettings& settings, QObject* parent)
    : LoggingQObject(parent), settings(settings)
{
}

VelRes FpgaUpdate::Run(const FpgaUpdateCfg& entry)
{
    return RunOnOwnThread("FpgaUpdateFsm", [this, entry] { return RunFsm(entry); });
}

VelRes FpgaUpdate::RunFsm(FpgaUpdateCfg entry)
{
    // Built here and not in Run, so that it is made on the update's thread.
    FpgaUpdateFsm fsm(settings);
    connect(&fsm, &LoggingQObject::Log, this, &LoggingQObject::Log);
    return fsm.Run(&entry);
}
