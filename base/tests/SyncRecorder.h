#pragma once

// What reached the disk, and when: a test program that links SyncRecorder.cpp answers every
// fsync and fdatasync of its process itself (the program's own definitions come before the C
// library's), passes it on to the kernel and, while a SyncRecorder lives, notes what the synced
// file or folder held at that moment. A test can then tell whether bytes were synced before
// what declares them valid.

#include <QList>
#include <QMap>
#include <QString>

namespace synctest {

struct Sync
{
    QString path;                  // of the file or folder synced
    bool folder = false;           // fsync of a folder
    qint64 size = -1;              // a file's size
    int firstByte = -1;            // a file's first byte (its state byte, for a sample-data file)
    QMap<QString, qint64> entries; // a folder's files by name, with their sizes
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
};

} // namespace synctest
