/*
 * Owns the user sessions as raw pointers in a list, loads them, completes them from the logical
 * and hardware units, and saves them. Load parses the file, drops stale sessions, fills in
 * connector ids and falls back to CreateDefaults when the list ends up empty. Look-ups walk the
 * list in order and return pointers still owned here, which Remove, Clear and Load leave dangling.
 * Append and Remove change memory alone; the change reaches the file with the next Save.
 */
#include "resmgmt/RmUserSessions.h"

#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"

#include <QXmlStreamWriter>

RmUserSessions::RmUserSessions(RmLogicalUnits* logicalUnits, RmResourceOwner* owner)
    : logicalUnits(logicalUnits), owner(owner)
{
}

RmUserSessions::~RmUserSessions()
{
    Clear();
}

void RmUserSessions::Clear()
{
    // qDeleteAll frees the objects but leaves their pointers in the list, so the list must be
    // emptied right after.
    qDeleteAll(sessions);
    sessions.clear();
}

VelRes RmUserSessions::Load()
{
    Clear();
    VelRes res;
    const RmCfgFile::Content content = SessionsCfgFile().Read(res);
    // Counts the Session elements before stale ones are dropped, so that a file whose sessions
    // were all dropped can later be told from one that had none.
    int stored = 0;
    for (QDomElement e = content.root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() != "Session")
            continue;
        auto* session = new RmUserSession(owner);
        session->ReadXml(e);
        sessions.append(session);
        ++stored;
    }
    // Stale sessions have to go before the emptiness test below; otherwise a file holding nothing
    // else would not lead to the defaults.
    CheckLogicalUnits();
    FillConnectorIds();
    if (!sessions.isEmpty())
        return res;

    // Two stored sessions that were both dropped give stored = 2 and an unusable file. A missing
    // file, or one read without error that has no Session element, gets the defaults without a log
    // note.
    const bool unusable = content.found && (res.HasError() || stored > 0);
    // Copied before the errors of CreateDefaults join res, so the note below gives the reason the
    // file was rejected and not a failure to save the defaults.
    VelRes why = res;
    const VelRes defaults = CreateDefaults();
    res.Append(defaults);
    if (unusable) {
        const RmCfgFile& file = SessionsCfgFile();
        const QString reason = why.HasError() ? why.ToString(false).trimmed()
                                              : QString("none of its sessions matches the logical units");
        owner->LogCfgNote(defaults.HasError()
                              ? QString("%1 could not be used (%2). Default sessions are in use; the file is "
                                        "left as it was.")
                                    .arg(file.getPath(), reason)
                              : QString("%1 could not be used (%2). It is kept as %3 and default sessions "
                                        "replace it.")
                                    .arg(file.getPath(), reason, file.getBackupPath()));
    }
    return res;
}

void RmUserSessions::CheckLogicalUnits()
{
    // The index advances only past a session that is kept, because removeAt moves the next one
    // into its place: with A, B, C and B stale, C moves to index 1 and is checked there. One
    // missing logical unit drops the whole session, while a session without entries stays.
    for (int i = 0; i < sessions.size();) {
        RmUserSession* session = sessions.at(i);
        bool stale = false;
        for (int e = 0; e < session->getNrOfSessionLogicalUnits(); ++e) {
            RmSessionLogicalUnit* entry = session->getSessionLogicalUnit(e);
            const RmLogicUnit* unit = logicalUnits->Find(entry->getUuid());
            if (unit)
                entry->TakeCaptureUnitsOf(unit);
            else
                stale = true;
        }
        if (stale) {
            sessions.removeAt(i);
            delete session;
        } else {
            ++i;
        }
    }
}

void RmUserSessions::FillConnectorIds()
{
    for (RmUserSession* session : sessions) {
        for (int e = 0; e < session->getNrOfSessionLogicalUnits(); ++e) {
            RmSessionLogicalUnit* entry = session->getSessionLogicalUnit(e);
            const RmLogicUnit* unit = logicalUnits->Find(entry->getUuid());
            // When the logical unit or the hardware unit of its link is not found, the entry is
            // skipped and the session remains, just without that connector id.
            const quint32 link = unit ? unit->getLogicLink()->getUnitLink() : 0;
            const RmHwUnit* hwUnit = unit ? FindHwUnitOfLink(owner->getHwUnits(), link) : nullptr;
            if (!hwUnit)
                continue;
            const RmConnectorId id{quint16(hwUnit->getSlotNr()),
                                   quint16(hwUnit->FindHwSubUnitOfLink(link)->getConnectorNr())};
            // Keeps an id from being listed twice in an entry that already holds it.
            if (!entry->HasConnectorId(id))
                entry->AddConnectorId(id);
        }
    }
}

VelRes RmUserSessions::CreateDefaults()
{
    // Appends without clearing first; Load gets here with an empty list, so the defaults do not
    // mix with stored sessions.
    for (int i = 0; i < logicalUnits->getCount(); ++i) {
        const RmLogicUnit* unit = logicalUnits->getAt(i);
        auto* session = new RmUserSession(owner);
        session->setUuid(KsUuidCounter::Instance().Next().getValue());
        session->setName(QString("User session %1").arg(i + 1));
        auto* entry = new RmSessionLogicalUnit(owner, unit);
        entry->TakeCaptureUnitsOf(unit);
        session->AddSessionLogicalUnit(entry);
        sessions.append(session);
    }
    return Save();
}

VelRes RmUserSessions::Save() const
{
    // Writes the complete list on each call, so a removed session disappears from the file by not
    // being written again.
    return SessionsCfgFile().Write([this](QXmlStreamWriter& writer) {
        for (const RmUserSession* session : sessions)
            session->WriteXml(writer);
    });
}

bool RmUserSessions::NoSessionInUse() const
{
    for (const RmUserSession* session : sessions) {
        if (session->getState().inUse)
            return false;
    }
    return true;
}

RmSessionLogicalUnit* RmUserSessions::FindSessionLogicalUnit(quint32 logicalUnitUuid, bool onlyInUse) const
{
    for (const RmUserSession* session : sessions) {
        // A free session is passed over even when it holds an entry for the logical unit, so a
        // later session in use can supply the result.
        if (onlyInUse && !session->getState().inUse)
            continue;
        if (RmSessionLogicalUnit* entry = session->getSessionLogicalUnitByUuid(logicalUnitUuid))
            return entry;
    }
    return nullptr;
}

RmUserSession* RmUserSessions::Find(quint32 uuid) const
{
    for (RmUserSession* session : sessions) {
        if (session->getUuid() == uuid)
            return session;
    }
    return nullptr;
}

VelRes RmUserSessions::Append(RmUserSession* session)
{
    VelRes res;
    // The uuid is printed as eight hex digits: 26 appears as 0x0000001a.
    if (sessions.contains(session) || Find(session->getUuid())) {
        res.AddEntry(KsErr::ResSessionUuidInUse, QString("User session '%1' with UUID 0x%2 is already used.")
                                                     .arg(session->getName())
                                                     .arg(session->getUuid(), 8, 16, QChar('0')));
        return res;
    }
    sessions.append(session);
    return res;
}

bool RmUserSessions::Remove(quint32 uuid)
{
    RmUserSession* session = Find(uuid);
    if (!session)
        return false;
    // Taken off the list before deletion, so the list does not keep a pointer to a freed session.
    sessions.removeOne(session);
    delete session;
    return true;
}
