#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QString>

class RmHwUnit;
class RmLogicUnit;

// What the logical units and the user sessions need of the object that owns them and the
// hardware-resource model (resource management): every logical unit joins and leaves the
// list through it, so that it can tell the link state machine.
class RmResourceOwner
{
public:
    // Appends the unit to the logical units' list (the list takes ownership) and announces it;
    // an error of the announcement is returned, the unit stays listed.
    virtual VelRes AddLogicalUnit(RmLogicUnit* unit) = 0;
    // Announces the removal while the unit is still listed, then takes it out and deletes it.
    virtual void RemoveLogicalUnit(RmLogicUnit* unit) = 0;
    virtual const QList<RmHwUnit*>& getHwUnits() const = 0;
    // The first logical unit with that uuid, or null.
    virtual RmLogicUnit* GetLogicUnit(quint32 uuid) const = 0;
    // A line for the server's log about one of the configuration files.
    virtual void LogCfgNote(const QString& text) = 0;

protected:
    ~RmResourceOwner() = default;
};
