#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// Files that a crash of the machine or a power cut leaves as they were or as they were meant
// to become, never in between: a file's bytes reach the disk before whatever declares them
// valid (a state byte, a rename over the old file), and a rename reaches the disk with its
// folder. A killed program needs none of it (the page cache outlives it); a lost machine does.
//
// Every sync of the program goes through the functions here. SetSyncing(false) leaves the
// writes as they are without their syncs (and without the write-back below): only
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

// A disk with a volatile cache does the real work of a sync in the cache flush that the sync
// issues, in proportion to the bytes it holds, and a range handed over is not flushed. So a file
// that is synced at its end also has its data synced (SyncData) in the background, each time the
// writer has handed over this many more steps: the final sync then flushes only what came after
// the last of them. The setting of the files opened from now on; 0 (or less): none.
constexpr int kDefaultBackgroundSyncSteps = 8;
void SetBackgroundSyncSteps(int steps);
int BackgroundSyncSteps();

// The write-back of one file, used by its one writer (not thread-safe). Nothing is handed over
// or synced with syncing off.
class WriteBack
{
public:
    // A range is waited for once this many steps lie between its end and the writer: the disk
    // has had that long to write it, and what is in flight stays bounded.
    static constexpr int kWaitBehindSteps = 8;
    // The thread of the background syncs, made at the first one a file asks for.
    static constexpr const char* kThreadName = "VelWriteBack";

    enum class FinalSync
    {
        Yes, // the file is synced when it is written (something then declares it whole): its data
             // is synced in the background too as it grows
        No,  // nothing syncs it: its bytes are only handed over
    };

    WriteBack();
    // Stops it.
    ~WriteBack();
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    // fd: the file, open for writing; from: where the bytes of this writer begin. The step and
    // the background syncs' steps are the settings' at this moment.
    void Start(int fd, qint64 from, FinalSync finalSync);
    // The file's bytes up to end are written (the page cache holds them): the whole steps
    // before end not yet handed over go to the disk, those far enough behind are waited for,
    // and a background sync is asked for when another few steps have been handed over since the
    // last one. The writer never waits for a background sync here: one asked for while another
    // runs is folded into the next.
    void Written(qint64 end);
    // Before the file closes (or is cut back): waits for the background sync that runs and the
    // one asked for after it; none runs once it returns. False when a background sync or a
    // write-out of a range failed since Start (errno then says why): the disk refused some of
    // the file's bytes, and the file's final sync may not say so, as Linux reports a failed
    // write-out once per open file, to the first sync or wait on it that learns of it, and not to
    // a file opened after that. The caller counts it as a failure of its final sync.
    bool Stop();

private:
    struct Syncer;

    void AskSync();

    int m_fd = -1;
    qint64 m_step = 0;
    qint64 m_handed = 0;    // the bytes before it are handed over
    qint64 m_waited = 0;    // the bytes before it are written out (the disk may still cache them)
    qint64 m_syncEvery = 0; // bytes handed over between background syncs; 0: none
    qint64 m_syncAsked = 0; // a background sync was asked for when the bytes before it were handed over
    int m_error = 0;        // errno of the first write-out of a range that failed since Start
    std::unique_ptr<Syncer> m_syncer; // the background syncs' thread, once one was asked for
};

} // namespace VelDurable
