#pragma once

// Ports of a test program's own, so that test programs which run servers, in their own process
// or as a program they start, run side by side on one machine. Each test program reserves one
// block of consecutive ports at its first use and holds it until it ends: an flock on a file
// of the block in the temporary folder (the kernel lets go of it however the program ends),
// taken only when every port of the block can be bound at that moment. The blocks lie below
// the kernel's range of ephemeral ports, where neither outgoing connections nor servers on
// port 0 land. The lock files stay behind for the next program; there are as many as programs
// ever held blocks at once.

#include "server/KsPorts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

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

    // The first port of this program's block. A program that finds no block free ends with
    // a message: nothing it would test could bind its ports.
    static quint16 Base()
    {
        static const quint16 base = [] {
            const quint16 first = Reserve();
            if (first == 0) {
                std::fprintf(stderr, "no block of %d free ports to reserve below the ephemeral ports\n",
                             kSize);
                std::abort();
            }
            return first;
        }();
        return base;
    }

    static QString LockFile(int first)
    {
        return QDir::tempPath() + QString("/uls-test-ports-%1.lock").arg(first);
    }

private:
    static quint16 Reserve()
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
            if (const quint16 base = TryBlock(first))
                return base;
        }
        for (int first = (high / kSize + 1) * kSize; first + kSize <= 65536; first += kSize) {
            if (!HoldsProgramPort(first))
                if (const quint16 base = TryBlock(first))
                    return base;
        }
        return 0;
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

    static quint16 TryBlock(int first)
    {
        const QByteArray name = QFile::encodeName(LockFile(first));
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return 0;
        }
        for (int port = first; port < first + kSize; ++port) {
            if (!Bindable(port)) {
                ::close(fd);
                return 0;
            }
        }
        // Held open, and with it the lock, until the program ends.
        return quint16(first);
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

    static bool BindOnce(int family, int type, int port, bool reuse)
    {
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return family == AF_INET6; // a machine without IPv6
        const int on = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bool bound = false;
        if (family == AF_INET) {
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(quint16(port));
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        } else {
            sockaddr_in6 address = {};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(quint16(port));
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
        ::close(fd);
        return bound;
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

} // namespace nettest
