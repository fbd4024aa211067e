/*
 * Owns one RmFsmIpLink and passes every command, message and query on to it unchanged, returning
 * its answer. It keeps no state of its own, so the rules on locks and order are those of
 * RmFsmIpLink.
 */
#include "resmgmt/RmFsm.h"

#include "resmgmt/RmFsmIpLink.h"

RmFsm::RmFsm(ResourceManagement* resourceManagement, RmNotifyIntf* notify, QObject* parent)
    : LoggingQObject(parent), ipLink(new RmFsmIpLink(resourceManagement, notify, this))
{
}

RmFsm::~RmFsm()
{
    // Deleted here rather than by the QObject base; a deleted child leaves its parent's list, so
    // it is not deleted twice.
    delete ipLink;
    ipLink = nullptr;
}

bool RmFsm::HandleCmd(KsCmd* cmd)
{
    return ipLink->HandleCmd(cmd);
}

bool RmFsm::HandleMsg(HwMsg* msg)
{
    return ipLink->Handle(msg);
}

void RmFsm::ResetLinkContexts()
{
    ipLink->ResetLinkContexts();
}

IpType RmFsm::GetLinkIpType(quint32 logicalUnitUuid) const
{
    return ipLink->GetLinkIpType(logicalUnitUuid);
}

void RmFsm::CloseAllLinks()
{
    ipLink->CloseAllLinks();
}

std::vector<std::unique_ptr<VelCmd>> RmFsm::WithdrawRetries(const std::function<bool(const VelCmd&)>& match)
{
    return ipLink->WithdrawRetries(match);
}
