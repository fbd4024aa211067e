/*
 * Supplies the PCIe steps of a start-up. The parsed slots live in the configuration object and are
 * changed in place: AttachHardware stores each slot's driver there, and ConfigureBoards hands the
 * same list on, so the hardware must be attached first.
 */
#include "startup/KsStartupPci.h"

#include "hwlink/pcie/PciIntf.h"
#include "startup/KsBoardsStartupPci.h"
#include "startup/KsReboot.h"
#include "startup/KsStartupCfgPci.h"
#include "startup/KsStartupLog.h"

KsStartupPci::KsStartupPci(PciIntf* pci, QObject* parent)
    : KsStartup(parent), pci(pci), settings(KsBoxSettings::Load())
{
}

std::unique_ptr<KsStartupCfg> KsStartupPci::CreateCfg()
{
    return std::make_unique<KsStartupCfgPci>();
}

KsStartupCfgPci* KsStartupPci::getPciCfg() const
{
    // The cast relies on getCfg returning the object that CreateCfg made; a null pointer stays
    // null, which getPciSlots checks for.
    return static_cast<KsStartupCfgPci*>(getCfg());
}

QList<StartupPciSlotCfg> KsStartupPci::getPciSlots() const
{
    return getPciCfg() ? getPciCfg()->getPciSlots() : QList<StartupPciSlotCfg>();
}

VelRes KsStartupPci::AttachHardware()
{
    for (StartupPciSlotCfg& slot : getPciCfg()->getPciSlots())
        slot.driver = pci ? pci->FindChannel(slot.bus) : nullptr;
    return VelRes();
}

VelRes KsStartupPci::ConfigureBoards(KsStartupFeedback* feedback)
{
    VelRes res;
    {
        // The scope destroys this object before a reboot is started.
        KsBoardsStartupPci boards(settings, this);
        res.Append(boards.ConfigureSlots(getPciCfg()->getPciSlots(), feedback));
    }
    if (feedback->getRebootKarvo()) {
        KsReboot reboot(settings, this);
        const VelRes programmed = reboot.Run();
        res.Append(programmed);
        const VelResEntry* last = programmed.LastError();
        // Logs through res, not programmed, because the reported marks must be on the result that
        // is returned.
        if (programmed.HasError() && last && !last->isReported())
            LogUnreported(this, res);
        // The reboot stays pending when anything failed, the boards included.
        if (!res.HasError())
            feedback->setRebootKarvo(false);
    } else {
        emit Done();
    }
    return res;
}
