#pragma once

#include <QByteArray>
#include <QString>

// Files that a crash of the machine or a power cut leaves as they were or as they were meant
// to become, never in between: a file's bytes reach the disk before whatever declares them
// valid (a state byte, a rename over the old file), and a rename reaches the disk with its
// folder. A killed program needs none of it (the page cache outlives it); a lost machine does.
//
// Every sync of the program goes through the functions here. SetSyncing(false) leaves the
// writes as they are without their syncs: only a benchmark that measures what the syncs cost
// does that, the program never.
namespace VelDurable {

// fdatasync: the file's bytes and its size on the disk. True when done (and with syncing off).
bool SyncData(int fd);
// The same for a file that is no longer open.
bool SyncData(const QString& path);
// The entries of a folder (a file created, renamed or removed in it) on the disk.
bool SyncFolder(const QString& folder);

// rename(2): from replaces to (a file or a link of that name), then to's folder is synced.
// The bytes of from must be on the disk already (SyncData). False when either step failed,
// with why saying which and why, when given.
bool RenameOver(const QString& from, const QString& to, QString* why = nullptr);

enum class WriteResult
{
    Written,
    NotCreated, // the file beside path could not be created: nothing changed
    NotWritten, // a write, a sync or the rename failed: path is as it was, or (a failed sync
                // of the folder only) holds the new bytes, which may not survive a power cut
};

enum class Links
{
    Follow,  // a link at path has its target replaced, as QSaveFile does
    Replace, // the link itself is replaced by the file
};

// bytes as the whole content of path: written into a new file beside it, synced, renamed
// over path and the folder synced, so that path holds the old bytes or the new ones. The new
// file gets mode when it is not negative, else the mode of the file it replaces, else that of
// any new file (0666 less the umask).
WriteResult WriteWhole(const QString& path, const QByteArray& bytes, Links links = Links::Follow,
                       int mode = -1);

void SetSyncing(bool on);

} // namespace VelDurable
