#pragma once

#include "resmgmt/RmCmd.h"

// The target IP of a logical unit answered its identification: its ids beside those of the
// logical unit's project file.
class RmCmdIpInfo : public RmCmd
{
public:
    static constexpr quint32 kType = 0x300E;

    RmCmdIpInfo() : RmCmd(kType) {}

    bool getMatchingIp() const { return matchingIp; }
    void setMatchingIp(bool value) { matchingIp = value; }
    bool getMatchingEco() const { return matchingEco; }
    void setMatchingEco(bool value) { matchingEco = value; }
    quint32 getIpUuid() const { return ipUuid; }
    void setIpUuid(quint32 value) { ipUuid = value; }
    quint32 getEcoId() const { return ecoId; }
    void setEcoId(quint32 value) { ecoId = value; }
    quint32 getProjectUuid() const { return projectUuid; }
    void setProjectUuid(quint32 value) { projectUuid = value; }
    quint32 getProjectEcoId() const { return projectEcoId; }
    void setProjectEcoId(quint32 value) { projectEcoId = value; }
    quint32 getLogicUnitUuid() const { return logicUnitUuid; }
    void setLogicUnitUuid(quint32 value) { logicUnitUuid = value; }
    // Both ECO ids are non-zero.
    bool getEcoCompatible() const { return ecoCompatible; }
    void setEcoCompatible(bool value) { ecoCompatible = value; }

private:
    bool matchingIp = false;
    bool matchingEco = false;
    quint32 ipUuid = 0;
    quint32 ecoId = 0;
    quint32 projectUuid = 0;
    quint32 projectEcoId = 0;
    quint32 logicUnitUuid = 0;
    bool ecoCompatible = false;
};
