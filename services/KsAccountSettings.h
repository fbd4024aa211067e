#pragma once

#include <QString>

// The settings of the accounts that the server creates itself and of password sealing.
// They come from the optional file "AccountSettings.ini" in the configuration folder
// (keys AdminUserName, AdminPassword, ClientUserName, ClientPassword,
// PasswordHashIterations); an absent file or key keeps the default below. The file is
// read when the accounts are loaded; the initial passwords are used only to create a
// default account and are never logged.
struct KsAccountSettings
{
    // The administrator that a box without accounts gets.
    QString adminUserName = QStringLiteral("admin");
    QString adminPassword = QStringLiteral("admin");
    // The in-memory account of client mode.
    QString clientUserName = QStringLiteral("user");
    QString clientPassword = QStringLiteral("user");
    int passwordHashIterations;

    KsAccountSettings();

    static QString FileName(const QString& cfgFolder);
    static KsAccountSettings Read(const QString& fileName);
};
