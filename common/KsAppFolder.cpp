/*
 * Builds both paths as plain text; neither function creates a folder or checks that one exists.
 */
#include "common/KsAppFolder.h"

#include "base/VelVersion.h"

#include <QStandardPaths>

QString KsAppFolder()
{
    // Both markers are filled in one call, so a "%2" inside the data path would not be replaced.
    return QString("%1/halvern/%2")
        .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
             QString::fromLatin1(kVelVersion));
}

QString KsCfgFolder()
{
    return KsAppFolder() + "/cfg";
}
