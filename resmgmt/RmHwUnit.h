#pragma once

#include <QString>

#include <memory>
#include <vector>

class QDomElement;
class QXmlStreamWriter;
class RmHwSubUnit;
class RmUnitLink;
class RmUnitMemory;

// One hardware unit: a capture board of the box on PCIe, or the attached USB probe. A plain
// record (no locks): resource management's mutex guards the list that holds it.
class RmHwUnit
{
public:
    RmHwUnit();
    ~RmHwUnit();
    RmHwUnit(const RmHwUnit&) = delete;
    RmHwUnit& operator=(const RmHwUnit&) = delete;

    QString getPciBus() const { return pciBus; }
    void setPciBus(const QString& value) { pciBus = value; }
    qint16 getPciChannel() const { return pciChannel; }
    void setPciChannel(qint16 value) { pciChannel = value; }
    qint16 getSlotNr() const { return slotNr; }
    void setSlotNr(qint16 value) { slotNr = value; }
    // The key under which the probe interface finds the unit's KCom interface; not stored.
    qint32 getInterfaceIndex() const { return interfaceIndex; }
    void setInterfaceIndex(qint32 value) { interfaceIndex = value; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    // Set at start-up from the start-up configuration; not stored.
    QString getDrpFolder() const { return drpFolder; }
    void setDrpFolder(const QString& value) { drpFolder = value; }

    // Takes ownership.
    void AddHwSubUnit(RmHwSubUnit* subUnit);
    // Null at or past the end.
    RmHwSubUnit* GetHwSubUnit(int index) const;
    int getNrOfHwSubUnits() const { return int(hwSubUnits.size()); }

    // Searching the sub-units in order, and the links of each in order.
    RmUnitLink* FindUnitLink(quint32 linkUuid) const;
    RmHwSubUnit* FindHwSubUnitOfLink(quint32 linkUuid) const;
    int IndexOfHwSubUnitOfLink(quint32 linkUuid) const;
    RmUnitMemory* UnitMemoryOfLink(quint32 linkUuid) const;

    // "pciChannel" is the interface index as well.
    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

    // The same hardware: sub-units, PCI bus, slot and channel (not the uuids).
    bool operator==(const RmHwUnit& other) const;
    bool operator!=(const RmHwUnit& other) const { return !(*this == other); }

private:
    QString pciBus;
    qint16 pciChannel = -1;
    qint16 slotNr = -1;
    qint32 interfaceIndex = -1;
    quint32 uuid = 0;
    std::vector<std::unique_ptr<RmHwSubUnit>> hwSubUnits;
    QString drpFolder;
};
