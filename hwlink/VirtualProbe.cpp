#include "hwlink/VirtualProbe.h"

#include "hwlink/FpgaLink.h"
#include "hwlink/FpgaLinkUsb.h"
#include "hwlink/HwMsg.h"

VirtualProbe::VirtualProbe(LinkKind kind)
    : LoggingQObject(nullptr),
      fpgaLink(kind == kUsbLink ? static_cast<FpgaLink*>(new FpgaLinkUsb) : new FpgaLinkFctCall)
{
    connect(fpgaLink, &FpgaLink::HwMsgSignal, this, &VirtualProbe::HwMsgSignal, Qt::DirectConnection);
    connect(fpgaLink, &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
}

VirtualProbe::~VirtualProbe()
{
    delete fpgaLink;
}
