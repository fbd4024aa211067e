#pragma once

#include <QByteArray>
#include <QDate>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QTime>

// One user account. The password is kept only as the seal of the client's digest
// (KsPasswordHash): setPassword takes the digest as the client sends it, getPassword
// gives the seal that the file stores.
class KsUserAccount
{
public:
    // The role of the accounts the server makes itself. A connection of such an account may
    // change the sessions and the accounts and shut the server down; the server attaches
    // nothing else to roles.
    static constexpr qint32 kAdministratorRole = 1;

    QString getFullName() const { return fullName; }
    void setFullName(const QString& value) { fullName = value; }
    QString getUserName() const { return userName; }
    void setUserName(const QString& value) { userName = value; }
    QByteArray getPassword() const { return password; }
    void setPassword(const QByteArray& digest);
    qint32 getRole() const { return role; }
    void setRole(qint32 value) { role = value; }
    QString getEmailAddress() const { return emailAddress; }
    void setEmailAddress(const QString& value) { emailAddress = value; }
    QDate getCreationDate() const { return creationDate; }
    void setCreationDate(const QDate& value) { creationDate = value; }
    QTime getCreationTime() const { return creationTime; }
    void setCreationTime(const QTime& value) { creationTime = value; }
    QDate getExpirationDate() const { return expirationDate; }
    void setExpirationDate(const QDate& value) { expirationDate = value; }
    QTime getExpirationTime() const { return expirationTime; }
    void setExpirationTime(const QTime& value) { expirationTime = value; }
    bool getOnline() const { return online; }
    void setOnline(bool value) { online = value; }

    // True when the digest is the one whose seal is stored.
    bool CheckPassword(const QByteArray& digest) const;
    // A password read from an older file is the digest itself; this seals it in place.
    bool NeedsSealing() const;
    void SealStoredPassword();

    // Another element than "UserAccount" is ignored.
    void ReadElement(const QDomElement& element);
    void WriteElement(QDomDocument& document, QDomNode& parent) const;

private:
    QString fullName;
    QString userName;
    QByteArray password;
    qint32 role = 0;
    QString emailAddress;
    QDate creationDate;
    QTime creationTime;
    QDate expirationDate;
    QTime expirationTime;
    bool online = false;
};
