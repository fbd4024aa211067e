#pragma once

#include "base/VelRes.h"

#include <QString>

// Client paths name server files relative to the home root (the "home" folder of the
// application folder): "HOME" alone or "HOME/<relative path>". MapClientPathToServer
// refuses anything that could reach a file outside the home root; its check of links holds
// at the moment of the call only, so whatever opens, lists or removes what a client names
// resolves the path through KsHomeFs instead, at the moment of use.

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
