/*
 * Holds one probe unit's numbers, memory record, links and lane groups, and moves them to and from
 * an HwSubUnit XML element. ReadXml fills the attributes, then hands the links it builds to
 * AddUnitLink; WriteXml puts out the same fields but no lane groups, so those are lost over a save
 * and load. Each link is built with a pointer to this object's own unitMemory and must not outlive
 * it.
 */
#include "resmgmt/RmHwSubUnit.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RmHwSubUnit::RmHwSubUnit(RmHwUnit* hwUnit) : hwUnit(hwUnit) {}

RmHwSubUnit::~RmHwSubUnit() = default;

qint16 RmHwSubUnit::getHwUnitSlotNr() const
{
    // Without an owning unit the answer is -1, which is also what a unit answers whose slot was
    // never set.
    return hwUnit ? hwUnit->getSlotNr() : qint16(-1);
}

void RmHwSubUnit::AddUnitLink(RmUnitLink* link)
{
    unitLinks.emplace_back(link);
}

void RmHwSubUnit::AddLaneGroup(RmLaneGroup* group)
{
    laneGroups.emplace_back(group);
}

RmUnitLink* RmHwSubUnit::getUnitLink(int i) const
{
    // The sign test has to come before the cast: -1 as a size_t would be a huge index.
    return i >= 0 && i < getNrOfUnitLinks() ? unitLinks[size_t(i)].get() : nullptr;
}

// Gives the first link in insertion order, so of two links with the same uuid the later one is
// never found.
RmUnitLink* RmHwSubUnit::FindUnitLink(quint32 linkUuid) const
{
    for (const auto& link : unitLinks) {
        if (link->getUuid() == linkUuid)
            return link.get();
    }
    return nullptr;
}

RmLaneGroup* RmHwSubUnit::getLaneGroup(int i) const
{
    return i >= 0 && i < getNrOfLaneGroups() ? laneGroups[size_t(i)].get() : nullptr;
}

void RmHwSubUnit::ReadXml(const QDomElement& element)
{
    index = RmCfgXml::UInt32(element, "index");
    connectorNr = RmCfgXml::UInt32(element, "connectorNr");
    uuid = RmCfgXml::UInt32(element, "uuid");
    maxCaptureFifos = RmCfgXml::UInt32(element, "maxCaptureFifos");
    // Links are appended to those already held, so reading twice into one object would double
    // them. Elements with other tags are skipped.
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == "UnitMemory") {
            unitMemory.ReadXml(child);
        } else if (child.tagName() == "UnitLink") {
            auto* link = new RmUnitLink(&unitMemory);
            link->ReadXml(child);
            AddUnitLink(link);
        }
    }
}

void RmHwSubUnit::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("HwSubUnit");
    writer.writeAttribute("index", QString::number(index));
    writer.writeAttribute("connectorNr", QString::number(connectorNr));
    writer.writeAttribute("uuid", QString::number(uuid));
    writer.writeAttribute("maxCaptureFifos", QString::number(maxCaptureFifos));
    // WriteXml puts the memory ahead of the links, so on reading such a file the memory is filled
    // before the links that point at it are built.
    unitMemory.WriteXml(writer);
    for (const auto& link : unitLinks)
        link->WriteXml(writer);
    writer.writeEndElement();
}

bool RmHwSubUnit::operator==(const RmHwSubUnit& other) const
{
    // The sizes are compared first, which keeps the index into other.unitLinks in range below.
    // Links are compared by position: the same links in another order count as different.
    if (unitLinks.size() != other.unitLinks.size() || connectorNr != other.connectorNr ||
        index != other.index || unitMemory != other.unitMemory || maxCaptureFifos != other.maxCaptureFifos)
        return false;
    for (size_t i = 0; i < unitLinks.size(); ++i) {
        if (*unitLinks[i] != *other.unitLinks[i])
            return false;
    }
    return true;
}
