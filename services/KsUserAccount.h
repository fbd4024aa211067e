#pragma once

#include <QByteArray>
#include <QString>

// One user account. The password is the client's digest text, kept as received.
class KsUserAccount
{
public:
    QString getFullName() const { return fullName; }
    void setFullName(const QString& value) { fullName = value; }
    QString getUserName() const { return userName; }
    void setUserName(const QString& value) { userName = value; }
    QByteArray getPassword() const { return password; }
    void setPassword(const QByteArray& value) { password = value; }
    qint32 getRole() const { return role; }
    void setRole(qint32 value) { role = value; }
    QString getEmailAddress() const { return emailAddress; }
    void setEmailAddress(const QString& value) { emailAddress = value; }
    bool getOnline() const { return online; }
    void setOnline(bool value) { online = value; }

private:
    QString fullName;
    QString userName;
    QByteArray password;
    qint32 role = 0;
    QString emailAddress;
    bool online = false;
};
