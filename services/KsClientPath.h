#pragma once

#include "base/VelRes.h"

#include <QString>

// Client paths name server files relative to the home root (the "home" folder of the
// application folder): "HOME" alone or "HOME/<relative path>". Every path that a client
// sends goes through MapClientPathToServer, which refuses anything that could reach a
// file outside the home root.

// The home root, built afresh at every call so that a changed data location is seen.
QString KsHomeRoot();

// Server path of a client path. Refused (error entry, empty value): a path that does not
// begin with the component "HOME", an absolute path, a path with a ".." component or a NUL
// character, and a path whose existing part resolves (symbolic links included) outside
// the home root.
VelResV<QString> MapClientPathToServer(const QString& clientPath);

// Client form of a server path: a leading home root becomes "HOME"; any other path is
// returned unchanged.
QString MapServerPathToClient(const QString& serverPath);
