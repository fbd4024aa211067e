#include "hwlink/probes/ProbesIntfRemote.h"

#include "hwlink/KComLinkFctCall.h"
#include "resmgmt/RmHwUnit.h"
#include "startup/KsStartup.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

VelRes ProbesIntfRemote::Open()
{
    // Without a PCIe link nothing comes from the boards: an in-process link that carries none.
    link = std::make_unique<KComLinkFctCall>();
    return ProbesIntf::Open();
}

VelRes ProbesIntfRemote::StartUp(KsStartup* startup)
{
    if (hwUnits) {
        for (RmHwUnit* unit : *hwUnits)
            unit->setDrpFolder(startup->getTransceiverDrpFolder(unit->getPciBus()));
    }
    return VelRes();
}

KComIntf* ProbesIntfRemote::GetKComIntf(qint32)
{
    return nullptr;
}
