/*
 * Runs the update's state machine on a separate thread and waits for its result.
 */
#include "startup/SwUpdate.h"

#include "startup/KsTaskThread.h"
#include "startup/SwUpdateFsm.h"

SwUpdate::SwUpdate(PciBoardAccess* driver, const SwUpdateTiming& timing, QObject* parent)
    : LoggingQObject(parent), driver(driver), timing(timing)
{
}

VelRes SwUpdate::Run(const QString& imageFile, KsStartupFeedback* feedback)
{
    return RunOnOwnThread("SwUpdateFsm", [this, imageFile, feedback] { return RunFsm(imageFile, feedback); });
}

VelRes SwUpdate::RunFsm(const QString& imageFile, KsStartupFeedback* feedback)
{
    // Made on the update's thread while this object lives on another, so its log lines arrive
    // there as queued events.
    SwUpdateFsm fsm(this, driver, timing);
    connect(&fsm, &LoggingQObject::Log, this, &LoggingQObject::Log);
    return fsm.Run(imageFile, feedback);
}
