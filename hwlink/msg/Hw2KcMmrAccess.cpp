/*
 * Turns a register access into a KCom command, asking for the probe first, so an access that names
 * both the probe and the IP goes to the probe.
 */
#include "hwlink/msg/Hw2KcMmrAccess.h"

#include "hwlink/msg/HwCmdMmrAccess.h"
#include "kcom/KComCommands.h"

namespace {
void FillAccess(const HwCmdMmrAccess& access, RegisterAccess& target)
{
    target.setType(static_cast<int32_t>(access.getAccessType()));
    target.setMode(static_cast<int32_t>(access.getMode()));
    // The KCom fields are signed: an address of 0x80000000 or above becomes a negative number with
    // the same 32 bits.
    target.setAddr(static_cast<int32_t>(access.getAddress()));
    if (access.isRead())
        target.ResizeData(1);
    else
        target.AddData(access.getData(), access.getMask());
}
} // namespace

std::unique_ptr<KComCmd> Hw2KcMmrAccess::ToKComCmd(const KsCmd& cmd, VelRes*) const
{
    // Any other command gives none, and no error is reported.
    const auto* access = dynamic_cast<const HwCmdMmrAccess*>(&cmd);
    if (!access)
        return nullptr;
    if (access->getProbeAccess()) {
        auto kcom = std::make_unique<KComCmd_ProbeRegisterAccess>();
        kcom->Payload().setBank(static_cast<int32_t>(access->getBank()));
        kcom->Payload().setIndex(static_cast<int32_t>(access->getIndex()));
        FillAccess(*access, kcom->Payload());
        return kcom;
    }
    if (access->getIpAccess()) {
        auto kcom = std::make_unique<KComCmd_IpRegisterAccess>();
        kcom->Payload().setLink(static_cast<int32_t>(access->getIndex()));
        FillAccess(*access, kcom->Payload());
        return kcom;
    }
    return nullptr;
}
