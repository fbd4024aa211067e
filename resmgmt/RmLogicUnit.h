#pragma once

#include "resmgmt/RmLogicLink.h"

#include <QList>
#include <QString>

class QDomElement;
class QXmlStreamWriter;
class RmHwSubUnit;

// Where a logical unit's hardware sits: the slot of its hardware unit and the connector of
// its sub-unit. A client sees it as slotNr * 65536 + connectorNr.
struct RmConnectorId
{
    quint16 slotNr = 0;
    quint16 connectorNr = 0;

    bool operator==(const RmConnectorId& other) const
    {
        return slotNr == other.slotNr && connectorNr == other.connectorNr;
    }
};

// A named share of one hardware sub-unit, bound to one of its unit links, with a memory
// budget in MB and its capture units.
class RmLogicUnit
{
public:
    explicit RmLogicUnit(RmHwSubUnit* hwSubUnit = nullptr);
    RmLogicUnit(const RmLogicUnit&) = delete;
    RmLogicUnit& operator=(const RmLogicUnit&) = delete;

    // Not stored: set by the defaults, or resolved from the unit link after loading.
    RmHwSubUnit* getHwSubUnit() const { return hwSubUnit; }
    void setHwSubUnit(RmHwSubUnit* value) { hwSubUnit = value; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    QString getName() const { return name; }
    void setName(const QString& value) { name = value; }
    qint32 getMemory() const { return memory; }
    void setMemory(qint32 value) { memory = value; }
    QString getProjectFile() const { return projectFile; }
    void setProjectFile(const QString& value) { projectFile = value; }
    RmLogicLink* getLogicLink() { return &logicLink; }
    const RmLogicLink* getLogicLink() const { return &logicLink; }

    bool HasCaptureUnit(quint32 uuid) const { return logicLink.HasCaptureUnit(uuid); }
    QList<quint32> getCaptureUnitUuids() const { return logicLink.getCaptureUnitUuids(); }
    // One entry; empty while the sub-unit is not known.
    QList<RmConnectorId> ConnectorIds() const;

    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

private:
    RmHwSubUnit* hwSubUnit; // not owned
    quint32 uuid = 0;
    QString name;
    qint32 memory = 0;
    RmLogicLink logicLink;
    QString projectFile;
};
