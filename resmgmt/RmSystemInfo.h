#pragma once

#include <QString>

// The probe's system information as resource management keeps it; empty until the first
// report.
struct RmSystemInfo
{
    QString serialNumber;
    quint16 fpgaRevision = 0;
    quint16 fpgaBuild = 0;
};
