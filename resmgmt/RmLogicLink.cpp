/*
 * Keeps one unit link's map of capture-unit index to uuid and carries it to and from XML. Adding
 * refuses an index in use while reading overwrites it, yet both fill the same ordered map. A
 * lookup by index uses the key, a lookup by uuid scans the values. What WriteXml produces is the
 * LogicLink element that ReadXml looks for among the children it is given.
 */
#include "resmgmt/RmLogicLink.h"

#include "common/KsErrorCodes.h"
#include "resmgmt/RmCfgXml.h"

#include <QDomElement>
#include <QXmlStreamWriter>

VelRes RmLogicLink::AddCaptureUnit(quint32 index, quint32 uuid)
{
    VelRes res;
    // QMap::insert would silently replace the uuid, so the index is tested first.
    if (captureUnits.contains(index)) {
        res.AddEntry(KsErr::ResCaptureUnitIndexAllocated,
                     QString("Capture unit index %1 already allocated.").arg(index));
        return res;
    }
    captureUnits.insert(index, uuid);
    return res;
}

VelResV<quint32> RmLogicLink::GetCaptureUnitUuid(quint32 index) const
{
    VelResV<quint32> res(0);
    const auto it = captureUnits.constFind(index);
    if (it == captureUnits.constEnd()) {
        res.AddEntry(KsErr::ResCaptureUnitIndexAllocated,
                     QString("Capture unit index %1 not mapped to a link UUID.").arg(index));
        return res;
    }
    res.setValue(it.value());
    return res;
}

bool RmLogicLink::HasCaptureUnit(quint32 uuid) const
{
    // A range-for over a QMap yields the values, here the uuids, not the indexes.
    for (quint32 mapped : captureUnits) {
        if (mapped == uuid)
            return true;
    }
    return false;
}

void RmLogicLink::ReadXml(const QDomElement& logicUnitElement)
{
    for (QDomElement link = logicUnitElement.firstChildElement(); !link.isNull();
         link = link.nextSiblingElement()) {
        if (link.tagName() != "LogicLink")
            continue;
        unitLink = RmCfgXml::UInt32(link, "unitLink");
        for (QDomElement e = link.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            // The map is not emptied first: reading index 0 with uuid 5 and then index 0 with uuid
            // 9 leaves 9.
            if (e.tagName() == "MemorySegment")
                captureUnits.insert(RmCfgXml::UInt32(e, "index"), RmCfgXml::UInt32(e, "uuid"));
        }
    }
}

void RmLogicLink::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("LogicLink");
    writer.writeAttribute("unitLink", QString::number(unitLink));
    // Under LogicLink a MemorySegment maps a capture-unit index to its uuid.
    for (auto it = captureUnits.constBegin(); it != captureUnits.constEnd(); ++it) {
        writer.writeEmptyElement("MemorySegment");
        writer.writeAttribute("index", QString::number(it.key()));
        writer.writeAttribute("uuid", QString::number(it.value()));
    }
    writer.writeEndElement();
}
