#include "services/KsHomeFs.h"

#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "services/KsClientPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <climits>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kHomeWord = QStringLiteral("HOME");
// Folders nested deeper than this are not removed: the removal recurses once per level.
constexpr int kMaxRemoveDepth = 512;
// Links followed in one path, as the kernel allows.
constexpr int kMaxLinks = 40;

std::atomic<bool> forceWalk{false};
// Set once openat2 has answered ENOSYS: the kernel does not have it.
std::atomic<bool> noOpenat2{false};

QByteArray Bytes(const QString& text)
{
    return QFile::encodeName(text);
}

int RetryOnInterrupt(const std::function<int()>& call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

KsFd OpenRoot()
{
    return KsFd(RetryOnInterrupt(
        [] { return ::open(Bytes(KsHomeRoot()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// openat2 beneath rootFd; -1 with ENOSYS when the kernel lacks the call.
int OpenBeneath(int rootFd, const QByteArray& rel, int flags, mode_t mode)
{
#ifdef SYS_openat2
    struct open_how how = {};
    how.flags = quint64(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A walk through ".." answers EAGAIN when a rename or a mount anywhere in the system raced
    // with it; it is asked again (a bounded number of times) rather than taken for a refusal.
    int fd = -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        fd = RetryOnInterrupt([&] {
            return int(
                ::syscall(SYS_openat2, rootFd, rel.isEmpty() ? "." : rel.constData(), &how, sizeof how));
        });
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    return fd;
#else
    Q_UNUSED(rootFd);
    Q_UNUSED(rel);
    Q_UNUSED(flags);
    Q_UNUSED(mode);
    errno = ENOSYS;
    return -1;
#endif
}

// The home root as links name it: its path as built and, where that differs, its
// canonical path.
QStringList HomeRootNames()
{
    const QString root = QDir::cleanPath(KsHomeRoot());
    const QString canonical = QFileInfo(root).canonicalFilePath();
    QStringList names{root};
    if (!canonical.isEmpty() && canonical != root)
        names << canonical;
    return names;
}

// The target of the link name in dirFd; empty with errno on failure.
QString LinkTarget(int dirFd, const QByteArray& name)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(dirFd, name.constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return QString();
    target.truncate(int(n));
    return QFile::decodeName(target);
}

bool IsLink(int dirFd, const QByteArray& name)
{
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The component walk: each component opened from the folder before it without following
// a link; a link met on the way is read and its target walked instead, as long as it
// stays below the home root: a relative target from the link's folder (".." never above
// the home root), an absolute one only when it names a place below the home root. The
// folders walked are held as descriptors, so ".." goes back through them rather than
// through whatever the path names meanwhile.
int OpenByWalk(int rootFd, const QString& rel, int flags, mode_t mode)
{
    std::vector<KsFd> folders;
    folders.emplace_back(
        RetryOnInterrupt([&] { return ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folders.back().IsValid())
        return -1;
    QStringList pending = rel.split('/', Qt::SkipEmptyParts);
    int links = 0;
    const auto follow = [&](const QByteArray& name) {
        const QString target = LinkTarget(folders.back().Get(), name);
        if (target.isEmpty())
            return false;
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        QString rest = target;
        if (target.startsWith('/')) {
            const QString clean = QDir::cleanPath(target);
            bool below = false;
            for (const QString& root : HomeRootNames()) {
                if (clean == root || clean.startsWith(root + '/')) {
                    rest = clean.mid(root.size());
                    below = true;
                    break;
                }
            }
            if (!below) {
                errno = EXDEV;
                return false;
            }
            folders.resize(1);
        }
        pending = rest.split('/', Qt::SkipEmptyParts) + pending;
        return true;
    };
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (folders.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            folders.pop_back();
            continue;
        }
        const QByteArray name = Bytes(part);
        const int dir = folders.back().Get();
        if (pending.isEmpty()) {
            const int fd =
                RetryOnInterrupt([&] { return ::openat(dir, name.constData(), flags | O_NOFOLLOW, mode); });
            // O_PATH opens a link itself; other opens of one fail.
            struct stat st = {};
            const bool link = fd >= 0 ? (flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)
                                      : (errno == ELOOP || errno == ENOTDIR) && IsLink(dir, name);
            if (!link)
                return fd;
            if (fd >= 0)
                ::close(fd);
            if (!follow(name))
                return -1;
            continue;
        }
        KsFd next(RetryOnInterrupt(
            [&] { return ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat st = {};
        if (!next.IsValid() || ::fstat(next.Get(), &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            if (!follow(name))
                return -1;
        } else if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        } else {
            folders.push_back(std::move(next));
        }
    }
    return RetryOnInterrupt([&] { return ::openat(folders.back().Get(), ".", flags, mode); });
}

} // namespace

KsFd& KsFd::operator=(KsFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int KsFd::Release()
{
    const int value = fd;
    fd = -1;
    return value;
}

void KsFd::Reset(int value)
{
    if (fd >= 0)
        ::close(fd);
    fd = value;
}

VelResV<QString> KsHomeFs::RelativePath(const QString& clientPath)
{
    VelResV<QString> res;
    const auto refuse = [&](const QString& why, quint32 code) {
        res.AddEntry(code, QString("Path '%1' is refused: %2.").arg(VelPrintable(clientPath), why),
                     VelResEntry::Error);
        res.setValue(QString());
    };
    if (clientPath.contains(QChar(0))) {
        refuse("it holds a NUL character", KsErr::RemotePathPrefixError);
        return res;
    }
    if (clientPath.startsWith('/')) {
        refuse("absolute paths are not reachable", KsErr::RemoteAbsolutePathUnsupported);
        return res;
    }
    if (clientPath != kHomeWord && !clientPath.startsWith(kHomeWord + '/')) {
        refuse("only paths below HOME are reachable", KsErr::RemotePathPrefixError);
        return res;
    }
    const QStringList parts = clientPath.mid(kHomeWord.size()).split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("..")) {
            refuse("it holds a parent-folder reference", KsErr::RemotePathPrefixError);
            return res;
        }
    }
    QStringList kept;
    for (const QString& part : parts) {
        if (part != QLatin1String("."))
            kept << part;
    }
    res.setValue(kept.join('/'));
    return res;
}

void KsHomeFs::AddOutsideRefusal(VelRes& res, const QString& clientPath)
{
    res.AddEntry(
        KsErr::RemotePathPrefixError,
        QString("Path '%1' is refused: it leads outside the home folders.").arg(VelPrintable(clientPath)),
        VelResEntry::Error);
}

KsFd KsHomeFs::Open(const QString& relPath, int flags, mode_t mode)
{
    KsFd root = OpenRoot();
    if (!root.IsValid())
        return KsFd();
    flags |= O_CLOEXEC;
    if (!forceWalk.load() && !noOpenat2.load()) {
        const int fd = OpenBeneath(root.Get(), Bytes(relPath), flags, mode);
        // openat2 refuses every absolute link, also one that names a place below the home
        // root: the walk tells the two apart.
        if (fd >= 0 || (errno != ENOSYS && errno != EXDEV))
            return KsFd(fd);
        if (errno == ENOSYS)
            noOpenat2.store(true);
    }
    return KsFd(OpenByWalk(root.Get(), relPath, flags, mode));
}

KsFd KsHomeFs::OpenParent(const QString& relPath, QString& name)
{
    const int slash = relPath.lastIndexOf('/');
    name = relPath.mid(slash + 1);
    if (name.isEmpty()) {
        errno = EINVAL;
        return KsFd();
    }
    return Open(slash < 0 ? QString() : relPath.left(slash), O_RDONLY | O_DIRECTORY);
}

KsFd KsHomeFs::OpenRegularFile(const QString& relPath, int flags, mode_t mode)
{
    KsFd fd = Open(relPath, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (!fd.IsValid())
        return fd;
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0)
        return KsFd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return KsFd();
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

KsFd KsHomeFs::OpenDirectory(int pathFd)
{
    return KsFd(RetryOnInterrupt([&] { return ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

bool KsHomeFs::Names(int dirFd, QStringList& names)
{
    names.clear();
    // fdopendir takes over the descriptor it is given: hand it a copy.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names << QFile::decodeName(n);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

namespace {

bool RemoveBelow(int parentFd, const QByteArray& name, int depth)
{
    struct stat st = {};
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxRemoveDepth) {
            errno = ELOOP;
            return false;
        }
        // Should the folder have been swapped for a link since, this open fails: nothing
        // the link points at is touched.
        KsFd dir(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.IsValid())
            return errno == ENOENT;
        QStringList names;
        if (!KsHomeFs::Names(dir.Get(), names))
            return false;
        bool all = true;
        for (const QString& child : names)
            all = RemoveBelow(dir.Get(), QFile::encodeName(child), depth + 1) && all;
        if (!all)
            return false;
        return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT;
}

} // namespace

bool KsHomeFs::RemoveAt(int dirFd, const QString& name)
{
    return RemoveBelow(dirFd, QFile::encodeName(name), 0);
}

void KsHomeFs::ForceComponentWalk(bool on)
{
    forceWalk.store(on);
}
