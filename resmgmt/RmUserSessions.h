#pragma once

#include "base/VelRes.h"

#include <QList>

class RmLogicalUnits;
class RmResourceOwner;
class RmSessionLogicalUnit;
class RmUserSession;

// The user sessions, in memory and in Sessions.cfg. Every entry of a loaded session names a
// logical unit that exists. No lock of its own: the owner's mutex guards it.
class RmUserSessions
{
public:
    RmUserSessions(RmLogicalUnits* logicalUnits, RmResourceOwner* owner);
    ~RmUserSessions();
    RmUserSessions(const RmUserSessions&) = delete;
    RmUserSessions& operator=(const RmUserSessions&) = delete;

    // Replaces the list with the sessions of Sessions.cfg; a session naming a logical unit
    // that no longer exists is dropped. When nothing is left (no file, an unusable one, or
    // every session dropped) the default sessions replace it; an unusable file is kept as
    // its backup, and the log says so. Returns every error met, the file's included.
    VelRes Load();
    // Appends one session per logical unit ("User session 1", 2, ...), each with one entry
    // for its logical unit and a fresh uuid, and saves.
    VelRes CreateDefaults();
    VelRes Save() const;
    void Clear();

    bool NoSessionInUse() const;
    // The first entry for the logical unit over the sessions in order, looking only at
    // sessions in use when onlyInUse is set; null when none.
    RmSessionLogicalUnit* FindSessionLogicalUnit(quint32 logicalUnitUuid, bool onlyInUse) const;

    int getCount() const { return sessions.size(); }
    // Null past the end.
    RmUserSession* getAt(int index) const { return sessions.value(index, nullptr); }
    // The first session with that uuid, or null.
    RmUserSession* Find(quint32 uuid) const;
    // Takes ownership. A session whose uuid (or the very object) is listed already is refused
    // with 0x8003000a and stays the caller's: look-ups by uuid would never find it.
    VelRes Append(RmUserSession* session);
    // Removes and deletes the first session with that uuid; false when there is none.
    bool Remove(quint32 uuid);

private:
    void CheckLogicalUnits();
    void FillConnectorIds();

    RmLogicalUnits* logicalUnits; // not owned
    RmResourceOwner* owner;       // not owned
    QList<RmUserSession*> sessions;
};
