/*
 * Opens the PCIe link and stands between its channels and the real sink: messages pass through the
 * queue, sample commands through the engine. Neither forwarding method checks for null, so both
 * targets must exist whenever a channel can deliver.
 */
#include "hwlink/pcie/KComLinkPci.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/pcie/PciCmdEngine.h"
#include "hwlink/pcie/PciIntf.h"
#include "hwlink/pcie/ProbeMsgQueue.h"

KComLinkPci::KComLinkPci(QObject* parent) : KComLink(parent) {}

KComLinkPci::~KComLinkPci()
{
    // Deleted while the queue and engine still exist, because a running channel may call TakeMsg
    // or TakeCmd.
    delete pci;
    pci = nullptr;
    delete msgQueue;
    msgQueue = nullptr;
    delete engine;
    engine = nullptr;
}

void KComLinkPci::TakeMsg(std::unique_ptr<HwMsg> msg)
{
    msgQueue->TakeMsg(std::move(msg));
}

void KComLinkPci::TakeCmd(std::unique_ptr<HwCmd> cmd)
{
    engine->TakeCmd(std::move(cmd));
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

    msgQueue = new ProbeMsgQueue(sink);

    engine = PciCmdEngine::Create();
    // Returns before any channel is opened; the objects made so far stay until the destructor.
    if (!engine) {
        res.AddEntry(KsErr::HwPcieDriverStartFailed, VelRes::ErrorText(KsErr::HwPcieDriverStartFailed) +
                                                         " No PCIe command engine is installed.");
        Failed(res);
        return res;
    }
    engine->setSink(sink);
    pci->setSink(this);

    // Comes last, since an open channel may deliver at once.
    res.Append(pci->OpenChannels());
    Failed(res);
    return res;
}
