#pragma once

#include "base/VelRes.h"

#include <QList>

class RmHwSubUnit;
class RmHwUnit;
class RmUnitLink;

// Operations on a list of hardware units. The list owns its units; whoever holds the list
// (resource management, or a probe interface's list of detected units) deletes them.

// Empties the list, then reads HwUnits.cfg into it: one unit per HwUnit element. A missing
// file leaves the list empty and is no error; a file that does not parse or has another
// kind's Root id leaves it empty with 0x80030024 and 0x80030025, or 0x80030025.
VelRes LoadHwUnitsCfg(QList<RmHwUnit*>& list);
// Writes the list, in order, to HwUnits.cfg (0x80030022 when it cannot be written, with the
// old file left in place).
VelRes SaveHwUnitsCfg(const QList<RmHwUnit*>& list);
// Takes the units out from the front and deletes each.
void ClearHwUnitList(QList<RmHwUnit*>& list);
// ClearHwUnitList, then deletes the list itself.
void DeleteHwUnitList(QList<RmHwUnit*>* list);
// The same hardware, unit by unit in list order; the uuids of units, sub-units and links,
// interface indexes, DRP folders, transceiver types, lane groups and used lanes are not
// compared, segment uuids are.
bool HwUnitListsEqual(const QList<RmHwUnit*>& a, const QList<RmHwUnit*>& b);
// The first unit on that PCIe channel, or null.
RmHwUnit* FindHwUnit(const QList<RmHwUnit*>& list, qint16 pciChannel);

// Lookups of a unit link over every unit of the list, in order; null when no unit holds it.
RmHwUnit* FindHwUnitOfLink(const QList<RmHwUnit*>& list, quint32 linkUuid);
RmHwSubUnit* FindHwSubUnitOfLink(const QList<RmHwUnit*>& list, quint32 linkUuid);
RmUnitLink* FindUnitLink(const QList<RmHwUnit*>& list, quint32 linkUuid);
