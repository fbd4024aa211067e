#include "common/KsAppFolder.h"

#include <QStandardPaths>

QString KsAppFolder()
{
    return QString("%1/halvern/%2")
        .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QStringLiteral("2.1.0"));
}

QString KsCfgFolder()
{
    return KsAppFolder() + "/cfg";
}
