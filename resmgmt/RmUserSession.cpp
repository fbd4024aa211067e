/*
 * Holds a session's logical-unit entries as owned objects, copies them deeply and stores the
 * session as a "Session" element. ReadXml creates an entry with the session's owner, lets it read
 * its own element and hands it to AddSessionLogicalUnit; WriteXml lets the entries write
 * themselves in list order. The use state is neither read nor written here.
 */
#include "resmgmt/RmUserSession.h"

#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmSessionLogicalUnit.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RmUserSession::RmUserSession(RmResourceOwner* owner) : owner(owner) {}

RmUserSession::RmUserSession(const RmUserSession& other) : owner(other.owner)
{
    *this = other;
}

RmUserSession& RmUserSession::operator=(const RmUserSession& other)
{
    // Without this return, a self-assignment would clear the entries before copying them.
    if (this == &other)
        return *this;
    owner = other.owner;
    uuid = other.uuid;
    name = other.name;
    notes = other.notes;
    allowAllUsers = other.allowAllUsers;
    allowedUsers = other.allowedUsers;
    logicalUnits.clear();
    for (const auto& entry : other.logicalUnits)
        logicalUnits.push_back(std::make_unique<RmSessionLogicalUnit>(*entry));
    // Copied field by field because clientName, clientUuid and connectionUuid must stay as the
    // target has them. In a copy-constructed session they keep their defaults.
    state.inUse = other.state.inUse;
    state.userName = other.state.userName;
    return *this;
}

// Defined here because the header only forward-declares RmSessionLogicalUnit, and unique_ptr needs
// the complete type to delete an entry.
RmUserSession::~RmUserSession() = default;

RmSessionLogicalUnit* RmUserSession::getSessionLogicalUnit(int index) const
{
    return index >= 0 && index < getNrOfSessionLogicalUnits() ? logicalUnits[size_t(index)].get() : nullptr;
}

RmSessionLogicalUnit* RmUserSession::getSessionLogicalUnitByUuid(quint32 logicalUnitUuid) const
{
    for (const auto& entry : logicalUnits) {
        if (entry->getUuid() == logicalUnitUuid)
            return entry.get();
    }
    return nullptr;
}

void RmUserSession::AddSessionLogicalUnit(RmSessionLogicalUnit* entry)
{
    logicalUnits.emplace_back(entry);
}

void RmUserSession::ReadXml(const QDomElement& element)
{
    if (element.tagName() != "Session")
        return;
    uuid = RmCfgXml::UInt32(element, "uuid");
    name = RmCfgXml::Text(element, "name");
    notes = RmCfgXml::Text(element, "notes");
    // Entries are appended to those the session already holds, so reading twice into one object
    // doubles them.
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == "SessionLogicalUnit") {
            auto* entry = new RmSessionLogicalUnit(owner);
            entry->ReadXml(child);
            AddSessionLogicalUnit(entry);
        } else if (child.tagName() == "SessionUsers") {
            allowAllUsers = child.attribute("allowAllUsers", "0").toUInt() != 0;
            // Skipping empty parts turns an empty attribute into an empty list instead of one
            // empty name; "a,,b" gives the two names a and b.
            allowedUsers = child.attribute("allowedUsers").split(',', Qt::SkipEmptyParts);
        }
    }
}

void RmUserSession::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("Session");
    writer.writeAttribute("uuid", QString::number(uuid));
    RmCfgXml::WriteText(writer, "name", name);
    RmCfgXml::WriteText(writer, "notes", notes);
    for (const auto& entry : logicalUnits)
        entry->WriteXml(writer);
    writer.writeEmptyElement("SessionUsers");
    writer.writeAttribute("allowAllUsers", allowAllUsers ? "1" : "0");
    RmCfgXml::WriteText(writer, "allowedUsers", allowedUsers.join(','));
    writer.writeEndElement();
}
