#include "startup/KsStartupPci.h"

#include "startup/KsBoardsStartupPci.h"
#include "startup/KsReboot.h"
#include "startup/KsStartupLog.h"

KsStartupPci::KsStartupPci(PciIntf* pci, QObject* parent)
    : KsStartup(parent), pci(pci), settings(KsBoxSettings::Load())
{
}

VelRes KsStartupPci::Attach()
{
    return VelRes();
}

VelRes KsStartupPci::ConfigureBoards(KsStartupFeedback* feedback)
{
    VelRes res;
    {
        KsBoardsStartupPci boards(settings, this);
        res.Append(boards.ConfigureSlots(QList<StartupPciSlotCfg>(pciSlots), feedback));
    }
    if (feedback->getRebootKarvo()) {
        KsReboot reboot(settings, this);
        const VelRes programmed = reboot.Run();
        res.Append(programmed);
        const VelResEntry* last = programmed.LastError();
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
