#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmMemConfig.h"

// A new distribution of a link's capture memory over its capture units. The
// LinkMemoryAllocation RPC stores the logical unit's uuid in unitLinkUuid.
class RmCmdReallocateLinkMemory : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdReallocateLinkMemory);

    RmCmdReallocateLinkMemory() : KsCmd(kType, 0) {}
    // A whole copy, result and completion lock included, to run the command again later: the
    // caller takes the completion lock off the original, so that only the copy releases the
    // waiting client.
    RmCmdReallocateLinkMemory(const RmCmdReallocateLinkMemory& other) = default;
    void ToString(QString& text) const override;

    quint32 getUnitLinkUuid() const { return unitLinkUuid; }
    void setUnitLinkUuid(quint32 value) { unitLinkUuid = value; }
    const RmMemConfig& getMemConfig() const { return memConfig; }
    void setMemConfig(const RmMemConfig& value) { memConfig = value; }
    // Run again while the link is busy, retries times at most, retryDelay ms apart.
    bool getRetry() const { return retry; }
    void setRetry(bool value) { retry = value; }
    quint32 getRetries() const { return retries; }
    void setRetries(quint32 value) { retries = value; }
    quint32 getRetryDelay() const { return retryDelay; }
    void setRetryDelay(quint32 value) { retryDelay = value; }

private:
    quint32 unitLinkUuid = 0;
    RmMemConfig memConfig;
    bool retry = false;
    quint32 retries = 30;
    quint32 retryDelay = 10;
};
