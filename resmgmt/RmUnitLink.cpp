/*
 * Stores a link's hardware limits as attributes of a "UnitLink" element, reads them back and
 * compares two links by them. ReadXml and WriteXml must keep the same attribute names, the
 * spelling "transcevierType" included, or a stored value is not found on the next read. The used
 * lanes take no part in storing or comparing.
 */
#include "resmgmt/RmUnitLink.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmUnitMemory.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RmUnitLink::RmUnitLink(RmUnitMemory* unitMemory) : unitMemory(unitMemory) {}

quint32 RmUnitLink::getMemorySize() const
{
    // A link built with a null unit memory reports 0.
    return unitMemory ? unitMemory->getMemorySize() : 0;
}

void RmUnitLink::ReadXml(const QDomElement& element)
{
    uuid = RmCfgXml::UInt32(element, "uuid");
    // Read as 64 bits: a rate in b/s passes the 32-bit limit of 4294967295 at about 4.3 Gb/s.
    maxLineRate = RmCfgXml::UInt64(element, "maxLineRate");
    maxTransceivers = RmCfgXml::UInt32(element, "maxTransceivers");
    transcevierType = RmCfgXml::Text(element, "transcevierType");
    maxCaptureFifos = RmCfgXml::UInt32(element, "maxCaptureFifos");
}

void RmUnitLink::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeEmptyElement("UnitLink");
    writer.writeAttribute("uuid", QString::number(uuid));
    writer.writeAttribute("maxLineRate", QString::number(maxLineRate));
    writer.writeAttribute("maxTransceivers", QString::number(maxTransceivers));
    RmCfgXml::WriteText(writer, "transcevierType", transcevierType);
    writer.writeAttribute("maxCaptureFifos", QString::number(maxCaptureFifos));
}

bool RmUnitLink::operator==(const RmUnitLink& other) const
{
    return maxCaptureFifos == other.maxCaptureFifos && maxTransceivers == other.maxTransceivers &&
           maxLineRate == other.maxLineRate;
}
