/*
 * Carries the values of a new project file to the link state machine, which finds the link's
 * context through logicalUnitUuid. The fields are plain values with setters that check nothing.
 */
#pragma once

#include "base/KsCmd.h"
#include "kcom/IpType.h"
#include "resmgmt/RmMemConfig.h"

#include <QString>

// A logical unit got a new project file; lanesChanged when its link must be created anew
// because its rates or lane count changed.
class RmCmdProjectFileChanged : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdProjectFileChanged);

    RmCmdProjectFileChanged() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }
    void setLogicalUnitUuid(quint32 value) { logicalUnitUuid = value; }
    bool getLanesChanged() const { return lanesChanged; }
    void setLanesChanged(bool value) { lanesChanged = value; }
    // Refers to the command's own member, so it must not be kept beyond the command's life.
    const RmMemConfig& getMemConfig() const { return memConfig; }
    void setMemConfig(const RmMemConfig& value) { memConfig = value; }
    // RmFsmIpLink::HandleCmd copies this and ecoId into the link's context before the context's
    // state handles the command.
    QString getIpId() const { return ipId; }
    void setIpId(const QString& value) { ipId = value; }
    quint16 getEcoId() const { return ecoId; }
    void setEcoId(quint16 value) { ecoId = value; }
    bool getIbertMode() const { return ibertMode; }
    void setIbertMode(bool value) { ibertMode = value; }
    IpType getIpType() const { return ipType; }
    void setIpType(IpType value) { ipType = value; }

private:
    quint32 logicalUnitUuid = 0;
    bool lanesChanged = false;
    RmMemConfig memConfig;
    QString ipId;
    quint16 ecoId = 0;
    bool ibertMode = false;
    IpType ipType = IpType::Default;
};
