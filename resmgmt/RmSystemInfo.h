#pragma once

#include "kcom/SystemInfo.h"

#include <QMutex>

// The probe's system information as resource management keeps it; empty until the first
// report. Written by the probe interface on the thread that delivers the report (the KCom
// reader), read by the probe-information request on the management engine's worker: its own
// lock guards it.
class RmSystemInfo
{
public:
    void Set(const SystemInfo& value)
    {
        QMutexLocker lock(&mutex);
        info = value;
    }
    SystemInfo Get() const
    {
        QMutexLocker lock(&mutex);
        return info;
    }

private:
    mutable QMutex mutex;
    SystemInfo info;
};
