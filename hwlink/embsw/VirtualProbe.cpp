/*
 * Makes the link for the given kind, wires it to the sink and the log, and deletes it at the end;
 * a kind other than kUsbLink gets the function-call link.
 */
#include "hwlink/embsw/VirtualProbe.h"

#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/unit/FpgaLink.h"

VirtualProbe::VirtualProbe(LinkKind kind, HwMsgSink* sink)
    : LoggingQObject(nullptr), sink(sink),
      fpgaLink(kind == kUsbLink ? static_cast<FpgaLink*>(new FpgaLinkUsb) : new FpgaLinkFctCall)
{
    fpgaLink->setMsgSink(sink);
    connect(fpgaLink, &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
}

VirtualProbe::~VirtualProbe()
{
    delete fpgaLink;
}
