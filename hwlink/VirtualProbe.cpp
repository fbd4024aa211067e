/*
 * Owns one link, USB or function-call depending on the kind, sends its messages to the sink and
 * repeats its log lines as its own.
 */
#include "hwlink/VirtualProbe.h"

#include "hwlink/FpgaLink.h"
#include "hwlink/FpgaLinkUsb.h"
#include "hwlink/HwMsg.h"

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
