/*
 * Holds a session's view of a logical unit: copied identity and connectors, lane settings and
 * owned capture units. Its memory is not copied but looked up through the owner by uuid.
 * TakeCaptureUnitsOf rebuilds the capture units from the logical unit's map; ReadXml restores just
 * the stored fields, so connectors and capture units have to be supplied separately after loading.
 */
#include "resmgmt/RmSessionLogicalUnit.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmResourceOwner.h"

#include <QDomElement>
#include <QStringList>
#include <QXmlStreamWriter>

RmSessionLogicalUnit::RmSessionLogicalUnit(RmResourceOwner* owner) : owner(owner) {}

RmSessionLogicalUnit::RmSessionLogicalUnit(RmResourceOwner* owner, const RmLogicUnit* logicalUnit)
    : owner(owner), uuid(logicalUnit->getUuid()), name(logicalUnit->getName()),
      connectorIds(logicalUnit->ConnectorIds()), projectFile(logicalUnit->getProjectFile())
{
}

RmSessionLogicalUnit::RmSessionLogicalUnit(const RmSessionLogicalUnit& other)
{
    *this = other;
}

RmSessionLogicalUnit& RmSessionLogicalUnit::operator=(const RmSessionLogicalUnit& other)
{
    // Without this test, self-assignment would clear the capture units before copying them.
    if (this == &other)
        return *this;
    owner = other.owner;
    uuid = other.uuid;
    name = other.name;
    notes = other.notes;
    connectorIds = other.connectorIds;
    projectFile = other.projectFile;
    txLaneRate = other.txLaneRate;
    rxLaneRate = other.rxLaneRate;
    transceiverType = other.transceiverType;
    equalizationType = other.equalizationType;
    usedLanes = other.usedLanes;
    captureUnits.clear();
    // Each capture unit is duplicated, so both entries can change or delete theirs independently.
    for (const auto& unit : other.captureUnits)
        captureUnits.push_back(std::make_unique<RmSessionCaptureUnit>(*unit));
    return *this;
}

RmSessionLogicalUnit::~RmSessionLogicalUnit() = default;

void RmSessionLogicalUnit::AddCaptureUnit(RmSessionCaptureUnit* unit)
{
    captureUnits.emplace_back(unit);
}

RmSessionCaptureUnit* RmSessionLogicalUnit::getCaptureUnit(int index) const
{
    // The sign is tested before the cast, as -1 would become a huge size_t.
    return index >= 0 && index < getNrOfCaptureUnits() ? captureUnits[size_t(index)].get() : nullptr;
}

RmSessionCaptureUnit* RmSessionLogicalUnit::getCaptureUnitByUuid(quint32 captureUnitUuid) const
{
    for (const auto& unit : captureUnits) {
        if (unit->uuid == captureUnitUuid)
            return unit.get();
    }
    return nullptr;
}

void RmSessionLogicalUnit::TakeCaptureUnitsOf(const RmLogicUnit* logicalUnit)
{
    // Pointers obtained earlier from getCaptureUnit are dead after this.
    ClearCaptureUnits();
    // By the map itself: a map with gaps in its indexes keeps its uuids at their indexes.
    const QMap<quint32, quint32>& mapped = logicalUnit->getLogicLink()->getCaptureUnits();
    // The fields are uuid, memory, index: a map of 0 to 12 and 2 to 15 gives {12, 0, 0} and {15,
    // 0, 2}.
    for (auto it = mapped.constBegin(); it != mapped.constEnd(); ++it)
        AddCaptureUnit(new RmSessionCaptureUnit{it.value(), 0, it.key()});
}

qint32 RmSessionLogicalUnit::getMemory() const
{
    // Looked up on every call, so a changed budget shows at once and a removed logical unit gives
    // 0.
    const RmLogicUnit* unit = owner ? owner->GetLogicUnit(uuid) : nullptr;
    return unit ? unit->getMemory() : 0;
}

QString RmSessionLogicalUnit::getUsedLanesText() const
{
    QStringList parts;
    for (quint8 lane : usedLanes)
        parts.append(QString::number(lane));
    return parts.join(',');
}

void RmSessionLogicalUnit::setUsedLanesText(const QString& text)
{
    usedLanes.clear();
    // For example "1,x,,258" gives lanes 1 and 2: "x" fails to convert, the empty part is skipped
    // and 258 is cut to 8 bits.
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int lane = part.toInt(&ok);
        if (ok)
            usedLanes.append(quint8(lane));
    }
}

void RmSessionLogicalUnit::ReadXml(const QDomElement& element)
{
    // An element with another tag leaves the entry untouched.
    if (element.tagName() != "SessionLogicalUnit")
        return;
    uuid = RmCfgXml::UInt32(element, "uuid");
    name = RmCfgXml::Text(element, "name");
    notes = RmCfgXml::Text(element, "notes");
    projectFile = RmCfgXml::Text(element, "projectFile");
    // Empty text leaves no lanes at all, not the initial 0 to 3.
    setUsedLanesText(RmCfgXml::Text(element, "usedLanes"));
}

void RmSessionLogicalUnit::WriteXml(QXmlStreamWriter& writer) const
{
    // Attributes may still follow writeEmptyElement, and no end element must be written for it.
    writer.writeEmptyElement("SessionLogicalUnit");
    writer.writeAttribute("uuid", QString::number(uuid));
    RmCfgXml::WriteText(writer, "name", name);
    RmCfgXml::WriteText(writer, "notes", notes);
    RmCfgXml::WriteText(writer, "projectFile", projectFile);
    writer.writeAttribute("usedLanes", getUsedLanesText());
}
