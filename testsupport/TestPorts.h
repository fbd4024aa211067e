#pragma once

// Ports of a test program's own, so that test programs which run servers, in their own process
// or as a program they start, run side by side on one machine. Each test program reserves one
// block of consecutive ports at its first use and holds it until it ends. What every other
// program sees, whatever its temporary folder and whenever it looks, is a UDP socket that the
// program keeps bound, without address reuse, on one port of its block that no server takes:
// binding it is the claim itself, so two programs never both take a block. Programs that look
// only for the lock of the block (an flock on a file of the block in the temporary folder, which
// the kernel lets go of however the program ends) see that too, and a block is taken only when
// every other port of it can be bound at that moment. The blocks lie below the kernel's range of
// ephemeral ports, where neither outgoing connections nor servers on port 0 land. The lock files
// stay behind for the next program; there are as many as programs ever held blocks at once.

#include "server/KsPorts.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

class PortBlock
{
public:
    static constexpr int kSize = 16;
    // The blocks start here, and end below the ephemeral ports (or above them, on a machine
    // whose ephemeral range begins too low).
    static constexpr int kRegionFirst = 20000;
    // The port of the block that its holder keeps bound, between the block's service ports and
    // its capture ports (TestPorts below).
    static constexpr int kHeldOffset = kSize / 2 - 1;

    // One block held: its holder socket and its lock, both let go of when the claim ends.
    class Claim
    {
    public:
        Claim(quint16 first, int held, int lock) : first(first), held(held), lock(lock) {}
        ~Claim()
        {
            ::close(lock);
            ::close(held);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        const quint16 first;

    private:
        const int held;
        const int lock;
    };

    // The first port of this program's block. A program that finds no block free ends with
    // a message: nothing it would test could bind its ports.
    static quint16 Base()
    {
        // Never let go of before the program ends: its servers may still be going down at exit.
        static const Claim* const claim = [] {
            Claim* taken = Reserve(QDir::tempPath());
            if (!taken) {
                std::fprintf(stderr, "no block of %d free ports to reserve below the ephemeral ports\n",
                             kSize);
                std::abort();
            }
            return taken;
        }();
        return claim->first;
    }

    static QString LockFile(int first, const QString& folder = QDir::tempPath())
    {
        return folder + QString("/uls-test-ports-%1.lock").arg(first);
    }

    // The block from first on, when nobody holds it and every port of it can be bound now; its
    // lock file lies in lockFolder.
    static std::unique_ptr<Claim> Take(int first, const QString& lockFolder)
    {
        const int held = BindHeld(first + kHeldOffset);
        if (held < 0)
            return nullptr;
        const QByteArray name = QFile::encodeName(LockFile(first, lockFolder));
        const int lock = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) {
            ::close(held);
            return nullptr;
        }
        auto claim = std::make_unique<Claim>(quint16(first), held, lock);
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
            return nullptr;
        for (int port = first; port < first + kSize; ++port) {
            if (port != first + kHeldOffset && !Bindable(port))
                return nullptr;
        }
        return claim;
    }

    // Whether a server could take the port now: TCP as the servers bind it (address reuse on,
    // so that connections of an earlier server in TIME_WAIT do not count), on IPv4 and, where
    // the machine has it, IPv6; and UDP, without address reuse, so that any socket bound there
    // counts.
    static bool Bindable(int port)
    {
        return BindOnce(AF_INET, SOCK_STREAM, port, true) && BindOnce(AF_INET, SOCK_DGRAM, port, false) &&
               BindOnce(AF_INET6, SOCK_STREAM, port, true);
    }

private:
    static Claim* Reserve(const QString& lockFolder)
    {
        int low = 32768;
        int high = 60999;
        if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            if (std::fscanf(range, "%d %d", &low, &high) != 2) {
                low = 32768;
                high = 60999;
            }
            std::fclose(range);
        }
        for (int first = kRegionFirst; first + kSize <= low; first += kSize) {
            if (auto claim = Take(first, lockFolder))
                return claim.release();
        }
        for (int first = (high / kSize + 1) * kSize; first + kSize <= 65536; first += kSize) {
            if (!HoldsProgramPort(first))
                if (auto claim = Take(first, lockFolder))
                    return claim.release();
        }
        return nullptr;
    }

    // Whether a block above the ephemeral ports would take one of the program's own.
    static bool HoldsProgramPort(int first)
    {
        const KsPorts program;
        for (int port : {int(program.discovery), int(program.discoveryReply)}) {
            if (port >= first && port < first + kSize)
                return true;
        }
        return false;
    }

    // The holder: UDP on every address without address reuse, so that no other socket binds
    // the port while it is open, and every check below of another program fails on it. The
    // programs that the test program starts inherit it: one that outlives a test program that
    // crashed keeps the block from the next program while it may still hold the block's ports.
    // -1 when the port is taken.
    static int BindHeld(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return -1;
        if (!Bind(fd, AF_INET, port)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool BindOnce(int family, int type, int port, bool reuse)
    {
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return family == AF_INET6; // a machine without IPv6
        const int on = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const bool bound = Bind(fd, family, port);
        ::close(fd);
        return bound;
    }

    static bool Bind(int fd, int family, int port)
    {
        if (family == AF_INET) {
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(quint16(port));
            return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(quint16(port));
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
};

// The program's ports moved into this test program's block: the management port first, then
// discovery, its reply port and the network-settings service; the capture ports take the
// block's second half.
inline KsPorts TestPorts()
{
    const int base = PortBlock::Base();
    KsPorts ports;
    ports.management = quint16(base);
    ports.discovery = quint16(base + 1);
    ports.discoveryReply = quint16(base + 2);
    ports.netSettings = quint16(base + 3);
    ports.firstCapture = quint16(base + PortBlock::kSize / 2);
    ports.lastCapture = quint16(base + PortBlock::kSize - 1);
    return ports;
}

// Waits until every port that a server on these ports binds (the management port, discovery and
// the capture ports) can be bound: a server of this program that has just ended, a program
// killed and not yet gone or one whose sockets are still being closed, may hold them a moment
// longer. False after timeoutMs.
inline bool WaitForFreePorts(const KsPorts& ports, int timeoutMs = 60000)
{
    QList<int> taken = {ports.management, ports.discovery};
    for (int port = ports.firstCapture; port <= ports.lastCapture; ++port)
        taken.append(port);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool free = true;
        for (int port : taken)
            free = free && PortBlock::Bindable(port);
        if (free)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

} // namespace nettest
