#include "services/RemoteFileIo.h"

#include "base/LoggingQObject.h"
#include "proto/ZelGrpc.pb.h"
#include "server/KsErrorCodes.h"
#include "services/KsClientPath.h"
#include "services/internal/DirTreeNode.h"
#include "services/internal/RemoteFileHandles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>

#include <sys/statvfs.h>

namespace {

// Every QIODevice::OpenMode bit a client may send.
constexpr quint32 kKnownModeBits = 0xff;
constexpr qint64 kReadPiece = 1024 * 1024;
constexpr int kDuTimeoutMs = 3000;

void AddError(VelRes& res, quint32 code, const QString& text)
{
    res.AddEntry(code, text, VelResEntry::Error);
}

// Maps a client path; a refused one leaves its entries in res and gives an empty path.
QString MapPath(const QString& clientPath, VelRes& res)
{
    VelResV<QString> mapped = MapClientPathToServer(clientPath);
    if (mapped.HasError()) {
        res.Append(mapped);
        return QString();
    }
    return mapped.getValue();
}

bool IsInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + '/');
}

// The listings never show what a symbolic link below the home root points at outside it.
bool LeadsOutside(const QFileInfo& info, const QString& canonicalHome)
{
    if (!info.isSymLink())
        return false;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() || !IsInside(target, canonicalHome);
}

void Scan(const QString& folder, DirTreeNode* parent, const QString& canonicalHome, QSet<QString>& ancestors)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (LeadsOutside(entry, canonicalHome))
            continue;
        auto* node = new DirTreeNode();
        node->setType(entry.isFile()  ? DirTreeNode::File
                      : entry.isDir() ? DirTreeNode::Directory
                                      : DirTreeNode::Unknown);
        node->setAttributes(RemoteFileIo::PermissionText(entry.permissions()));
        node->setSize(entry.size());
        node->setDateTime(entry.lastModified().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
        node->setName(entry.fileName());
        parent->AddChild(node);
        if (node->getType() != DirTreeNode::Directory)
            continue;
        // A link back to a folder above would make the tree endless: list it, do not enter it.
        const QString canonical = entry.canonicalFilePath();
        if (canonical.isEmpty() || ancestors.contains(canonical))
            continue;
        ancestors.insert(canonical);
        Scan(entry.absoluteFilePath(), node, canonicalHome, ancestors);
        ancestors.remove(canonical);
    }
}

QString CanonicalHome()
{
    const QString root = KsHomeRoot();
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(root) : canonical;
}

} // namespace

struct RemoteFileIo::OpenFile
{
    explicit OpenFile(const QString& path) : file(path) {}
    QFile file;
    QMutex mutex; // position, buffer and mappings of file
};

RemoteFileIo::RemoteFileIo(QObject* parent) : LoggingQObject(parent), handles(&RemoteFileHandles::Instance())
{
}

RemoteFileIo::~RemoteFileIo()
{
    QWriteLocker lock(&filesLock);
    for (auto it = files.begin(); it != files.end(); ++it) {
        handles->Release(it.key());
        delete it.value();
    }
    files.clear();
}

qint32 RemoteFileIo::FindHandleLocked(const QString& serverPath) const
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (it.value()->file.fileName() == serverPath)
            return qint32(it.key());
    }
    return -1;
}

