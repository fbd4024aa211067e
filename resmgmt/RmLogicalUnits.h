#pragma once

#include "base/VelRes.h"

#include <QList>

class RmLogicUnit;
class RmResourceOwner;
class RmUnitLink;

// The logical units users work with, kept in LogicalUnits.cfg so that their uuids and those
// of their capture units survive restarts while the hardware stays the same. Every addition
// and removal goes through the owner, which tells the link state machine; the owner's
// hardware-unit list is the model the units are bound to. No lock of its own: the owner's
// mutex guards it.
class RmLogicalUnits
{
public:
    explicit RmLogicalUnits(RmResourceOwner* owner);
    // Deletes what is still listed, without telling the owner (it removes them first).
    ~RmLogicalUnits();
    RmLogicalUnits(const RmLogicalUnits&) = delete;
    RmLogicalUnits& operator=(const RmLogicalUnits&) = delete;

    // One logical unit per hardware sub-unit, named "Logical unit 1", 2, ... across the
    // hardware units, with the sub-unit's whole memory, its link and one capture unit per
    // capture FIFO of the link, all with fresh ids; then Save, whose result it returns.
    VelRes CreateDefaults();
    // The units of LogicalUnits.cfg, each bound to the sub-unit of its unit link. A unit whose
    // link the model no longer has is dropped alone. When the file is absent, unusable or
    // yields no unit, the defaults replace it (an unusable file is kept as its backup, and
    // the log says so) and their result is returned.
    VelRes Load();
    VelRes Save() const;
    // Through the owner, front to back.
    void RemoveAll();
    // The unit link of the first logical unit that has the capture unit, or null.
    RmUnitLink* FindUnitLinkOfCaptureUnit(quint32 captureUnitUuid) const;

    // The list itself, for the owner.
    int getCount() const { return units.size(); }
    // Null past the end.
    RmLogicUnit* getAt(int index) const { return units.value(index, nullptr); }
    // The first unit with that uuid, or null.
    RmLogicUnit* Find(quint32 uuid) const;
    // Takes ownership.
    void Append(RmLogicUnit* unit) { units.append(unit); }
    // Takes the unit out of the list and hands ownership to the caller; false when not listed.
    bool Take(RmLogicUnit* unit) { return units.removeOne(unit); }

private:
    RmResourceOwner* owner; // not owned
    QList<RmLogicUnit*> units;
};
