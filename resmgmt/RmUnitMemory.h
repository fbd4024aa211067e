#pragma once

#include "base/VelRes.h"

#include <QtGlobal>

#include <memory>
#include <vector>

class QDomElement;
class QXmlStreamWriter;

// One allocated part of a unit memory. Sizes are in MB.
class RmMemorySegment
{
public:
    RmMemorySegment() = default;
    RmMemorySegment(quint32 uuid, quint32 size) : uuid(uuid), size(size) {}

    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    quint32 getSize() const { return size; }
    void setSize(quint32 value) { size = value; }

    bool operator==(const RmMemorySegment& other) const { return uuid == other.uuid && size == other.size; }
    bool operator!=(const RmMemorySegment& other) const { return !(*this == other); }

private:
    quint32 uuid = 0;
    quint32 size = 0;
};

// The capture memory of a sub-unit: a tally of segment sizes against the total, not a map of
// addresses (segments have no offsets; nothing reuses freed space or orders them).
class RmUnitMemory
{
public:
    RmUnitMemory() = default;
    RmUnitMemory(const RmUnitMemory&) = delete;
    RmUnitMemory& operator=(const RmUnitMemory&) = delete;

    // Appends {uuid, size} when the segments then still fit memorySize (filling it exactly is
    // allowed); otherwise 0x80030001 and nothing appended. The sums are taken in 64 bits, so a
    // size near 2^32 cannot wrap into a fit.
    VelRes AllocateSegment(quint32 uuid, quint32 size);
    bool WouldOverflow(quint32 size) const;
    // Segments read from a file may add up beyond 32 bits.
    quint64 AllocatedSize() const;

    quint32 getMemorySize() const { return memorySize; }
    void setMemorySize(quint32 value) { memorySize = value; }
    int getNrOfSegments() const { return int(segments.size()); }
    // Null past the end.
    RmMemorySegment* getSegment(int index) const;
    RmMemorySegment* FindSegment(quint32 uuid) const;
    void AddSegment(quint32 uuid, quint32 size);
    void DeleteSegments() { segments.clear(); }

    // Reads "memorySize" and appends one segment per MemorySegment child.
    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

    bool operator==(const RmUnitMemory& other) const;
    bool operator!=(const RmUnitMemory& other) const { return !(*this == other); }

private:
    std::vector<std::unique_ptr<RmMemorySegment>> segments;
    quint32 memorySize = 0;
};
