#pragma once

#include "base/KsCmd.h"
#include "kcom/IpType.h"
#include "resmgmt/RmCmdCaller.h"
#include "resmgmt/RmMemConfig.h"

#include <QByteArray>
#include <QString>

// A client's project file for one logical unit of a session, with the settings of the link
// and the capture memory it asks for. It is taken only from the capture port of that very
// session (the port's engine stamps its session on the way to the management engine) and
// from the client that holds the session.
class RmCmdUpdateProjectFile : public KsCmd, public RmCmdCaller
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdUpdateProjectFile);

    RmCmdUpdateProjectFile() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    quint32 getSessionUuid() const { return sessionUuid; }
    void setSessionUuid(quint32 value) { sessionUuid = value; }
    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }
    void setLogicalUnitUuid(quint32 value) { logicalUnitUuid = value; }
    QString getFileName() const { return fileName; }
    void setFileName(const QString& value) { fileName = value; }
    const QByteArray& getFileData() const { return fileData; }
    void setFileData(const QByteArray& value) { fileData = value; }
    // b/s
    quint64 getTxLaneRate() const { return txLaneRate; }
    void setTxLaneRate(quint64 value) { txLaneRate = value; }
    quint64 getRxLaneRate() const { return rxLaneRate; }
    void setRxLaneRate(quint64 value) { rxLaneRate = value; }
    quint32 getNrOfLanes() const { return nrOfLanes; }
    void setNrOfLanes(quint32 value) { nrOfLanes = value; }
    QString getTransceiverType() const { return transceiverType; }
    void setTransceiverType(const QString& value) { transceiverType = value; }
    // 0 LPM, 1 DFE
    qint32 getEqualizationType() const { return equalizationType; }
    void setEqualizationType(qint32 value) { equalizationType = value; }
    const RmMemConfig& getMemConfig() const { return memConfig; }
    void setMemConfig(const RmMemConfig& value) { memConfig = value; }
    QString getIpUuid() const { return ipUuid; }
    void setIpUuid(const QString& value) { ipUuid = value; }
    quint16 getEcoId() const { return ecoId; }
    void setEcoId(quint16 value) { ecoId = value; }
    bool getIbertMode() const { return ibertMode; }
    void setIbertMode(bool value) { ibertMode = value; }
    // 0 DefaultIp, 1 ExtendedWidthIp
    IpType getIpType() const { return ipType; }
    void setIpType(IpType value) { ipType = value; }
    // The session of the capture port that received the file; unset until that port's engine
    // passes the command on. Not part of the text.
    bool hasPortSession() const { return portSessionSet; }
    quint32 getPortSessionUuid() const { return portSessionUuid; }
    void setPortSessionUuid(quint32 value)
    {
        portSessionUuid = value;
        portSessionSet = true;
    }

private:
    quint32 sessionUuid = 0;
    quint32 logicalUnitUuid = 0;
    QString fileName;
    QByteArray fileData;
    quint64 txLaneRate = 0;
    quint64 rxLaneRate = 0;
    quint32 nrOfLanes = 0;
    QString transceiverType;
    qint32 equalizationType = 0;
    RmMemConfig memConfig;
    QString ipUuid;
    quint16 ecoId = 0;
    bool ibertMode = false;
    IpType ipType = IpType::Default;
    bool portSessionSet = false;
    quint32 portSessionUuid = 0;
};
