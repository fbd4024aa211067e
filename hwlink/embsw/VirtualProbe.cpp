#include "hwlink/embsw/VirtualProbe.h"

#include "hwlink/core/FpgaLink.h"
#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/msg/HwMsg.h"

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
