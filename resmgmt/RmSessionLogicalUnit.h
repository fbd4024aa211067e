#pragma once

#include "resmgmt/RmLogicUnit.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QDomElement;
class QXmlStreamWriter;
class RmResourceOwner;

// A capture unit of a session entry with the memory the last project file gave it.
struct RmSessionCaptureUnit
{
    quint32 uuid = 0;
    quint32 memory = 0; // MB
    quint32 index = 0;
};

// A session's entry for one logical unit. Only uuid, name, notes, project file and used
// lanes are stored in Sessions.cfg; the rest lives in memory.
class RmSessionLogicalUnit
{
public:
    explicit RmSessionLogicalUnit(RmResourceOwner* owner);
    // From a logical unit: its uuid, name and project file, and where its hardware sits.
    RmSessionLogicalUnit(RmResourceOwner* owner, const RmLogicUnit* logicalUnit);
    RmSessionLogicalUnit(const RmSessionLogicalUnit& other);
    RmSessionLogicalUnit& operator=(const RmSessionLogicalUnit& other);
    ~RmSessionLogicalUnit();

    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    QString getName() const { return name; }
    void setName(const QString& value) { name = value; }
    QString getNotes() const { return notes; }
    void setNotes(const QString& value) { notes = value; }
    QList<RmConnectorId> getConnectorIds() const { return connectorIds; }
    void AddConnectorId(const RmConnectorId& id) { connectorIds.append(id); }
    bool HasConnectorId(const RmConnectorId& id) const { return connectorIds.contains(id); }
    QString getProjectFile() const { return projectFile; }
    void setProjectFile(const QString& value) { projectFile = value; }
    // b/s
    quint64 getTxLaneRate() const { return txLaneRate; }
    void setTxLaneRate(quint64 value) { txLaneRate = value; }
    quint64 getRxLaneRate() const { return rxLaneRate; }
    void setRxLaneRate(quint64 value) { rxLaneRate = value; }
    QString getTransceiverType() const { return transceiverType; }
    void setTransceiverType(const QString& value) { transceiverType = value; }
    // 0 LPM, 1 DFE
    qint32 getEqualizationType() const { return equalizationType; }
    void setEqualizationType(qint32 value) { equalizationType = value; }
    QList<quint8> getUsedLanes() const { return usedLanes; }
    void setUsedLanes(const QList<quint8>& value) { usedLanes = value; }

    // Takes ownership.
    void AddCaptureUnit(RmSessionCaptureUnit* unit);
    void ClearCaptureUnits() { captureUnits.clear(); }
    int getNrOfCaptureUnits() const { return int(captureUnits.size()); }
    // Null outside the range.
    RmSessionCaptureUnit* getCaptureUnit(int index) const;
    RmSessionCaptureUnit* getCaptureUnitByUuid(quint32 uuid) const;
    // One capture unit per capture unit the logical unit maps, memory 0, replacing the present
    // ones.
    void TakeCaptureUnitsOf(const RmLogicUnit* logicalUnit);

    // The memory of the first logical unit with this entry's uuid; 0 when there is none.
    qint32 getMemory() const;

    // The lane numbers in decimal, joined by ",".
    QString getUsedLanesText() const;
    // Parts that are no decimal number are dropped, empty ones too; a lane keeps its value
    // modulo 256.
    void setUsedLanesText(const QString& text);

    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

private:
    RmResourceOwner* owner; // not owned
    quint32 uuid = 0;
    QString name;
    QString notes;
    QList<RmConnectorId> connectorIds;
    QString projectFile;
    quint64 txLaneRate = 0;
    quint64 rxLaneRate = 0;
    QString transceiverType;
    qint32 equalizationType = 0;
    QList<quint8> usedLanes{0, 1, 2, 3};
    std::vector<std::unique_ptr<RmSessionCaptureUnit>> captureUnits;
};
