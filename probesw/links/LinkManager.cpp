#include "probesw/links/LinkManager.h"

#include "probesw/core/EventQueue.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/EyeScan.h"
#include "probesw/links/Link.h"

LinkManager::LinkManager(Platform& platform, RegBlock& regs, IpRegBlock& ipRegs, IpHwAccess& ipAccess)
    : platform_(platform), regs_(regs), ipRegs_(ipRegs), ipAccess_(ipAccess),
      sender_(StatusMsgSender::Instance())
{
}

LinkManager::~LinkManager() = default;

void LinkManager::RunLinks(EventQueue&)
{
    for (const auto& link : links_)
        regs_.SelectArea(RegBlock::kUnitArea, link->getUnitIndex());
}

VelResStd LinkManager::RunCaptures(EventQueue&)
{
    return VelResStd();
}

VelResStd LinkManager::RunEyeScans()
{
    return VelResStd();
}

Link* LinkManager::FindLink(uint32_t linkId) const
{
    for (const auto& link : links_)
        if (link->GetId() == linkId)
            return link.get();
    return nullptr;
}

Link* LinkManager::FindLinkByChannel(uint8_t unitIndex, uint8_t channelCode) const
{
    for (const auto& link : links_)
        if (link->getUnitIndex() == unitIndex && link->FindChannel(channelCode))
            return link.get();
    return nullptr;
}

std::vector<uint32_t> LinkManager::LinkIdsOnUnit(uint8_t unitIndex) const
{
    std::vector<uint32_t> ids;
    for (const auto& link : links_)
        if (link->getUnitIndex() == unitIndex)
            ids.push_back(link->GetId());
    return ids;
}
