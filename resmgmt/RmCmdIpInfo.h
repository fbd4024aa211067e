#pragma once

#include "base/KsCmd.h"

#include <QString>

// The target IP of a logical unit answered its identification: its ids beside those of the
// logical unit's project file; the clients are told.
class RmCmdIpInfo : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdIpInfo);

    RmCmdIpInfo() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    bool getMatchingIp() const { return matchingIp; }
    void setMatchingIp(bool value) { matchingIp = value; }
    bool getEcoCompatible() const { return ecoCompatible; }
    void setEcoCompatible(bool value) { ecoCompatible = value; }
    bool getMatchingEco() const { return matchingEco; }
    void setMatchingEco(bool value) { matchingEco = value; }
    // The identity the IP reports.
    QString getIpUuid() const { return ipUuid; }
    void setIpUuid(const QString& value) { ipUuid = value; }
    quint16 getEcoId() const { return ecoId; }
    void setEcoId(quint16 value) { ecoId = value; }
    // The identity the project file announced.
    QString getProjectUuid() const { return projectUuid; }
    void setProjectUuid(const QString& value) { projectUuid = value; }
    quint16 getProjectEcoId() const { return projectEcoId; }
    void setProjectEcoId(quint16 value) { projectEcoId = value; }
    quint32 getLogicUnitUuid() const { return logicUnitUuid; }
    void setLogicUnitUuid(quint32 value) { logicUnitUuid = value; }

private:
    bool matchingIp = false;
    bool ecoCompatible = false;
    bool matchingEco = false;
    QString ipUuid;
    quint16 ecoId = 0;
    QString projectUuid;
    quint16 projectEcoId = 0;
    quint32 logicUnitUuid = 0;
};
