#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nettest {

// The sockets and timers need an application object; the test runner may not
// have made one.
inline void EnsureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "server_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// As the first member of a fixture, makes the application object before any
// other member needs it.
struct App
{
    App() { EnsureApp(); }
};

// Held by whatever binds one of the program's own ports (4000, 5000, 6001 to 7023, 61234,
// 61235), as the benchmarks' in-process servers do, so that such runs never overlap, not even
// when programs of several build trees run at once (tests take ports of their own instead,
// TestPorts.h). An flock on the file, so the kernel lets go of it when a holder dies,
// however it dies. A holder that lets go removes the file (a QLockFile of the same name
// takes it over then), so a waiter that gets the lock checks that it still holds the file
// of that name. Nested holders in one process share the one lock.
class FixedPortLock
{
public:
    static constexpr int kWaitMs = 300000;

    FixedPortLock()
    {
        std::lock_guard<std::mutex> guard(State().mutex);
        if (State().holders++ == 0)
            State().fd = Acquire();
        locked = State().fd >= 0;
    }
    ~FixedPortLock()
    {
        std::lock_guard<std::mutex> guard(State().mutex);
        if (--State().holders == 0 && State().fd >= 0) {
            ::unlink(QFile::encodeName(FileName()).constData());
            ::close(State().fd);
            State().fd = -1;
        }
    }
    FixedPortLock(const FixedPortLock&) = delete;
    FixedPortLock& operator=(const FixedPortLock&) = delete;

    bool isLocked() const { return locked; }
    static QString FileName() { return QDir::tempPath() + "/uls-fixed-ports.lock"; }

private:
    struct Shared
    {
        std::mutex mutex; // guards holders and fd
        int holders = 0;
        int fd = -1;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }

    // The locked descriptor of the lock file, or -1 after kWaitMs.
    static int Acquire()
    {
        const QByteArray name = QFile::encodeName(FileName());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() <= kWaitMs) {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                return -1;
            // flock has no time limit of its own: try, and wait a little between tries.
            bool got = false;
            while (!(got = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
                   clock.elapsed() <= kWaitMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            struct stat held = {}, named = {};
            if (got && ::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return fd;
            ::close(fd);
            if (!got)
                return -1;
        }
        return -1;
    }

    bool locked = false;
};

// Processes events until done() holds or timeoutMs have passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void Pump(int ms)
{
    WaitUntil([] { return false; }, ms);
}

// Runs work (a client's calls) on another thread while this thread, the in-process
// server's main thread, keeps its event loop turning for the server's hand-overs.
template <typename F> auto OffMain(F work) -> decltype(work())
{
    decltype(work()) result{};
    bool done = false; // under mutex
    std::mutex mutex;
    std::thread worker([&] {
        auto value = work();
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(value);
        done = true;
    });
    WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return done;
        },
        120000);
    worker.join();
    return result;
}

// An independent encoder for golden bytes: a QString as its big-endian byte
// count and UTF-16 code units.
inline QByteArray Str(const QString& text)
{
    QByteArray bytes;
    const quint32 size = quint32(text.size() * 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xff));
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    return bytes;
}

inline QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace nettest
