#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QFile>
#include <QHash>
#include <QReadWriteLock>

#include <functional>

class DirTreeNode;
class RemoteFileHandles;

namespace zelGrpc {
class DiskUsageReply;
class GetFolderInfoReply;
} // namespace zelGrpc

// Files of the server computer as clients reach them: opened files known by handle, plus
// by-path queries, folder listings and disk figures. Every client path is resolved below
// the home root by KsHomeFs at the moment of use, and the operation then works on the
// descriptors it got, so nothing outside the home root is reachable, not even through a
// link swapped in meanwhile. The operations run on the management service's gRPC
// threads, any number at a time.
class RemoteFileIo : public LoggingQObject
{
    Q_OBJECT
public:
    // The most bytes one Read hands out or one Map compresses: far above what a client
    // can receive in one reply, and a bound on what a request can make the server allocate.
    static constexpr qint64 kMaxTransferLength = 64 * 1024 * 1024;
    // A folder listing (DirInfo, GetFolderInfo) or a folder download takes at most this
    // many entries, and a listing's reply at most this many bytes; past them it answers
    // an error naming the bounds.
    static constexpr qint64 kMaxListingEntries = 100000;
    static constexpr qint64 kMaxListingBytes = 16 * 1024 * 1024;

    explicit RemoteFileIo(QObject* parent = nullptr);
    ~RemoteFileIo() override;

    // mode: QIODevice::OpenMode bits as the client sends them. A path that is open already
    // answers its handle with a warning; the mode is then not applied.
    VelRes Open(const QString& fileName, quint32 mode, quint32& handle);
    VelRes Close(quint32 handle);
    VelRes IsOpen(quint32 handle, bool& isOpen);
    // Reads up to length bytes at the current position into buffer (resized to what was
    // read); anything short of length is an error, the bytes read are kept all the same.
    VelRes Read(quint32 handle, QByteArray& buffer, qint64 length, qint64& bytesRead);
    // Writes the first length of the dataSize bytes at data; a length beyond the data is refused.
    VelRes Write(quint32 handle, const char* data, qint64 dataSize, qint64 length);
    // Reads size bytes from offset into memory and hands them to use() while the file
    // cannot be closed under it. The range must lie in the file; a file cut short
    // meanwhile gives an error, never a read of a vanished page.
    VelRes Map(quint32 handle, qint64 offset, qint32 size,
               const std::function<VelRes(const uchar* bytes, qint64 size)>& use);
    VelRes Size(const QString& fileName, qint64& size);
    VelRes Exists(const QString& fileName, bool& exists);
    // A missing path is an error; RemoveFile takes it as success and does not log.
    VelRes Remove(const QString& fileName);
    VelRes RemoveFile(const QString& fileName);

    VelRes DiskUsage(zelGrpc::DiskUsageReply* reply);
    static VelRes FolderSize(const QString& serverPath, quint64& size);
    // FolderSize of the folder that the descriptor names.
    static VelRes FolderSizeAt(int dirFd, quint64& size);
    VelRes GetFolderInfo(const QString& folderName, zelGrpc::GetFolderInfoReply* reply);
    // root: the tree below the folder, owned by the caller; null when there is none.
    VelRes DirInfo(const QString& path, DirTreeNode*& root);

    // Volume figures of the file system that holds serverPath; false when the platform
    // did not answer.
    static bool FreeSpace(const QString& serverPath, qint64& size, qint64& free, qint64& used, qint32& usage);
    // used = size - free; usage = used * 100 / size, cut off (0 for a volume of no size).
    static void DiskFigures(qint64 size, qint64 free, qint64& used, qint32& usage);
    // "du -bs" of serverPath; false when du did not run or its output did not parse.
    static bool DirectorySize(const QString& serverPath, quint64& size);
    // Reads the size out of du's output.
    static bool ParseDuOutput(const QByteArray& output, quint64& size);
    static QString PermissionText(QFile::Permissions permissions);

    // The listing bounds in force; tests lower them.
    static void SetListingBounds(qint64 entries, qint64 bytes);
    static qint64 ListingEntryBound();

private:
    struct OpenFile;

    // Caller holds filesLock.
    qint32 FindHandleLocked(const QString& serverPath) const;

    // filesLock guards the hash; each open file's own mutex orders the calls that use its
    // position or size. Users of a file hold filesLock for reading, so Close (writing) waits for them.
    mutable QReadWriteLock filesLock;
    QHash<quint32, OpenFile*> files;
    RemoteFileHandles* handles;
};
