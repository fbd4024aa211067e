#pragma once

// What reached the disk, and when: a test program that links SyncRecorder.cpp answers every
// fsync and fdatasync of its process itself (the program's own definitions come before the C
// library's), passes it on to the kernel and, while a SyncRecorder lives, notes what the synced
// file or folder held at that moment. A test can then tell whether bytes were synced before
// what declares them valid.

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
};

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
};

} // namespace synctest
