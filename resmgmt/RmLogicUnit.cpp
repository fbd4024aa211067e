/*
 * Fills and stores a logical unit's own fields and leaves the link and its capture units to the
 * nested link object. The sub-unit pointer takes no part in the XML, so after ReadXml ConnectorIds
 * stays as it was until the sub-unit is set.
 */
#include "resmgmt/RmLogicUnit.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmHwSubUnit.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RmLogicUnit::RmLogicUnit(RmHwSubUnit* hwSubUnit) : hwSubUnit(hwSubUnit) {}

QList<RmConnectorId> RmLogicUnit::ConnectorIds() const
{
    if (!hwSubUnit)
        return {};
    // Each number keeps its low 16 bits; slot 2 with connector 1 is 131073 to a client.
    return {RmConnectorId{quint16(hwSubUnit->getHwUnitSlotNr()), quint16(hwSubUnit->getConnectorNr())}};
}

void RmLogicUnit::ReadXml(const QDomElement& element)
{
    uuid = RmCfgXml::UInt32(element, "uuid");
    name = RmCfgXml::Text(element, "name");
    memory = RmCfgXml::Int32(element, "memory");
    projectFile = RmCfgXml::Text(element, "projectFile");
    logicLink.ReadXml(element);
}

void RmLogicUnit::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("LogicUnit");
    writer.writeAttribute("uuid", QString::number(uuid));
    RmCfgXml::WriteText(writer, "name", name);
    writer.writeAttribute("memory", QString::number(memory));
    RmCfgXml::WriteText(writer, "projectFile", projectFile);
    // The link opens a child element, so every attribute of LogicUnit has to be written before it.
    logicLink.WriteXml(writer);
    writer.writeEndElement();
}
