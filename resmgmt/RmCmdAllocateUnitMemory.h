#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmMemConfig.h"

// Gives a unit link's memory to the probe software: its segments, and with
// allocateLinkMemory its capture units' share as well.
class RmCmdAllocateUnitMemory : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdAllocateUnitMemory);

    RmCmdAllocateUnitMemory() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    quint32 getUnitLinkUuid() const { return unitLinkUuid; }
    void setUnitLinkUuid(quint32 value) { unitLinkUuid = value; }
    bool getAllocateLinkMemory() const { return allocateLinkMemory; }
    void setAllocateLinkMemory(bool value) { allocateLinkMemory = value; }
    const RmMemConfig& getLinkMemConfig() const { return linkMemConfig; }
    void setLinkMemConfig(const RmMemConfig& value) { linkMemConfig = value; }

private:
    quint32 unitLinkUuid = 0;
    bool allocateLinkMemory = false;
    RmMemConfig linkMemConfig;
};
