#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QString>
#include <QThread>

#include <functional>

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

// Held by every test that binds the program's fixed ports (4000, 5000, the
// capture ports from 6001, 61234, 61235), so that such tests never overlap,
// not even when test executables of several build trees run at once. ctest's
// serial marking only covers one run.
class FixedPortLock
{
public:
    FixedPortLock() : file(QDir::tempPath() + "/uls-fixed-ports.lock")
    {
        // Never stale by age: a live holder is waited for; the lock of one whose
        // process is gone is taken over.
        file.setStaleLockTime(0);
        locked = file.tryLock(180000);
    }
    bool isLocked() const { return locked; }

private:
    QLockFile file;
    bool locked;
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
