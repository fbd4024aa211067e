#pragma once

#include "base/VelRes.h"

#include <QString>
#include <QStringList>

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>

// A file descriptor, closed with its owner.
class KsFd
{
public:
    KsFd() = default;
    explicit KsFd(int fd) : fd(fd) {}
    ~KsFd() { Reset(); }
    KsFd(KsFd&& other) noexcept : fd(other.Release()) {}
    KsFd& operator=(KsFd&& other) noexcept;
    KsFd(const KsFd&) = delete;
    KsFd& operator=(const KsFd&) = delete;

    int Get() const { return fd; }
    bool IsValid() const { return fd >= 0; }
    int Release();
    void Reset(int value = -1);

private:
    int fd = -1;
};

// Client paths resolved beneath the home root at the moment of use. A path is checked by
// the kernel as it is opened (openat2 with RESOLVE_BENEATH, or where that call is missing
// a walk of its components from a descriptor of the home root, each opened without
// following links), and every later step works on the descriptors so obtained. So a
// symbolic link that a local process swaps in after a check can never lead an operation
// outside the home root. Links are followed only as far as they stay beneath the home
// root (the component walk follows none).
//
// Failures come with errno: ENOENT for a missing part, EXDEV for a path that leads outside
// the home root, ELOOP for a link the component walk does not follow.
class KsHomeFs
{
public:
    // The part of a client path below the home root ("" for "HOME" itself), without
    // looking at the file system. Refused as MapClientPathToServer refuses a path that is
    // not below "HOME", is absolute or holds ".." or a NUL character.
    static VelResV<QString> RelativePath(const QString& clientPath);

    // Opens relPath beneath the home root with open(2) flags (O_CLOEXEC is added).
    static KsFd Open(const QString& relPath, int flags, mode_t mode = 0);
    // Opens the folder that holds the last component of relPath beneath the home root and
    // gives that component in name. The home root itself has no such folder (EINVAL).
    static KsFd OpenParent(const QString& relPath, QString& name);
    // Opens relPath only when it is a regular file (EISDIR for a folder, EINVAL for
    // anything else), without blocking on a pipe or taking a terminal.
    static KsFd OpenRegularFile(const QString& relPath, int flags, mode_t mode = 0);
    // Reopens a directory that an O_PATH descriptor names, for reading its entries.
    static KsFd OpenDirectory(int pathFd);

    // Removes name from the folder dirFd: a file or a link itself, a folder with
    // everything below it. No link is followed, so nothing outside that folder goes.
    // false with errno when something could not be removed (ENOENT counts as done).
    static bool RemoveAt(int dirFd, const QString& name);

    // The entry names of the open directory dirFd in the order the file system gives,
    // "." and ".." left out. false with errno when it cannot be read.
    static bool Names(int dirFd, QStringList& names);

    // True for the errors of a path that leads outside the home root (EXDEV, and ELOOP
    // for a link that the component walk does not follow).
    static bool LeadsOutside(int error) { return error == EXDEV || error == ELOOP; }
    // The refusal of such a path, as MapClientPathToServer words it.
    static void AddOutsideRefusal(VelRes& res, const QString& clientPath);

    // Tests run the component walk on a kernel that has openat2.
    static void ForceComponentWalk(bool on);
};