VelRes RemoteFileIo::Open(const QString& fileName, quint32 mode, quint32& handle)
{
    VelRes res;
    const QString path = MapPath(fileName, res);
    if (!res.HasError()) {
        // Held across the lookup and the insertion, so two Opens of one path share a handle.
        QWriteLocker lock(&filesLock);
        const qint32 existing = FindHandleLocked(path);
        if (existing >= 0) {
            res.AddEntry(KsErr::RemoteFileAlreadyOpen,
                         QString("Remote file %1 is already open.").arg(fileName), VelResEntry::Warning);
            handle = quint32(existing);
        } else {
            const QFileInfo info(path);
            // Folders, devices and pipes are no files to read by handle: a pipe would block
            // a gRPC thread for good.
            bool opened = false;
            auto* open = new OpenFile(path);
            const bool readOrWrite = (mode & (QIODevice::ReadOnly | QIODevice::WriteOnly)) != 0;
            if (readOrWrite && (mode & ~kKnownModeBits) == 0 && (!info.exists() || info.isFile()))
                opened = open->file.open(QIODevice::OpenMode(int(mode)));
            if (!opened) {
                delete open;
                AddError(res, KsErr::RemoteFileOpenFailed,
                         QString("Failed to open remote file %1.").arg(fileName));
            } else {
                handle = handles->Allocate();
                files.insert(handle, open);
            }
        }
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Close(quint32 handle)
{
    VelRes res;
    QWriteLocker lock(&filesLock);
    OpenFile* open = files.take(handle);
    if (open) {
        // Deleting the file closes it and releases every mapping that Map made.
        delete open;
        handles->Release(handle);
    } else {
        // Nothing to release: the number may belong to another RemoteFileIo.
        res.AddEntry(0, QString("Tried to close file with handle %1, but the file was not open.").arg(handle),
                     VelResEntry::Warning);
    }
    lock.unlock();
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::IsOpen(quint32 handle, bool& isOpen)
{
    QReadLocker lock(&filesLock);
    isOpen = files.contains(handle);
    return VelRes();
}

VelRes RemoteFileIo::Read(quint32 handle, QByteArray& buffer, qint64 length, qint64& bytesRead)
{
    VelRes res;
    buffer.clear();
    bytesRead = 0;
    {
        QReadLocker lock(&filesLock);
        OpenFile* open = files.value(handle);
        if (!open) {
            AddError(res, KsErr::RemoteFileNotOpen,
                     QString("Remote file with handle %1 is not open.").arg(handle));
        } else if (length < 0 || length > kMaxTransferLength) {
            AddError(res, KsErr::RemoteFileReadFailed,
                     QString("Failed to read %1 bytes from file %2. A read takes 0 to %3 bytes.")
                         .arg(length)
                         .arg(MapServerPathToClient(open->file.fileName()))
                         .arg(kMaxTransferLength));
        } else {
            QMutexLocker fileLock(&open->mutex);
            // The buffer grows with what the file delivers, not with what was asked for.
            while (bytesRead < length) {
                const qint64 piece = qMin(kReadPiece, length - bytesRead);
                buffer.resize(int(bytesRead + piece));
                const qint64 n = open->file.read(buffer.data() + bytesRead, piece);
                if (n <= 0)
                    break;
                bytesRead += n;
            }
            buffer.resize(int(bytesRead));
            if (bytesRead != length)
                AddError(res, KsErr::RemoteFileReadFailed,
                         QString("Failed to read %1 bytes from file %2.")
                             .arg(length)
                             .arg(MapServerPathToClient(open->file.fileName())));
        }
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Write(quint32 handle, const char* data, qint64 dataSize, qint64 length)
{
    VelRes res;
    {
        QReadLocker lock(&filesLock);
        OpenFile* open = files.value(handle);
        if (!open) {
            AddError(res, KsErr::RemoteFileNotOpen,
                     QString("Remote file with handle %1 is not open.").arg(handle));
        } else {
            const QString text = QString("Failed to write %1 bytes to file %2.")
                                     .arg(length)
                                     .arg(MapServerPathToClient(open->file.fileName()));
            if (length < 0 || length > dataSize) {
                AddError(res, KsErr::RemoteFileWriteFailed,
                         text + QString(" Only %1 bytes were given.").arg(dataSize));
            } else {
                QMutexLocker fileLock(&open->mutex);
                // Flushed at once so that FileSize and downloads see what was written and a
                // full disk shows here rather than at close.
                const qint64 written = length == 0 ? 0 : open->file.write(data, length);
                if (written != length || !open->file.flush())
                    AddError(res, KsErr::RemoteFileWriteFailed, text);
            }
        }
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Map(quint32 handle, qint64 offset, qint32 size,
                         const std::function<VelRes(const uchar*, qint64)>& use)
{
    VelRes res;
    {
        QReadLocker lock(&filesLock);
        OpenFile* open = files.value(handle);
        if (!open) {
            AddError(res, KsErr::RemoteFileNotOpen,
                     QString("Remote file with handle %1 is not open.").arg(handle));
        } else {
            const QString text = QString("Failed to map remote file %1 to memory.")
                                     .arg(MapServerPathToClient(open->file.fileName()));
            uchar* bytes = nullptr;
            {
                QMutexLocker fileLock(&open->mutex);
                // Touching a mapped page past the end of the file kills the process, so the
                // range must lie inside the file as it is now.
                const qint64 fileSize = open->file.size();
                if (offset < 0 || size <= 0 || size > kMaxTransferLength || offset > fileSize - size)
                    AddError(
                        res, KsErr::RemoteFileMapFailed,
                        text + QString(" The range of %1 bytes at %2 does not lie in the file's %3 bytes, or "
                                       "is longer than %4 bytes.")
                                   .arg(size)
                                   .arg(offset)
                                   .arg(fileSize)
                                   .arg(kMaxTransferLength));
                else if (!(bytes = open->file.map(offset, size)))
                    AddError(res, KsErr::RemoteFileMapFailed, text);
            }
            // filesLock stays held for reading: a concurrent Close cannot unmap the bytes in use.
            if (bytes && use)
                res.Append(use(bytes, size));
        }
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Size(const QString& fileName, qint64& size)
{
    VelRes res;
    const QString path = MapPath(fileName, res);
    if (!res.HasError()) {
        const QFileInfo info(path);
        if (info.exists())
            size = info.size();
        else
            AddError(res, KsErr::RemoteFileNotFound, QString("Remote file %1 was not found.").arg(fileName));
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Exists(const QString& fileName, bool& exists)
{
    VelRes res;
    const QString path = MapPath(fileName, res);
    exists = !res.HasError() && QFileInfo::exists(path);
    LogResult(res);
    return res;
}

namespace {

// The deletion shared by Remove and RemoveFile; missingIsError tells them apart.
VelRes DeletePath(const QString& fileName, bool missingIsError)
{
    VelRes res;
    const QString path = MapPath(fileName, res);
    if (res.HasError())
        return res;
    const QFileInfo info(path);
    if (QDir::cleanPath(path) == QDir::cleanPath(KsHomeRoot())) {
        // Every user's folder lies below it.
        AddError(
            res, KsErr::RemoteFolderDeleteFailed,
            QString("Failed to delete remote folder %1. The home root itself is not deleted.").arg(fileName));
    } else if (info.isSymLink()) {
        // The link goes, never what it points at.
        if (!QFile::remove(path))
            AddError(res, KsErr::RemoteFileDeleteFailed,
                     QString("Failed to delete remote file %1.").arg(fileName));
    } else if (!info.exists()) {
        if (missingIsError)
            AddError(res, KsErr::RemoteFileNotFound, QString("Remote file %1 was not found.").arg(fileName));
    } else if (info.isDir()) {
        if (!QDir(path).removeRecursively())
            AddError(res, KsErr::RemoteFolderDeleteFailed,
                     QString("Failed to delete remote folder %1.").arg(fileName));
    } else if (info.isFile()) {
        if (!QFile::remove(path))
            AddError(res, KsErr::RemoteFileDeleteFailed,
                     QString("Failed to delete remote file %1.").arg(fileName));
    }
    return res;
}

} // namespace

VelRes RemoteFileIo::Remove(const QString& fileName)
{
    VelRes res = DeletePath(fileName, true);
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::RemoveFile(const QString& fileName)
{
    return DeletePath(fileName, false);
}

bool RemoteFileIo::FreeSpace(const QString& serverPath, qint64& size, qint64& free, qint64& used,
                             qint32& usage)
{
    // The home root may not exist yet: the volume that will hold it is the one asked about.
    QString probe = QDir::cleanPath(serverPath);
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const int slash = probe.lastIndexOf('/');
        probe = slash > 0 ? probe.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    }
    if (probe.isEmpty())
        return false;
    struct statvfs st = {};
    if (statvfs(QFile::encodeName(probe).constData(), &st) != 0)
        return false;
    size = qint64(st.f_blocks) * qint64(st.f_frsize);
    free = qint64(st.f_bavail) * qint64(st.f_frsize);
    DiskFigures(size, free, used, usage);
    return true;
}

void RemoteFileIo::DiskFigures(qint64 size, qint64 free, qint64& used, qint32& usage)
{
    used = size - free;
    usage = size > 0 ? qint32(used * 100 / size) : 0;
}

VelRes RemoteFileIo::DiskUsage(zelGrpc::DiskUsageReply* reply)
{
    VelRes res;
    qint64 size = 0, free = 0, used = 0;
    qint32 usage = 0;
    const bool ok = FreeSpace(KsHomeRoot(), size, free, used, usage);
    reply->set_success(ok);
    if (ok) {
        reply->set_size(size);
        reply->set_used(used);
        reply->set_free(free);
        reply->set_usage(usage);
    } else {
        res.AddError(KsErr::DiskUsageOutputInvalid);
    }
    return res;
}

bool RemoteFileIo::ParseDuOutput(const QByteArray& output, quint64& size)
{
    const QString text = QString::fromUtf8(output);
    if (text.isEmpty())
        return false;
    // "<bytes>\t<path>\n". The path may hold tabs itself, so only the first one splits.
    const int tab = text.indexOf('\t');
    if (tab <= 0 || tab == text.size() - 1)
        return false;
    bool number = false;
    size = text.left(tab).toULongLong(&number);
    if (!number)
        size = 0;
    return true;
}

bool RemoteFileIo::DirectorySize(const QString& serverPath, quint64& size)
{
    QProcess du;
    // No shell: the path is one argument, after "--" so that a leading "-" is no option.
    du.start(QStringLiteral("du"), {QStringLiteral("-bs"), QStringLiteral("--"), serverPath},
             QIODevice::ReadWrite);
    if (!du.waitForStarted(kDuTimeoutMs))
        return false;
    du.closeWriteChannel();
    if (!du.waitForFinished(kDuTimeoutMs) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return false;
    return ParseDuOutput(du.readAllStandardOutput(), size);
}

VelRes RemoteFileIo::FolderSize(const QString& serverPath, quint64& size)
{
    VelRes res;
    if (!DirectorySize(serverPath, size))
        res.AddError(KsErr::DiskUsageOutputInvalid);
    return res;
}

VelRes RemoteFileIo::GetFolderInfo(const QString& folderName, zelGrpc::GetFolderInfoReply* reply)
{
    VelRes res;
    const QString path = MapPath(folderName, res);
    if (res.HasError())
        return res;
    const QString canonicalHome = CanonicalHome();
    const QDir dir(path);
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable, QDir::NoSort);
    for (const QFileInfo& entry : folders) {
        if (LeadsOutside(entry, canonicalHome))
            continue;
        zelGrpc::FolderInfo* folder = reply->add_folders();
        folder->set_foldername(entry.fileName().toStdString());
        zelGrpc::FileAttributes* attributes = folder->mutable_folderattributes();
        attributes->set_readonly(!entry.isReadable());
        attributes->set_modificationtime(entry.lastModified().toString(Qt::TextDate).toStdString());
        quint64 size = 0;
        res.Append(FolderSize(entry.absoluteFilePath(), size));
        // After the first failed measurement the later folders keep size 0.
        if (!res.HasError())
            attributes->set_size(qint64(size));
    }
    const QFileInfoList fileEntries = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort);
    for (const QFileInfo& entry : fileEntries) {
        if (LeadsOutside(entry, canonicalHome))
            continue;
        zelGrpc::FileInfo* file = reply->add_files();
        file->set_filename(entry.fileName().toStdString());
        zelGrpc::FileAttributes* attributes = file->mutable_fileattributes();
        attributes->set_size(entry.size());
        attributes->set_readonly(!entry.isReadable());
        attributes->set_modificationtime(entry.lastModified().toString(Qt::TextDate).toStdString());
    }
    return res;
}

VelRes RemoteFileIo::DirInfo(const QString& path, DirTreeNode*& root)
{
    VelRes res;
    root = nullptr;
    const QString serverPath = MapPath(path, res);
    if (!res.HasError()) {
        const QFileInfo info(serverPath);
        if (!info.isDir()) {
            res.AddEntry(KsErr::RemotePathNotFound, QString("Path %1 not found.").arg(path),
                         VelResEntry::Warning);
        } else {
            root = new DirTreeNode();
            root->setType(DirTreeNode::Directory);
            root->setName(path);
            QSet<QString> ancestors{info.canonicalFilePath()};
            Scan(serverPath, root, CanonicalHome(), ancestors);
        }
    }
    LogResult(res);
    return res;
}

QString RemoteFileIo::PermissionText(QFile::Permissions permissions)
{
    static const struct
    {
        QFile::Permission bit;
        char letter;
    } kBits[] = {{QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'},
                 {QFile::ReadGroup, 'r'}, {QFile::WriteGroup, 'w'}, {QFile::ExeGroup, 'x'},
                 {QFile::ReadOther, 'r'}, {QFile::WriteOther, 'w'}, {QFile::ExeOther, 'x'}};
    QString text;
    for (const auto& b : kBits)
        text += (permissions & b.bit) ? QChar(b.letter) : QChar('-');
    return text;
}
