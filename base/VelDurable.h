#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Files that a crash of the machine or a power cut leaves as they were or as they were meant
// to become, never in between: a file's bytes reach the disk before whatever declares them
// valid (a state byte, a rename over the old file), and a rename reaches the disk with its
// folder. A killed program needs none of it (the page cache outlives it); a lost machine does.
//
// Every sync of the program goes through the functions here. SetSyncing(false) leaves the
// writes as they are without their syncs (and without the background write-back below): only
// a benchmark that measures what the syncs cost does that, the program never.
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

// A large file that grows has its bytes handed to the disk while it is written, a step at a
// time (a bytes-per-sync setting, as storage engines have), so that the disk's work overlaps
// with the writing and the sync that declares the file whole waits only for the tail. The
// write-back never stands in for that sync: it neither flushes the disk's cache nor writes the
// file's size, and a range handed over is not waited for until it lies far behind the writer.
// Where the platform cannot start a write-back, the final sync does it all.
constexpr qint64 kDefaultWriteBackStep = qint64(4) << 20;
// The step of the files opened from now on; 0 (or less) leaves each file to its final sync.
void SetWriteBackStep(qint64 bytes);
qint64 WriteBackStep();

// The write-back of one file, used by its one writer (not thread-safe). Nothing is handed over
// with syncing off.
class WriteBack
{
public:
    // A range is waited for once this many steps lie between its end and the writer: the disk
    // has had that long to write it, and what is in flight stays bounded.
    static constexpr int kWaitBehindSteps = 8;

    // fd: the file, open for writing; from: where the bytes of this writer begin. The step is
    // the setting's at this moment.
    void Start(int fd, qint64 from);
    // The file's bytes up to end are written (the page cache holds them): the whole steps
    // before end not yet handed over go to the disk, and those far enough behind are waited
    // for.
    void Written(qint64 end);
    // Before the file closes.
    void Stop() { m_fd = -1; }

private:
    int m_fd = -1;
    qint64 m_step = 0;
    qint64 m_handed = 0; // the bytes before it are handed over
    qint64 m_waited = 0; // the bytes before it are written out (the disk may still cache them)
};

} // namespace VelDurable
