#pragma once

#include "resmgmt/RmUnitMemory.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QDomElement;
class QXmlStreamWriter;
class RmHwUnit;
class RmUnitLink;

// A channel group as the hardware reports it; in memory only.
class RmLaneGroup
{
public:
    QString getName() const { return name; }
    void setName(const QString& value) { name = value; }
    QList<quint32> getLanes() const { return lanes; }
    void setLanes(const QList<quint32>& value) { lanes = value; }

private:
    QString name;
    QList<quint32> lanes;
};

// One probe unit of a hardware unit: its capture memory and its transceiver links.
class RmHwSubUnit
{
public:
    explicit RmHwSubUnit(RmHwUnit* hwUnit);
    ~RmHwSubUnit();
    RmHwSubUnit(const RmHwSubUnit&) = delete;
    RmHwSubUnit& operator=(const RmHwSubUnit&) = delete;

    RmHwUnit* getHwUnit() const { return hwUnit; }
    // The owning unit's slot number.
    qint16 getHwUnitSlotNr() const;
    quint32 getIndex() const { return index; }
    void setIndex(quint32 value) { index = value; }
    quint32 getConnectorNr() const { return connectorNr; }
    void setConnectorNr(quint32 value) { connectorNr = value; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    quint32 getMaxCaptureFifos() const { return maxCaptureFifos; }
    void setMaxCaptureFifos(quint32 value) { maxCaptureFifos = value; }
    RmUnitMemory* getUnitMemory() { return &unitMemory; }
    const RmUnitMemory* getUnitMemory() const { return &unitMemory; }

    // Both take ownership.
    void AddUnitLink(RmUnitLink* link);
    void AddLaneGroup(RmLaneGroup* group);
    int getNrOfUnitLinks() const { return int(unitLinks.size()); }
    // Null outside the range.
    RmUnitLink* getUnitLink(int index) const;
    RmUnitLink* FindUnitLink(quint32 linkUuid) const;
    int getNrOfLaneGroups() const { return int(laneGroups.size()); }
    RmLaneGroup* getLaneGroup(int index) const;

    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

    // The same hardware: links, connector, index, memory and capture FIFOs (not the uuids).
    bool operator==(const RmHwSubUnit& other) const;
    bool operator!=(const RmHwSubUnit& other) const { return !(*this == other); }

private:
    RmHwUnit* hwUnit; // not owned
    quint32 index = 0;
    quint32 connectorNr = 0;
    quint32 uuid = 0;
    RmUnitMemory unitMemory;
    quint32 maxCaptureFifos = 0;
    std::vector<std::unique_ptr<RmUnitLink>> unitLinks;
    std::vector<std::unique_ptr<RmLaneGroup>> laneGroups;
};
