#pragma once

#include "base/KsCmd.h"
#include "kcom/IpType.h"

// Creates or deletes a unit link on the probe software, with what is to follow a deletion.
class RmCmdCreateDeleteLink : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdCreateDeleteLink);

    RmCmdCreateDeleteLink() : KsCmd(kType, 0) {}
    // A new command with other's fields and handled flag, without its result and completion
    // lock.
    RmCmdCreateDeleteLink(const RmCmdCreateDeleteLink& other);
    void ToString(QString& text) const override;

    quint32 getUnitLinkUuid() const { return unitLinkUuid; }
    void setUnitLinkUuid(quint32 value) { unitLinkUuid = value; }
    bool getCreateLink() const { return createLink; }
    void setCreateLink(bool value) { createLink = value; }
    bool getDeleteLink() const { return deleteLink; }
    void setDeleteLink(bool value) { deleteLink = value; }
    bool getAllocateMemoryAfterDeleteLink() const { return allocateMemoryAfterDeleteLink; }
    void setAllocateMemoryAfterDeleteLink(bool value) { allocateMemoryAfterDeleteLink = value; }
    bool getCreateLinkAfterDeleteLink() const { return createLinkAfterDeleteLink; }
    void setCreateLinkAfterDeleteLink(bool value) { createLinkAfterDeleteLink = value; }
    bool getAllocateLinkMemory() const { return allocateLinkMemory; }
    void setAllocateLinkMemory(bool value) { allocateLinkMemory = value; }
    IpType getIpType() const { return ipType; }
    void setIpType(IpType value) { ipType = value; }

private:
    quint32 unitLinkUuid = 0;
    bool createLink = false;
    bool deleteLink = false;
    bool allocateMemoryAfterDeleteLink = false;
    bool createLinkAfterDeleteLink = false;
    bool allocateLinkMemory = false;
    IpType ipType = IpType::Default;
};
