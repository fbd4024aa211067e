#include "hwlink/ProbesIntfRemote.h"

#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"
#include "hwlink/KComLinkPci.h"
#include "hwlink/PciIntf.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

ProbesIntfRemote::~ProbesIntfRemote()
{
    Close();
}

VelRes ProbesIntfRemote::Open()
{
    Close();
    link = new KComLinkPci(this);
    connect(link, &KComLink::HwMsgSignal, this, &ProbesIntf::HwMsgSignal, Qt::DirectConnection);
    connect(link, &KComLink::HwCmdSignal, this, &ProbesIntf::HwCmdSignal, Qt::DirectConnection);
    return link->Open();
}

void ProbesIntfRemote::Close()
{
    delete link;
    link = nullptr;
}

KComIntf* ProbesIntfRemote::GetKComIntf(quint32 channelNr)
{
    PciIntf* pci = getPciIntf();
    return pci ? pci->GetKComIntf(int(channelNr)) : nullptr;
}

VelRes ProbesIntfRemote::WriteFirmwarePage(quint32, bool, bool, quint32, const QByteArray&)
{
    return VelRes();
}

PciIntf* ProbesIntfRemote::getPciIntf() const
{
    return link ? link->getPciIntf() : nullptr;
}
