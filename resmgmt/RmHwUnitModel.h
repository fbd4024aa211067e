#pragma once

#include "hwlink/HwUnitModel.h"

#include <QList>

class RmHwUnit;
class RmLogicalUnits;
class RmUserSessions;

// The hardware-resource model as the probe interfaces reach it: the owner's list of hardware
// units, its logical units and sessions, and a scratch list of its own for the hardware a
// reconciliation detects. The probe interfaces build the units; this builds their records.
class RmHwUnitModel : public HwUnitModel
{
public:
    RmHwUnitModel(QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits, RmUserSessions& sessions);
    ~RmHwUnitModel() override;
    RmHwUnitModel(const RmHwUnitModel&) = delete;
    RmHwUnitModel& operator=(const RmHwUnitModel&) = delete;

    void Clear(List list) override;
    Unit AppendUnit(List list, const Unit& fields, const SystemInfo& info, int unitNumber) override;
    VelRes LoadHwUnitsCfg() override;
    VelRes SaveHwUnitsCfg() override;
    bool ListsEqual() const override;
    void RetireCfgFiles() override;
    VelRes LoadLogicalUnits() override;
    VelRes LoadSessions() override;
    bool FindUnit(qint16 pciChannel, Unit& unit) const override;
    int Count(List list) const override;
    void SetDrpFolders(const std::function<QString(const QString& pciBus)>& folderOf) override;

    // Makes ProbesIntf::Init build this model over the lists it is given.
    static void Install();

    // The transceiver type's name in the model ("gtyup", ...; empty for an unknown type).
    static QString TransceiverTypeName(int32_t type);

private:
    QList<RmHwUnit*>& Of(List list) { return list == List::Model ? hwUnits : detected; }

    QList<RmHwUnit*>& hwUnits; // the owner's
    RmLogicalUnits& logicalUnits;
    RmUserSessions& sessions;
    QList<RmHwUnit*> detected;
};
