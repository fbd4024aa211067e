/*
 * Turns a result's unreported entries into one log line, if any.
 */
#include "startup/KsStartupLog.h"

void LogUnreported(LoggingQObject* source, VelRes& result)
{
    const QString text = result.ToString(true);
    if (!text.isEmpty())
        emit source->Log(text, VelLog::CriticalError, false);
}
