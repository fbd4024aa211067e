/*
 * Makes home folders below one root and project folders below a home, and records the homes in the
 * table. A folder is made first and its resolved location compared with its parent folder
 * afterwards, since a path resolves only once it exists. Callers tell failures apart by the value:
 * an empty path means refused, a path with an error means the folder could not be made.
 */
#include "resmgmt/UserHomes.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr int kMaxNameBytes = 255;

} // namespace

bool IsPlainName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 128 times "ä" is 256 bytes and is refused.
    if (name.isEmpty() || name == "." || name == ".." || name.toUtf8().size() > kMaxNameBytes)
        return false;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

namespace {

VelResV<QString> Refusal(const QString& userName, const QString& path)
{
    VelResV<QString> res(path);
    res.AddEntry(KsErr::AcctHomeFolderCreateFailed,
                 QString("Failed to create home folder for user %1.").arg(userName));
    return res;
}

bool Inside(const QString& folder, const QString& root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. An empty root would leave the
    // prefix "/", which matches any absolute path, hence the first test. The added slash keeps
    // "/a/home2" from passing as inside "/a/home".
    return !canonicalRoot.isEmpty() && canonical.startsWith(canonicalRoot + '/');
}

} // namespace

QString UserHomes::RootFolder()
{
    return KsAppFolder() + "/home";
}

VelResV<QString> MakeUserHomeFolder(const QString& userName)
{
    if (!IsPlainName(userName))
        return Refusal(userName, QString());
    const QString root = UserHomes::RootFolder();
    const QString path = QString("%1/%2").arg(root, userName);
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        return Refusal(userName, path);
    // A link in place of the folder would put the user's files elsewhere.
    if (!Inside(path, root))
        return Refusal(userName, QString());
    return VelResV<QString>(path);
}

VelRes GetOrCreateUserHome(UserHomes& table, const QString& userName)
{
    if (table.Contains(userName))
        return VelRes();
    const VelResV<QString> made = MakeUserHomeFolder(userName);
    // Tests the path and not the error, so a folder that could not be made passes on to Insert.
    if (made.getValue().isEmpty())
        return made;
    table.Insert(userName, made.getValue());
    return VelRes();
}

VelResV<QString> MakeProjectFolder(const UserHomes& table, const QString& userName, const QString& relative)
{
    VelResV<QString> res;
    const QString home = table.getUserHome(userName);
    if (home.isEmpty()) {
        res.AddEntry(KsErr::ResProjectFolderCreateFailed,
                     QString("Failed create project folder %1.").arg(relative));
        return res;
    }
    const QString path = QString("%1/%2").arg(home, relative);
    // mkpath also makes missing parents, so a home folder that was recorded but does not exist is
    // tried again here.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        res.setValue(path);
        res.AddEntry(KsErr::ResProjectFolderCreateFailed,
                     QString("Failed create project folder %1.").arg(relative));
        return res;
    }
    // A link in the way would put the project files elsewhere.
    if (!Inside(path, home)) {
        res.AddEntry(KsErr::ResProjectFolderCreateFailed,
                     QString("Failed create project folder %1.").arg(relative));
        return res;
    }
    res.setValue(path);
    return res;
}
