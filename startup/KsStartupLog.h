#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

// Logs the texts of the result's entries not yet reported, as one critical error from source,
// and marks them reported, so that each failure reaches the log once.
void LogUnreported(LoggingQObject* source, VelRes& result);
