#include "hwlink/pcie/KComLinkPci.h"

#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/pcie/PciCmdEngine.h"
#include "hwlink/pcie/PciIntf.h"
#include "hwlink/pcie/ProbeMsgQueue.h"
#include "common/KsErrorCodes.h"

KComLinkPci::KComLinkPci(QObject* parent) : KComLink(parent) {}

KComLinkPci::~KComLinkPci()
{
    delete pci;
    pci = nullptr;
    delete msgQueue;
    msgQueue = nullptr;
    delete engine;
    engine = nullptr;
}

bool KComLinkPci::Failed(VelRes& res)
{
    if (!res.HasError())
        return false;
    emit Log(res.ToString(true), VelLog::Info);
    return true;
}

VelRes KComLinkPci::Open()
{
    VelRes res;
    pci = new PciIntf(this);
    res.Append(pci->Detect());
    if (Failed(res))
        return res;

    msgQueue = new ProbeMsgQueue;
    connect(pci, &PciIntf::HwMsgSignal, msgQueue, &ProbeMsgQueue::EnqueueMsg, Qt::DirectConnection);
    connect(msgQueue, &ProbeMsgQueue::HwMsgSignal, this, &KComLink::HwMsgSignal, Qt::DirectConnection);

    engine = PciCmdEngine::Create();
    if (!engine) {
        res.AddEntry(KsErr::HwPcieDriverStartFailed, VelRes::ErrorText(KsErr::HwPcieDriverStartFailed) +
                                                         " No PCIe command engine is installed.");
        Failed(res);
        return res;
    }
    connect(pci, &PciIntf::HwCmdSignal, engine, &PciCmdEngine::QueueCmd);
    connect(engine, &PciCmdEngine::HwCmdSignal, this, &KComLink::HwCmdSignal, Qt::DirectConnection);

    res.Append(pci->OpenChannels());
    Failed(res);
    return res;
}
