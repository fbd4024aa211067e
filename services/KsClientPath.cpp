#include "services/KsClientPath.h"

#include "common/KsAppFolder.h"
#include "services/KsHomeFs.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kHomeWord = QStringLiteral("HOME");

// The deepest ancestor of path (path itself included) that exists, canonical.
QString CanonicalExistingAncestor(const QString& path, int linksLeft = 32)
{
    QString probe = QDir::cleanPath(path);
    while (!probe.isEmpty()) {
        QFileInfo info(probe);
        if (info.exists() || info.isSymLink()) {
            QString canonical = info.canonicalFilePath();
            // A dangling link has no canonical path: resolve what it points at instead.
            if (canonical.isEmpty() && info.isSymLink())
                return linksLeft > 0 ? CanonicalExistingAncestor(info.symLinkTarget(), linksLeft - 1)
                                     : QString();
            return canonical;
        }
        const int slash = probe.lastIndexOf('/');
        if (slash <= 0)
            break;
        probe.truncate(slash);
    }
    return QString();
}

bool IsInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + '/');
}

} // namespace

QString KsHomeRoot()
{
    return KsAppFolder() + QStringLiteral("/home");
}

VelResV<QString> MapClientPathToServer(const QString& clientPath)
{
    VelResV<QString> res = KsHomeFs::RelativePath(clientPath);
    if (res.HasError())
        return res;
    const QString root = KsHomeRoot();
    const QString rel = res.getValue();
    const QString serverPath = QDir::cleanPath(rel.isEmpty() ? root : root + '/' + rel);

    // Symbolic links below the home root may lead anywhere: compare what the existing part
    // of the path really is with what the home root really is. Before the home root exists
    // nothing below it can be a link.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (!canonicalRoot.isEmpty()) {
        const QString resolved = CanonicalExistingAncestor(serverPath);
        if (resolved.isEmpty() || !IsInside(resolved, canonicalRoot)) {
            KsHomeFs::AddOutsideRefusal(res, clientPath);
            res.setValue(QString());
            return res;
        }
    }
    res.setValue(serverPath);
    return res;
}

QString MapServerPathToClient(const QString& serverPath)
{
    const QString root = KsHomeRoot();
    if (IsInside(serverPath, root))
        return kHomeWord + serverPath.mid(root.size());
    return serverPath;
}
