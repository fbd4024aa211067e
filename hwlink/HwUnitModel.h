#pragma once

#include "base/VelRes.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class RmHwUnit;
class RmLogicalUnits;
class RmUserSessions;
class SystemInfo;

// What the probe interfaces need of the hardware-resource model and its three files
// (HwUnits.cfg, LogicalUnits.cfg, Sessions.cfg). The model's records and files belong to
// resource management, which is built above this library and implements this over its own
// lists (RmHwUnitModel); the probe interfaces see a unit only through its fields here.
class HwUnitModel
{
public:
    // Resource management installs the factory that makes its model over the lists it hands
    // to ProbesIntf::Init, before any probe interface is initialised.
    using Factory = std::unique_ptr<HwUnitModel> (*)(QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits,
                                                     RmUserSessions& sessions);
    static void SetFactory(Factory factory);
    // Null while no factory is installed.
    static std::unique_ptr<HwUnitModel> Create(QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits,
                                               RmUserSessions& sessions);

    // The model's own list, or the scratch list into which a reconciliation builds the
    // detected hardware.
    enum class List
    {
        Model,
        Detected
    };

    struct Unit
    {
        QString pciBus;
        qint16 pciChannel = -1;
        qint16 slotNr = -1;
        qint32 interfaceIndex = -1;
        quint32 uuid = 0;
        QList<quint32> subUnitUuids; // in index order
    };

    virtual ~HwUnitModel() = default;

    // Deletes every unit of the list.
    virtual void Clear(List list) = 0;
    // Appends a unit with those fields and a fresh uuid, then one sub-unit per probe unit of
    // the system information, each with a fresh uuid, its unit memory holding one segment and
    // one unit link whose ids are composed of its index and unitNumber. Returns the unit as
    // built.
    virtual Unit AppendUnit(List list, const Unit& fields, const SystemInfo& info, int unitNumber) = 0;
    // HwUnits.cfg into the model's list (an absent file leaves it empty and is no error).
    virtual VelRes LoadHwUnitsCfg() = 0;
    // The model's list into HwUnits.cfg.
    virtual VelRes SaveHwUnitsCfg() = 0;
    // The same hardware in both lists, unit by unit.
    virtual bool ListsEqual() const = 0;
    // Moves the three files aside (each kept as its backup), in the order above.
    virtual void RetireCfgFiles() = 0;
    // Each loads its file, or creates its defaults when the file yields nothing.
    virtual VelRes LoadLogicalUnits() = 0;
    virtual VelRes LoadSessions() = 0;
    // The model's first unit on that PCIe channel; false when there is none.
    virtual bool FindUnit(qint16 pciChannel, Unit& unit) const = 0;
    virtual int Count(List list) const = 0;
    // Sets the DRP folder of every unit of the model from its PCI address.
    virtual void SetDrpFolders(const std::function<QString(const QString& pciBus)>& folderOf) = 0;
};
