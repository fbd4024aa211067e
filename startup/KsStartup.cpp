#include "startup/KsStartup.h"

KsStartup::KsStartup(QObject* parent) : LoggingQObject(parent) {}

VelRes KsStartup::Run(bool configureBoards, KsStartupFeedback* feedback)
{
    VelRes res;
    emit Log("\nStarting system...", VelLog::Info, false);
    res.Append(Attach());
    if (!res.HasError() && configureBoards)
        res.Append(ConfigureBoards(feedback));
    if (res.HasError())
        emit Log("Failed to start system.\n", VelLog::CriticalError, false);
    else
        emit Log("System up and running.\n", VelLog::Info, false);
    return res;
}
