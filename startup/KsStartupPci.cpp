#include "startup/KsStartupPci.h"

KsStartupPci::KsStartupPci(PciIntf* pci, QObject* parent) : KsStartup(parent), pci(pci) {}

VelRes KsStartupPci::Attach()
{
    return VelRes();
}

VelRes KsStartupPci::ConfigureBoards(KsStartupFeedback*)
{
    return VelRes();
}
