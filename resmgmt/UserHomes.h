#pragma once

#include "base/VelRes.h"

#include <QHash>
#include <QString>

// Resource management's table from user name to home folder ("<application folder>/home/
// <user name>"). Entries are added on a user's first connection and kept until the table
// goes; folders on disk are never deleted. No lock of its own: resource management's mutex
// guards it.
class UserHomes
{
public:
    bool Contains(const QString& userName) const { return homes.contains(userName); }
    // Empty when the user has no home folder, which callers never take for a path.
    QString getUserHome(const QString& userName) const { return homes.value(userName); }
    void Insert(const QString& userName, const QString& path) { homes.insert(userName, path); }
    int getCount() const { return homes.size(); }

    // The folder all home folders are made in.
    static QString RootFolder();

private:
    QHash<QString, QString> homes;
};

// Builds the user's home-folder path and makes the folder when it does not exist.
// A name that cannot be one folder name of its own ("", ".", "..", one holding "/", "\",
// NUL or another control character, longer than 255 UTF-8 bytes) or whose folder resolves
// outside the home root is refused: empty path and 0x8002000C. A folder that cannot be made
// gives 0x8002000C with the path.
VelResV<QString> MakeUserHomeFolder(const QString& userName);
// Records the user's home folder unless the table has it: a refused name records nothing and
// returns the refusal; a folder that could not be made is recorded all the same (the failure
// shows when a folder below it cannot be made) and the result is empty.
VelRes GetOrCreateUserHome(UserHomes& table, const QString& userName);

// A name that is one folder or file name of its own: not "", "." or "..", no "/", "\", NUL or
// other control character, at most 255 UTF-8 bytes.
bool IsPlainName(const QString& name);
// The folder "<home of the user>/<relative>", made with its missing parents when it does not
// exist; relative is made of decimal uuids joined by "/". A user without a home folder, a
// folder that cannot be made or one that resolves outside the user's home gives 0x8003001a and
// no path (a folder that could not be made keeps its path).
VelResV<QString> MakeProjectFolder(const UserHomes& table, const QString& userName, const QString& relative);
