#include "services/RemoteFileIo.h"

#include "base/LoggingQObject.h"
#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "proto/ZelGrpc.pb.h"
#include "services/KsClientPath.h"
#include "services/KsHomeFs.h"
#include "services/internal/DirTreeNode.h"
#include "services/internal/RemoteFileHandles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>

#include <atomic>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Every QIODevice::OpenMode bit a client may send.
constexpr quint32 kKnownModeBits = 0xff;
constexpr qint64 kReadPiece = 1024 * 1024;
constexpr int kDuTimeoutMs = 3000;
// What one node of a listing adds to a reply besides its name: the attribute and date
// texts, the numbers and the message framing.
constexpr qint64 kNodeOverheadBytes = 64;

std::atomic<qint64> maxListingEntries{RemoteFileIo::kMaxListingEntries};
std::atomic<qint64> maxListingBytes{RemoteFileIo::kMaxListingBytes};

void AddError(VelRes& res, quint32 code, const QString& text)
{
    res.AddEntry(code, text, VelResEntry::Error);
}

// The part of a client path below the home root; a refused one leaves its entries in res.
bool Relative(const QString& clientPath, VelRes& res, QString& rel)
{
    VelResV<QString> mapped = KsHomeFs::RelativePath(clientPath);
    if (mapped.HasError()) {
        res.Append(mapped);
        return false;
    }
    rel = mapped.getValue();
    return true;
}

QString ServerPathOf(const QString& rel)
{
    return rel.isEmpty() ? KsHomeRoot() : KsHomeRoot() + '/' + rel;
}

QString Child(const QString& rel, const QString& name)
{
    return rel.isEmpty() ? name : rel + '/' + name;
}

// Listings leave out what QDir leaves out by default: hidden entries.
bool Hidden(const QString& name)
{
    return name.startsWith('.');
}

