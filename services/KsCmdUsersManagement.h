/*
 * Carries one request about user accounts: list them, add, edit or delete one, or change a
 * password. KsCmdHandler tests the flags in that order and runs only the first one set, so addUser
 * with deleteUser adds and does not delete; with none set the command stays unhandled. The list
 * comes back through a VelResV<KsUserAccounts*> result, the other requests through entries alone.
 */
#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmCmdCaller.h"

#include <QByteArray>
#include <QString>

// User accounts. Password digests never appear in the command's text. Adding, editing and
// deleting an account are carried out for the calling client's users (their roles decide).
class KsCmdUsersManagement : public KsCmd, public RmCmdCaller
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdUsersManagement);

    KsCmdUsersManagement();
    void ToString(QString& text) const override;

    bool getGetUsersInfo() const { return getUsersInfo; }
    void setGetUsersInfo(bool value) { getUsersInfo = value; }
    bool getAddUser() const { return addUser; }
    void setAddUser(bool value) { addUser = value; }
    bool getEditUser() const { return editUser; }
    void setEditUser(bool value) { editUser = value; }
    bool getDeleteUser() const { return deleteUser; }
    void setDeleteUser(bool value) { deleteUser = value; }
    bool getChangePassword() const { return changePassword; }
    void setChangePassword(bool value) { changePassword = value; }
    const QString& getFullName() const { return fullName; }
    void setFullName(const QString& value) { fullName = value; }
    const QString& getUserName() const { return userName; }
    void setUserName(const QString& value) { userName = value; }
    const QByteArray& getPassword() const { return password; }
    void setPassword(const QByteArray& value) { password = value; }
    const QByteArray& getNewPassword() const { return newPassword; }
    void setNewPassword(const QByteArray& value) { newPassword = value; }
    qint32 getRole() const { return role; }
    void setRole(qint32 value) { role = value; }
    const QString& getEmailAddress() const { return emailAddress; }
    void setEmailAddress(const QString& value) { emailAddress = value; }

private:
    bool getUsersInfo = false;
    bool addUser = false;
    bool editUser = false;
    bool deleteUser = false;
    bool changePassword = false;
    QString fullName;
    // Names the account in every request but the list.
    QString userName;
    // Passed on for addUser and changePassword; editUser ignores it.
    QByteArray password;
    // Used by changePassword alone, together with password.
    QByteArray newPassword;
    // Used by addUser and editUser, as are fullName and emailAddress. An edit passes all three, so
    // one left unset goes to the server as 0 or an empty string.
    qint32 role = 0;
    QString emailAddress;
};
