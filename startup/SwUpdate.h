#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/SwUpdateTiming.h"

#include <QString>

class KsStartupFeedback;
class PciBoardAccess;

// Replaces a board's embedded software with an S-record image through its bootloader. The
// work runs on a thread of its own ("SwUpdateFsm") while the caller's thread keeps its
// events flowing; log lines travel up to the parent. A failed update asks the server to
// restart (the feedback's restartServerApp).
class SwUpdate : public LoggingQObject
{
    Q_OBJECT
public:
    SwUpdate(PciBoardAccess* driver, const SwUpdateTiming& timing, QObject* parent);

    VelRes Run(const QString& imageFile, KsStartupFeedback* feedback);
    VelRes RunFsm(const QString& imageFile, KsStartupFeedback* feedback);

private:
    PciBoardAccess* driver; // not owned; used by the update's thread alone while it runs
    SwUpdateTiming timing;
};
