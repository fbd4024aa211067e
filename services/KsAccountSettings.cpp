/*
 * Reads the account settings on top of the defaults: Read starts from a default object and
 * replaces only those values for which the file has a usable entry.
 */
#include "services/KsAccountSettings.h"

#include "services/internal/KsPasswordHash.h"

#include <QFile>
#include <QSettings>

KsAccountSettings::KsAccountSettings() : passwordHashIterations(KsPasswordHash::kDefaultIterations) {}

QString KsAccountSettings::FileName(const QString& cfgFolder)
{
    return QString("%1/AccountSettings.ini").arg(cfgFolder);
}

KsAccountSettings KsAccountSettings::Read(const QString& fileName)
{
    KsAccountSettings settings;
    if (!QFile::exists(fileName))
        return settings;
    QSettings file(fileName, QSettings::IniFormat);
    // An empty user name would make an account nobody can name; it keeps the default.
    const auto text = [&file](const char* key, QString& value, bool allowEmpty) {
        // An invalid variant means the key is absent, which differs from a key with an empty
        // value: an empty password replaces the default.
        const QVariant v = file.value(QLatin1String(key));
        if (v.isValid() && (allowEmpty || !v.toString().isEmpty()))
            value = v.toString();
    };
    text("AdminUserName", settings.adminUserName, false);
    text("AdminPassword", settings.adminPassword, true);
    text("ClientUserName", settings.clientUserName, false);
    text("ClientPassword", settings.clientPassword, true);
    bool ok = false;
    const int iterations = file.value("PasswordHashIterations").toInt(&ok);
    // Text that is no integer keeps the default count, whereas a number out of range is moved to
    // the nearer limit.
    if (ok)
        settings.passwordHashIterations =
            qBound(KsPasswordHash::kMinIterations, iterations, KsPasswordHash::kMaxIterations);
    return settings;
}
