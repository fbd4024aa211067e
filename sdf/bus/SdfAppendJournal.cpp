/*
 * Keeps, for each append, a small file with the path, size and header area of the sample-data file
 * as they were, and uses it to restore that file. The constructor writes the record and the
 * destructor drops it unless Keep was called. RecoverAll reads what was left behind, and for each
 * record Parse accepts, Undo cuts the file to its old size and writes the old header back.
 */
#include "sdf/bus/SdfAppendJournal.h"

#include "base/VelDurable.h"
#include "common/KsAppFolder.h"
#include "sdf/bus/SdfFileLock.h"
#include "sdf/format/SdfFormat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>

namespace {

constexpr char kMagic[] = "SDF append record 1\n";

QMutex& FolderMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& FolderSetting()
{
    // Built on first use. Callers hold the mutex for as long as they use the reference.
    static QString folder; // under FolderMutex
    return folder;
}

struct Record
{
    QString fileName;
    qint64 size = -1;
    QByteArray header;
};

bool Parse(const QByteArray& bytes, Record& record)
{
    // Without the terminating zero the magic is 20 bytes. With the 8-character name "/d/a.sdf" and
    // size "4096", nameEnd is 28, sizeEnd is 33 and the header starts at 34. The header is binary
    // and may hold line breaks itself, so it comes last and is checked by its length.
    const int magic = int(sizeof(kMagic) - 1);
    if (!bytes.startsWith(kMagic))
        return false;
    const int nameEnd = bytes.indexOf('\n', magic);
    const int sizeEnd = nameEnd < 0 ? -1 : bytes.indexOf('\n', nameEnd + 1);
    if (sizeEnd < 0)
        return false;
    record.fileName = QString::fromUtf8(bytes.mid(magic, nameEnd - magic));
    bool ok = false;
    record.size = bytes.mid(nameEnd + 1, sizeEnd - nameEnd - 1).toLongLong(&ok);
    record.header = bytes.mid(sizeEnd + 1);
    return ok && !record.fileName.isEmpty() && record.size >= Sdf::HeaderAreaSize &&
           record.header.size() == Sdf::HeaderAreaSize;
}

// Empty when nothing was to be done. undone false: the record is to be tried again.
QString Undo(const Record& record, bool& undone)
{
    undone = true;
    SdfFileLock lock(record.fileName);
    QFile file(record.fileName);
    if (!file.open(QIODevice::ReadWrite))
        return QString();
    char state = 0;
    if (file.read(&state, 1) != 1 || uint8_t(state) != Sdf::StateAppending)
        return QString();
    // A file shorter than before has lost data that the record does not hold. The seek is needed
    // because reading the state byte moved the position to 1.
    if (file.size() < record.size || !file.resize(record.size) || !file.seek(0) ||
        file.write(record.header) != record.header.size() || !file.flush() ||
        !VelDurable::SyncData(file.handle())) {
        undone = false;
        return QString("The sample-data file %1 was left by a bus operation that did not end and could not "
                       "be put back as it was.")
            .arg(record.fileName);
    }
    return QString("The sample-data file %1 was put back as it was before a bus operation that did not end.")
        .arg(record.fileName);
}

} // namespace

SdfAppendJournal::SdfAppendJournal(const QString& fileName, qint64 size, const QByteArray& header)
{
    const QString folder = Folder();
    if (!QDir().mkpath(folder) || header.size() != Sdf::HeaderAreaSize)
        return;
    record = folder + "/" + RecordName(fileName);
    QByteArray bytes(kMagic);
    // The absolute path keeps the record usable when the next start has another working directory.
    bytes +=
        QFileInfo(fileName).absoluteFilePath().toUtf8() + '\n' + QByteArray::number(size) + '\n' + header;
    // The record whole on disk or not at all, its name in the folder included.
    kept = VelDurable::WriteWhole(record, bytes) == VelDurable::WriteResult::Written;
}

SdfAppendJournal::~SdfAppendJournal()
{
    if (kept && dropOnEnd)
        QFile::remove(record);
}

void SdfAppendJournal::SetFolder(const QString& folder)
{
    QMutexLocker lock(&FolderMutex());
    FolderSetting() = folder;
}

QString SdfAppendJournal::Folder()
{
    QMutexLocker lock(&FolderMutex());
    return FolderSetting().isEmpty() ? KsCfgFolder() + "/appends" : FolderSetting();
}

QString SdfAppendJournal::RecordName(const QString& fileName)
{
    // The hash gives a fixed-length name without path separators, and the same key leads to the
    // same record.
    const QByteArray key = SdfFileLock::KeyOf(fileName).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) + ".append";
}

QStringList SdfAppendJournal::RecoverAll()
{
    QStringList lines;
    QDir folder(Folder());
    for (const QString& name : folder.entryList({"*.append"}, QDir::Files)) {
        QFile file(folder.filePath(name));
        Record record;
        // Undo clears this when the restore failed, so that the record stays for another try.
        bool undone = true;
        if (file.open(QIODevice::ReadOnly) && Parse(file.readAll(), record)) {
            const QString line = Undo(record, undone);
            if (!line.isEmpty())
                lines << line;
        }
        file.close();
        if (undone)
            QFile::remove(folder.filePath(name));
    }
    return lines;
}