QDateTime ModificationTime(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

QFile::Permissions PermissionsOf(mode_t mode)
{
    QFile::Permissions p;
    const struct
    {
        mode_t bit;
        QFile::Permission permission;
    } kBits[] = {{S_IRUSR, QFile::ReadOwner}, {S_IWUSR, QFile::WriteOwner}, {S_IXUSR, QFile::ExeOwner},
                 {S_IRGRP, QFile::ReadGroup}, {S_IWGRP, QFile::WriteGroup}, {S_IXGRP, QFile::ExeGroup},
                 {S_IROTH, QFile::ReadOther}, {S_IWOTH, QFile::WriteOther}, {S_IXOTH, QFile::ExeOther}};
    for (const auto& b : kBits) {
        if (mode & b.bit)
            p |= b.permission;
    }
    return p;
}

// Whether this process may read what the O_PATH descriptor names.
bool Readable(int pathFd)
{
    if (::faccessat(pathFd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0)
        return true;
    // Without the call the listing does not hide what it cannot tell.
    return errno == ENOSYS || errno == EINVAL;
}

// The open(2) flags of a client's mode bits, as QFile would derive them; -1 for a mode
// that opens neither for reading nor for writing or holds unknown bits.
int OpenFlags(quint32 mode)
{
    if ((mode & ~kKnownModeBits) != 0 || (mode & (QIODevice::ReadOnly | QIODevice::WriteOnly)) == 0)
        return -1;
    const bool append = mode & QIODevice::Append;
    const bool newOnly = mode & QIODevice::NewOnly;
    const bool read = mode & QIODevice::ReadOnly;
    const bool write = (mode & QIODevice::WriteOnly) || append || newOnly;
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (write && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if ((mode & QIODevice::Truncate) || (write && !read && !append && !newOnly))
        flags |= O_TRUNC;
    if (append)
        flags |= O_APPEND;
    if (newOnly)
        flags |= O_EXCL;
    return flags;
}

// What a listing may still take: each real folder is entered once, and the entries and
// the bytes they add to the reply are counted against their bounds.
struct ListingBudget
{
    QSet<QPair<quint64, quint64>> entered; // device and inode of the folders entered
    qint64 entries = 0;
    qint64 bytes = 0;
    bool exceeded = false;

    // False for a folder entered before.
    bool Enter(const struct stat& st)
    {
        const QPair<quint64, quint64> key = Key(st);
        if (entered.contains(key))
            return false;
        entered.insert(key);
        return true;
    }
    static QPair<quint64, quint64> Key(const struct stat& st)
    {
        return {quint64(st.st_dev), quint64(st.st_ino)};
    }
    // False once a bound is passed.
    bool Take(const QString& name)
    {
        ++entries;
        bytes += name.toUtf8().size() + kNodeOverheadBytes;
        exceeded = exceeded || entries > maxListingEntries.load() || bytes > maxListingBytes.load();
        return !exceeded;
    }
};

QString BoundText()
{
    return QString("a listing holds at most %1 entries and %2 bytes")
        .arg(maxListingEntries.load())
        .arg(maxListingBytes.load());
}

void Scan(const QString& rel, int dirFd, DirTreeNode* parent, ListingBudget& budget)
{
    QStringList names;
    if (!KsHomeFs::Names(dirFd, names))
        return;
    for (const QString& name : names) {
        if (Hidden(name))
            continue;
        const QString childRel = Child(rel, name);
        // Links are followed while they stay below the home root; what leads outside it,
        // dangles or has gone meanwhile is not listed.
        KsFd child = KsHomeFs::Open(childRel, O_PATH);
        struct stat st = {};
        if (!child.IsValid() || ::fstat(child.Get(), &st) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        if (!budget.Take(name))
            return;
        auto* node = new DirTreeNode();
        node->setType(S_ISREG(st.st_mode) ? DirTreeNode::File : DirTreeNode::Directory);
        node->setAttributes(RemoteFileIo::PermissionText(PermissionsOf(st.st_mode)));
        node->setSize(qint64(st.st_size));
        node->setDateTime(ModificationTime(st).toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
        node->setName(name);
        parent->AddChild(node);
        // A folder reached a second time, through a link, is listed but not entered again.
        if (!S_ISDIR(st.st_mode) || !budget.Enter(st))
            continue;
        KsFd dir = KsHomeFs::OpenDirectory(child.Get());
        if (dir.IsValid())
            Scan(childRel, dir.Get(), node, budget);
        if (budget.exceeded)
            return;
    }
}

// du in the folder that dirFd names: the child process moves into it through the
// descriptor, so no path is resolved again between the check and the measurement.
class DuInFolder : public QProcess
{
public:
    explicit DuInFolder(int dirFd) : dirFd(dirFd) {}

protected:
    void setupChildProcess() override
    {
        if (::fchdir(dirFd) != 0)
            ::_exit(127);
    }

private:
    int dirFd;
};

bool RunDu(QProcess& du, const QString& path, quint64& size)
{
    // No shell: the path is one argument, after "--" so that a leading "-" is no option.
    du.start(QStringLiteral("du"), {QStringLiteral("-bs"), QStringLiteral("--"), path}, QIODevice::ReadWrite);
    if (!du.waitForStarted(kDuTimeoutMs))
        return false;
    du.closeWriteChannel();
    if (!du.waitForFinished(kDuTimeoutMs) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return false;
    return RemoteFileIo::ParseDuOutput(du.readAllStandardOutput(), size);
}

} // namespace

struct RemoteFileIo::OpenFile
{
    explicit OpenFile(const QString& path) : serverPath(path) {}
    // The file is opened through a descriptor and has no name of its own: this is the
    // path the client named, below the home root.
    QString serverPath;
    QFile file;
    QMutex mutex; // position and buffer of file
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
        if (it.value()->serverPath == serverPath)
            return qint32(it.key());
    }
    return -1;
}

VelRes RemoteFileIo::Open(const QString& fileName, quint32 mode, quint32& handle)
{
    VelRes res;
    QString rel;
    if (Relative(fileName, res, rel)) {
        const QString path = ServerPathOf(rel);
        // Held across the lookup and the insertion, so two Opens of one path share a handle.
        QWriteLocker lock(&filesLock);
        const qint32 existing = FindHandleLocked(path);
        if (existing >= 0) {
            res.AddEntry(KsErr::RemoteFileAlreadyOpen,
                         QString("Remote file %1 is already open.").arg(VelPrintable(fileName)),
                         VelResEntry::Warning);
            handle = quint32(existing);
        } else {
            // Folders, devices and pipes are no files to read by handle: a pipe would block
            // a gRPC thread for good.
            const int flags = OpenFlags(mode);
            KsFd fd = flags < 0 ? KsFd() : KsHomeFs::OpenRegularFile(rel, flags, 0666);
            const int error = errno;
            auto open = std::make_unique<OpenFile>(path);
            const QIODevice::OpenMode qtMode =
                QIODevice::OpenMode(int(mode)) &
                ~(QIODevice::NewOnly | QIODevice::ExistingOnly | QIODevice::Truncate);
            if (fd.IsValid() && open->file.open(fd.Get(), qtMode, QFileDevice::AutoCloseHandle)) {
                fd.Release();
                handle = handles->Allocate();
                files.insert(handle, open.release());
            } else {
                if (flags >= 0 && !fd.IsValid() && KsHomeFs::LeadsOutside(error))
                    KsHomeFs::AddOutsideRefusal(res, fileName);
                AddError(res, KsErr::RemoteFileOpenFailed,
                         QString("Failed to open remote file %1.").arg(VelPrintable(fileName)));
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
                         .arg(VelPrintable(MapServerPathToClient(open->serverPath)))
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
                             .arg(VelPrintable(MapServerPathToClient(open->serverPath))));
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
                                     .arg(VelPrintable(MapServerPathToClient(open->serverPath)));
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
                                     .arg(VelPrintable(MapServerPathToClient(open->serverPath)));
            // The range is read into memory rather than mapped: another process may cut the
            // file short at any time, and touching a mapped page past its end would kill
            // the server.
            QByteArray bytes;
            {
                QMutexLocker fileLock(&open->mutex);
                const qint64 fileSize = open->file.size();
                if (offset < 0 || size <= 0 || size > kMaxTransferLength || offset > fileSize - size) {
                    AddError(
                        res, KsErr::RemoteFileMapFailed,
                        text + QString(" The range of %1 bytes at %2 does not lie in the file's %3 bytes, or "
                                       "is longer than %4 bytes.")
                                   .arg(size)
                                   .arg(offset)
                                   .arg(fileSize)
                                   .arg(kMaxTransferLength));
                } else {
                    bytes.resize(size);
                    qint64 got = 0;
                    while (got < size) {
                        const ssize_t n = ::pread(open->file.handle(), bytes.data() + got, size_t(size - got),
                                                  off_t(offset + got));
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            break;
                        got += n;
                    }
                    if (got != size)
                        AddError(res, KsErr::RemoteFileMapFailed,
                                 text +
                                     QString(" Only %1 of its %2 bytes at %3 could be read: the file was cut "
                                             "short or failed meanwhile.")
                                         .arg(got)
                                         .arg(size)
                                         .arg(offset));
                }
            }
            if (!res.HasError() && use)
                res.Append(use(reinterpret_cast<const uchar*>(bytes.constData()), size));
        }
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Size(const QString& fileName, qint64& size)
{
    VelRes res;
    QString rel;
    if (Relative(fileName, res, rel)) {
        KsFd fd = KsHomeFs::Open(rel, O_PATH);
        struct stat st = {};
        if (fd.IsValid() && ::fstat(fd.Get(), &st) == 0)
            size = qint64(st.st_size);
        else if (!fd.IsValid() && KsHomeFs::LeadsOutside(errno))
            KsHomeFs::AddOutsideRefusal(res, fileName);
        else
            AddError(res, KsErr::RemoteFileNotFound,
                     QString("Remote file %1 was not found.").arg(VelPrintable(fileName)));
    }
    LogResult(res);
    return res;
}

VelRes RemoteFileIo::Exists(const QString& fileName, bool& exists)
{
    VelRes res;
    QString rel;
    exists = Relative(fileName, res, rel) && KsHomeFs::Open(rel, O_PATH).IsValid();
    LogResult(res);
    return res;
}

namespace {

// The deletion shared by Remove and RemoveFile; missingIsError tells them apart. The
// entry is removed through a descriptor of the folder that holds it, and a folder's
// content through descriptors of its own, none of them following a link.
VelRes DeletePath(const QString& fileName, bool missingIsError)
{
    VelRes res;
    QString rel;
    if (!Relative(fileName, res, rel))
        return res;
    const QString shown = VelPrintable(fileName);
    if (rel.isEmpty()) {
        // Every user's folder lies below it.
        AddError(
            res, KsErr::RemoteFolderDeleteFailed,
            QString("Failed to delete remote folder %1. The home root itself is not deleted.").arg(shown));
        return res;
    }
    const auto missing = [&] {
        if (missingIsError)
            AddError(res, KsErr::RemoteFileNotFound, QString("Remote file %1 was not found.").arg(shown));
    };
    // A path that leads outside the home root is refused as a whole, also when its last
    // part is a link that could be removed itself.
    if (!KsHomeFs::Open(rel, O_PATH).IsValid() && KsHomeFs::LeadsOutside(errno)) {
        KsHomeFs::AddOutsideRefusal(res, fileName);
        return res;
    }
    QString name;
    KsFd parent = KsHomeFs::OpenParent(rel, name);
    if (!parent.IsValid()) {
        if (KsHomeFs::LeadsOutside(errno))
            KsHomeFs::AddOutsideRefusal(res, fileName);
        else
            missing();
        return res;
    }
    const QByteArray entry = QFile::encodeName(name);
    struct stat st = {};
    if (::fstatat(parent.Get(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        missing();
    } else if (S_ISDIR(st.st_mode)) {
        if (!KsHomeFs::RemoveAt(parent.Get(), name))
            AddError(res, KsErr::RemoteFolderDeleteFailed,
                     QString("Failed to delete remote folder %1.").arg(shown));
    } else if (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)) {
        // A link goes itself, never what it points at.
        if (::unlinkat(parent.Get(), entry.constData(), 0) != 0 && errno != ENOENT)
            AddError(res, KsErr::RemoteFileDeleteFailed,
                     QString("Failed to delete remote file %1.").arg(shown));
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
    return RunDu(du, serverPath, size);
}

VelRes RemoteFileIo::FolderSize(const QString& serverPath, quint64& size)
{
    VelRes res;
    if (!DirectorySize(serverPath, size))
        res.AddError(KsErr::DiskUsageOutputInvalid);
    return res;
}

VelRes RemoteFileIo::FolderSizeAt(int dirFd, quint64& size)
{
    VelRes res;
    DuInFolder du(dirFd);
    if (!RunDu(du, QStringLiteral("."), size))
        res.AddError(KsErr::DiskUsageOutputInvalid);
    return res;
}

VelRes RemoteFileIo::GetFolderInfo(const QString& folderName, zelGrpc::GetFolderInfoReply* reply)
{
    VelRes res;
    QString rel;
    if (!Relative(folderName, res, rel))
        return res;
    KsFd folder = KsHomeFs::Open(rel, O_RDONLY | O_DIRECTORY);
    if (!folder.IsValid()) {
        // A folder that does not exist lists nothing.
        if (KsHomeFs::LeadsOutside(errno))
            KsHomeFs::AddOutsideRefusal(res, folderName);
        return res;
    }
    QStringList names;
    KsHomeFs::Names(folder.Get(), names);
    // Each entry once, with what the folder pass found out kept for the file pass.
    struct Found
    {
        QString name;
        KsFd fd;
        struct stat st;
    };
    std::vector<Found> entries;
    ListingBudget budget;
    for (const QString& name : names) {
        if (Hidden(name))
            continue;
        Found found{name, KsHomeFs::Open(Child(rel, name), O_PATH), {}};
        if (!found.fd.IsValid() || ::fstat(found.fd.Get(), &found.st) != 0 || !Readable(found.fd.Get()))
            continue;
        if (!(S_ISDIR(found.st.st_mode) || S_ISREG(found.st.st_mode)))
            continue;
        if (!budget.Take(name)) {
            AddError(res, KsErr::FileFolderInfoReadFailed,
                     QString("The folder %1 holds too many entries to list: %2.")
                         .arg(VelPrintable(folderName), BoundText()));
            reply->clear_folders();
            reply->clear_files();
            return res;
        }
        entries.push_back(std::move(found));
    }
    // All folders come before all files.
    for (const Found& entry : entries) {
        if (!S_ISDIR(entry.st.st_mode))
            continue;
        zelGrpc::FolderInfo* info = reply->add_folders();
        info->set_foldername(entry.name.toStdString());
        zelGrpc::FileAttributes* attributes = info->mutable_folderattributes();
        attributes->set_readonly(false);
        attributes->set_modificationtime(ModificationTime(entry.st).toString(Qt::TextDate).toStdString());
        quint64 size = 0;
        res.Append(FolderSizeAt(entry.fd.Get(), size));
        // After the first failed measurement the later folders keep size 0.
        if (!res.HasError())
            attributes->set_size(qint64(size));
    }
    for (const Found& entry : entries) {
        if (!S_ISREG(entry.st.st_mode))
            continue;
        zelGrpc::FileInfo* info = reply->add_files();
        info->set_filename(entry.name.toStdString());
        zelGrpc::FileAttributes* attributes = info->mutable_fileattributes();
        attributes->set_size(qint64(entry.st.st_size));
        attributes->set_readonly(false);
        attributes->set_modificationtime(ModificationTime(entry.st).toString(Qt::TextDate).toStdString());
    }
    return res;
}

VelRes RemoteFileIo::DirInfo(const QString& path, DirTreeNode*& root)
{
    VelRes res;
    root = nullptr;
    QString rel;
    if (Relative(path, res, rel)) {
        KsFd folder = KsHomeFs::Open(rel, O_RDONLY | O_DIRECTORY);
        struct stat st = {};
        if (!folder.IsValid() && KsHomeFs::LeadsOutside(errno)) {
            KsHomeFs::AddOutsideRefusal(res, path);
        } else if (!folder.IsValid() || ::fstat(folder.Get(), &st) != 0) {
            res.AddEntry(KsErr::RemotePathNotFound, QString("Path %1 not found.").arg(VelPrintable(path)),
                         VelResEntry::Warning);
        } else {
            root = new DirTreeNode();
            root->setType(DirTreeNode::Directory);
            root->setName(path);
            ListingBudget budget;
            budget.Enter(st);
            Scan(rel, folder.Get(), root, budget);
            if (budget.exceeded) {
                // Nothing of a listing cut off part-way goes out.
                delete root;
                root = nullptr;
                AddError(res, KsErr::FileFolderInfoReadFailed,
                         QString("The tree below %1 holds too many entries to list: %2.")
                             .arg(VelPrintable(path), BoundText()));
            }
        }
    }
    LogResult(res);
    return res;
}

void RemoteFileIo::SetListingBounds(qint64 entries, qint64 bytes)
{
    maxListingEntries.store(entries);
    maxListingBytes.store(bytes);
}

qint64 RemoteFileIo::ListingEntryBound()
{
    return maxListingEntries.load();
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
