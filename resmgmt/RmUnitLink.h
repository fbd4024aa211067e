#pragma once

#include <QList>
#include <QString>

class QDomElement;
class QXmlStreamWriter;
class RmUnitMemory;

// One transceiver link of a sub-unit. Its memory is the sub-unit's unit memory.
class RmUnitLink
{
public:
    explicit RmUnitLink(RmUnitMemory* unitMemory);
    RmUnitLink(const RmUnitLink&) = delete;
    RmUnitLink& operator=(const RmUnitLink&) = delete;

    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    // b/s
    quint64 getMaxLineRate() const { return maxLineRate; }
    void setMaxLineRate(quint64 value) { maxLineRate = value; }
    quint32 getMaxTransceivers() const { return maxTransceivers; }
    void setMaxTransceivers(quint32 value) { maxTransceivers = value; }
    quint32 getMaxCaptureFifos() const { return maxCaptureFifos; }
    void setMaxCaptureFifos(quint32 value) { maxCaptureFifos = value; }
    QString getTranscevierType() const { return transcevierType; }
    void setTranscevierType(const QString& value) { transcevierType = value; }
    RmUnitMemory* getUnitMemory() const { return unitMemory; }
    // The memorySize of the sub-unit's unit memory: a link has no memory of its own.
    quint32 getMemorySize() const;

    // The lanes the connected session uses; in memory only.
    void ClearUsedLanes() { usedLanes.clear(); }
    void AddUsedLane(qint32 lane) { usedLanes.append(lane); }
    int getNrOfUsedLanes() const { return usedLanes.size(); }
    // -1 past the end.
    qint32 getUsedLane(int index) const
    {
        return index >= 0 && index < usedLanes.size() ? usedLanes.at(index) : -1;
    }

    // Child elements of a UnitLink are ignored.
    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

    // The same hardware: capture FIFOs, transceivers and line rate (not the uuid, nor the
    // transceiver type).
    bool operator==(const RmUnitLink& other) const;
    bool operator!=(const RmUnitLink& other) const { return !(*this == other); }

private:
    quint32 uuid = 0;
    quint64 maxLineRate = 0;
    quint32 maxTransceivers = 0;
    QList<qint32> usedLanes;
    quint32 maxCaptureFifos = 0;
    QString transcevierType;
    RmUnitMemory* unitMemory; // not owned
};
