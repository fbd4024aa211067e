/*
 * Builds the user account command and appends its flags and account fields as text to the base
 * class's part.
 */
#include "services/KsCmdUsersManagement.h"

KsCmdUsersManagement::KsCmdUsersManagement() : KsCmd(kType, 0) {}

// Both password fields are missing here and must stay out, as the class promises.
void KsCmdUsersManagement::ToString(QString& text) const
{
    KsCmd::ToString(text);
    text += QString("getUsersInfo : %1\n\n").arg(int(getUsersInfo));
    text += QString("addUser : %1\n").arg(int(addUser));
    text += QString("editUser : %1\n").arg(int(editUser));
    text += QString("deleteUser : %1\n").arg(int(deleteUser));
    text += QString("changePassword : %1\n\n").arg(int(changePassword));
    text += QString("fullName : %1\n").arg(fullName);
    text += QString("userName : %1\n").arg(userName);
    text += QString("role : %1\n").arg(role);
    text += QString("emailAddress : %1\n\n").arg(emailAddress);
}
