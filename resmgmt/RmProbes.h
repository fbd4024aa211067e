#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QtGlobal>

class KComIntf;
class RmHwUnit;
class RmLogicalUnits;
class RmSystemInfo;
class RmUserSessions;

// What resource management needs of the probe interface, which lies above it (it builds the
// model from what the hardware reports): rebuilding the model and each hardware unit's KCom
// encoder.
class RmProbes
{
public:
    // Fills the lists from the hardware (the probe's system information, or the box's boards
    // against HwUnits.cfg) and creates or loads the logical units and sessions.
    virtual VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* userSessions,
                        RmSystemInfo* systemInfo) = 0;
    // The encoder stored under that key: a unit's interface index. Null when there is none.
    virtual KComIntf* GetKComIntf(qint32 key) = 0;

protected:
    ~RmProbes() = default;
};
