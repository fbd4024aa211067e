/*
 * Tallies memory segments against a total and stores both as a "UnitMemory" element with one
 * "MemorySegment" child per segment. The sum is not cached: AllocatedSize adds the segments up on
 * each call, so AllocateSegment and WouldOverflow also see a size changed through a segment
 * pointer. AllocateSegment enforces the limit before it appends; AddSegment and ReadXml append
 * without that check.
 */
#include "resmgmt/RmUnitMemory.h"

#include "common/KsErrorCodes.h"
#include "resmgmt/RmCfgXml.h"

#include <QDomElement>
#include <QXmlStreamWriter>

VelRes RmUnitMemory::AllocateSegment(quint32 uuid, quint32 size)
{
    VelRes res;
    // AllocatedSize returns quint64, which widens size before the addition. With memorySize 1024
    // and 1000 allocated, a size of 24 gives 1024 and fits, while 25 gives 1025 and is refused.
    const quint64 wanted = AllocatedSize() + size;
    if (wanted > memorySize) {
        res.AddEntry(KsErr::ResHwUnitMemoryOverallocated,
                     QString("Tried to allocate %1MB of memory, but only %2MB or memory are available")
                         .arg(wanted)
                         .arg(memorySize));
        return res;
    }
    AddSegment(uuid, size);
    return res;
}

bool RmUnitMemory::WouldOverflow(quint32 size) const
{
    return AllocatedSize() + size > memorySize;
}

quint64 RmUnitMemory::AllocatedSize() const
{
    quint64 sum = 0;
    for (const auto& segment : segments)
        sum += segment->getSize();
    return sum;
}

RmMemorySegment* RmUnitMemory::getSegment(int index) const
{
    return index >= 0 && index < getNrOfSegments() ? segments[size_t(index)].get() : nullptr;
}

RmMemorySegment* RmUnitMemory::FindSegment(quint32 uuid) const
{
    // AddSegment does not keep uuids unique, so the earliest appended match wins.
    for (const auto& segment : segments) {
        if (segment->getUuid() == uuid)
            return segment.get();
    }
    return nullptr;
}

void RmUnitMemory::AddSegment(quint32 uuid, quint32 size)
{
    segments.push_back(std::make_unique<RmMemorySegment>(uuid, size));
}

void RmUnitMemory::ReadXml(const QDomElement& element)
{
    // The total is replaced, but segments held before the call stay and the ones read follow them.
    memorySize = RmCfgXml::UInt32(element, "memorySize");
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == "MemorySegment")
            AddSegment(RmCfgXml::UInt32(child, "uuid"), RmCfgXml::UInt32(child, "size"));
    }
}

void RmUnitMemory::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("UnitMemory");
    writer.writeAttribute("memorySize", QString::number(memorySize));
    for (const auto& segment : segments) {
        writer.writeEmptyElement("MemorySegment");
        writer.writeAttribute("uuid", QString::number(segment->getUuid()));
        writer.writeAttribute("size", QString::number(segment->getSize()));
    }
    writer.writeEndElement();
}

bool RmUnitMemory::operator==(const RmUnitMemory& other) const
{
    // Equal counts keep the index into other.segments in range below. Segments are compared pair
    // by pair, so the same ones in another order make the memories differ.
    if (segments.size() != other.segments.size() || memorySize != other.memorySize)
        return false;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (*segments[i] != *other.segments[i])
            return false;
    }
    return true;
}
