/*
 * Owns the sub-units of one hardware unit, searches them for unit links and converts the whole
 * tree to and from an HwUnit XML element. The link lookups all rest on IndexOfHwSubUnitOfLink,
 * whose -1 for an unknown uuid they turn into null. The pointers they return stay owned by the
 * unit and die with it.
 */
#include "resmgmt/RmHwUnit.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RmHwUnit::RmHwUnit() = default;

RmHwUnit::~RmHwUnit() = default;

void RmHwUnit::AddHwSubUnit(RmHwSubUnit* subUnit)
{
    hwSubUnits.emplace_back(subUnit);
}

RmHwSubUnit* RmHwUnit::GetHwSubUnit(int index) const
{
    return index >= 0 && index < getNrOfHwSubUnits() ? hwSubUnits[size_t(index)].get() : nullptr;
}

RmUnitLink* RmHwUnit::FindUnitLink(quint32 linkUuid) const
{
    // The search runs twice, first to find the sub-unit and then to fetch the link within it, so
    // both steps agree on the first sub-unit that holds the uuid.
    const int i = IndexOfHwSubUnitOfLink(linkUuid);
    return i < 0 ? nullptr : hwSubUnits[size_t(i)]->FindUnitLink(linkUuid);
}

RmHwSubUnit* RmHwUnit::FindHwSubUnitOfLink(quint32 linkUuid) const
{
    // An unknown link passes -1 on, and GetHwSubUnit answers null for it.
    return GetHwSubUnit(IndexOfHwSubUnitOfLink(linkUuid));
}

int RmHwUnit::IndexOfHwSubUnitOfLink(quint32 linkUuid) const
{
    for (size_t i = 0; i < hwSubUnits.size(); ++i) {
        if (hwSubUnits[i]->FindUnitLink(linkUuid))
            return int(i);
    }
    return -1;
}

RmUnitMemory* RmHwUnit::UnitMemoryOfLink(quint32 linkUuid) const
{
    RmHwSubUnit* subUnit = FindHwSubUnitOfLink(linkUuid);
    return subUnit ? subUnit->getUnitMemory() : nullptr;
}

void RmHwUnit::ReadXml(const QDomElement& element)
{
    pciBus = RmCfgXml::Text(element, "pciBus");
    pciChannel = RmCfgXml::Int16(element, "pciChannel");
    // The interface index is not in the file, so it is taken from the channel: pciChannel 2 gives
    // interface index 2. A channel changed later through its setter does not carry over.
    interfaceIndex = pciChannel;
    slotNr = RmCfgXml::Int16(element, "slotNr");
    uuid = RmCfgXml::UInt32(element, "uuid");
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() != "HwSubUnit")
            continue;
        // The sub-unit keeps a plain pointer back to this unit, which holds because units cannot
        // be copied and own their sub-units.
        auto* subUnit = new RmHwSubUnit(this);
        subUnit->ReadXml(child);
        AddHwSubUnit(subUnit);
    }
}

void RmHwUnit::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("HwUnit");
    RmCfgXml::WriteText(writer, "pciBus", pciBus);
    writer.writeAttribute("pciChannel", QString::number(pciChannel));
    writer.writeAttribute("slotNr", QString::number(slotNr));
    writer.writeAttribute("uuid", QString::number(uuid));
    // Sub-units have to follow the attributes: QXmlStreamWriter accepts an attribute only while
    // the start element is still open, before any child is written.
    for (const auto& subUnit : hwSubUnits)
        subUnit->WriteXml(writer);
    writer.writeEndElement();
}

bool RmHwUnit::operator==(const RmHwUnit& other) const
{
    if (hwSubUnits.size() != other.hwSubUnits.size() || pciBus != other.pciBus || slotNr != other.slotNr ||
        pciChannel != other.pciChannel)
        return false;
    // Pairs the sub-units by position, relying on the equal sizes checked above.
    for (size_t i = 0; i < hwSubUnits.size(); ++i) {
        if (*hwSubUnits[i] != *other.hwSubUnits[i])
            return false;
    }
    return true;
}
