#pragma once

// What reached the disk, and when: a test program that links SyncRecorder.cpp answers every
// fsync, fdatasync and sync_file_range of its process itself (the program's own definitions
// come before the C library's), passes it on to the kernel and, while a SyncRecorder lives,
// notes what the synced file or folder held at that moment and on which thread, or which range
// of a file was handed to the disk. A test can then tell whether bytes were synced before what
// declares them valid, and whether a growing file's bytes went to the disk while it grew.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace synctest {

struct Sync
{
    QString path;                  // of the file or folder synced
    bool folder = false;           // fsync of a folder
    qint64 size = -1;              // a file's size
    int firstByte = -1;            // a file's first byte (its state byte, for a sample-data file)
    QMap<QString, qint64> entries; // a folder's files by name, with their sizes
    QStringList watched;           // the files of the watched folder, by name (see Watch)
    QString thread;                // the name of the thread that synced
    int order = 0;                 // among the syncs and write-outs noted, when the sync began
    int ended = 0;                 // in the same order, when it returned; 0 while it runs
};

// A range of a file's page cache handed to the disk (sync_file_range).
struct WriteOut
{
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
    bool waited = false; // the caller waited for the range to be written
    qint64 size = -1;    // the file's size at that moment
    int order = 0;
};

// What is wrong with the write-back of one file, given its write-outs in their order: the
// written bytes, from `from` on, must be handed over in whole steps, each range as soon as it
// is complete (so none is longer than maxSteps steps when the file grows by less than that at
// a time) and never beyond what was written; a range is waited for only when at least
// VelDurable::WriteBack::kWaitBehindSteps steps handed over lie after it; and, when the file
// ended at finalSize, every whole step up to it was handed over. Empty when nothing is.
QStringList WriteBackFaults(const QList<WriteOut>& outs, qint64 from, qint64 step, int maxSteps,
                            qint64 finalSize);

// What is wrong with the background syncs of one file (VelDurable::WriteBack), given all the
// file's syncs in their order, those of its writer's own among them: the k-th sync on the
// write-back's thread comes only once the writer has handed over k times everySteps steps from
// `from` on (so its file holds at least that many bytes), none comes where everySteps is 0, and
// each has begun and ended before the first of the writer's finalSyncs last syncs of its own
// (those after the write-back stopped), of which there must be that many. Empty when nothing is.
QStringList BackgroundSyncFaults(const QList<Sync>& syncs, qint64 from, qint64 step, int everySteps,
                                 int finalSyncs);

class SyncRecorder
{
public:
    SyncRecorder();
    ~SyncRecorder();
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    QList<Sync> Syncs() const;
    // The syncs of that file, or of that folder, in their order.
    QList<Sync> Of(const QString& path) const;
    // From now on each sync also notes which files the folder holds at that moment, so that a
    // test can tell whether a file there (a record that lets a change be undone) was still in
    // place when the bytes reached the disk.
    void Watch(const QString& folder);
    // The ranges of files handed to the disk, in their order: all, or those of one file.
    QList<WriteOut> WriteOuts() const;
    QList<WriteOut> WriteOutsOf(const QString& path) const;

    // Waits until that many syncs of the file have begun; false after a generous guard.
    bool WaitForSyncs(const QString& path, int count) const;
    // From now on, a sync on a thread of that name waits, once noted, until Release (or until a
    // generous guard has passed: HeldTooLong then tells).
    void Hold(const QString& thread);
    void Release();
    bool HeldTooLong() const;
    // From now on, a sync on a thread of that name reaches the kernel and then reports EIO, as
    // if the disk had refused bytes.
    void FailOn(const QString& thread);
};

} // namespace synctest
