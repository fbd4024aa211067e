#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

class QDomElement;
class QXmlStreamWriter;
class RmResourceOwner;
class RmSessionLogicalUnit;

// Who uses a session now; never stored, so a restarted server has every session free.
struct RmSessionUseState
{
    bool inUse = false;
    QString userName;
    QString clientName;
    QUuid clientUuid;
    // The user connection (ConnectUser) through which the session was taken up.
    quint32 connectionUuid = 0;
};

// A named group of logical units that one user on one client uses at a time.
class RmUserSession
{
public:
    explicit RmUserSession(RmResourceOwner* owner);
    // Copy and assignment take uuid, name, notes, the user rights, deep copies of the entries,
    // and of the use state whether it is in use and by which user (the client stays): the
    // backup a failed session update is restored from.
    RmUserSession(const RmUserSession& other);
    RmUserSession& operator=(const RmUserSession& other);
    ~RmUserSession();

    RmResourceOwner* getOwner() const { return owner; }
    quint32 getUuid() const { return uuid; }
    void setUuid(quint32 value) { uuid = value; }
    QString getName() const { return name; }
    void setName(const QString& value) { name = value; }
    QString getNotes() const { return notes; }
    void setNotes(const QString& value) { notes = value; }
    const RmSessionUseState& getState() const { return state; }
    void setState(const RmSessionUseState& value) { state = value; }
    bool getAllowAllUsers() const { return allowAllUsers; }
    void setAllowAllUsers(bool value) { allowAllUsers = value; }
    QStringList getAllowedUsers() const { return allowedUsers; }
    void setAllowedUsers(const QStringList& value) { allowedUsers = value; }

    int getNrOfSessionLogicalUnits() const { return int(logicalUnits.size()); }
    // Null outside the range.
    RmSessionLogicalUnit* getSessionLogicalUnit(int index) const;
    // The first entry with that uuid, or null.
    RmSessionLogicalUnit* getSessionLogicalUnitByUuid(quint32 logicalUnitUuid) const;
    // Takes ownership.
    void AddSessionLogicalUnit(RmSessionLogicalUnit* entry);

    // An element of another tag is ignored.
    void ReadXml(const QDomElement& element);
    void WriteXml(QXmlStreamWriter& writer) const;

private:
    RmResourceOwner* owner; // not owned
    quint32 uuid = 0;
    QString name;
    QString notes;
    std::vector<std::unique_ptr<RmSessionLogicalUnit>> logicalUnits;
    RmSessionUseState state;
    bool allowAllUsers = false;
    QStringList allowedUsers;
};
