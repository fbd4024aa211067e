/*
 * Finds probes by reading the attribute files of each device folder, and reports arrivals and
 * removals by comparing the probe names of two successive scans. Start takes the first scan, hands
 * its names to the worker and announces what is there; from then on the worker rescans after each
 * wake-up or time-out. The kernel's events serve only as wake-ups, since the scan alone decides
 * what changed. The worker does not emit signals itself: Announce queues them to the watcher's
 * thread.
 */
#include "hwlink/usb/UsbIntfLinux.h"

#include "base/VelWorker.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// Reads at most 4096 bytes and trims the line end. The found flag tells a missing file from an
// empty one, as both give an empty string.
QString ReadAttribute(const QString& folder, const char* name, bool* found = nullptr)
{
    QFile file(folder + "/" + name);
    const bool open = file.open(QIODevice::ReadOnly);
    if (found)
        *found = open;
    return open ? QString::fromUtf8(file.read(4096)).trimmed() : QString();
}

QSet<QString> Names(const QList<UsbIntfLinux::Probe>& probes)
{
    QSet<QString> names;
    for (const UsbIntfLinux::Probe& probe : probes)
        names.insert(probe.name);
    return names;
}

// Reads what is pending on a non-blocking descriptor and drops it.
void Drain(int fd, char* buffer, size_t size)
{
    // The loop ends when read gives 0 or, with nothing left on a non-blocking descriptor, -1.
    while (::read(fd, buffer, size) > 0) {
    }
}

} // namespace

// The worker: one Work() that watches until stopped. Its descriptors are its own; the probe
// names it saw last are touched by its thread alone.
class UsbIntfLinux::Watcher : public VelWorker
{
public:
    // The known names are the probes Start has already seen, so the first look does not announce
    // them again. If the eventfd cannot be made, wakeFd is -1 and a stop is noticed at the next
    // time-out of at most 1000 ms.
    Watcher(UsbIntfLinux* owner, const QSet<QString>& known)
        : VelWorker("PlugUnplugLinuxWorker"), owner(owner), root(owner->root), known(known),
          wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }

    ~Watcher() override
    {
        // The thread must be joined before wakeFd is closed and the members go, because Work()
        // uses them.
        Halt();
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Ends Work() at its next look and joins the thread.
    void Halt()
    {
        // Set before the wake-up is written, so that the worker woken by it finds the flag and
        // leaves the loop.
        halting = true;
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            const ssize_t written = ::write(wakeFd, &one, sizeof one);
            Q_UNUSED(written);
        }
        VelWorker::Stop();
    }

protected:
    void Work() override
    {
        const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const int ueventFd = OpenUevents();
        int rootWatch = -1;
        char buffer[4096];
        while (!halting) {
            // Tried again on each turn while there is no watch, so a root folder that appears
            // late, or was removed and made again, is picked up.
            if (inotifyFd >= 0 && rootWatch < 0)
                rootWatch = ::inotify_add_watch(inotifyFd, QFile::encodeName(root).constData(),
                                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            // The look comes after the root is watched and before the wait: a change to the root
            // during the scan leaves an event pending, and poll returns at once.
            Look(inotifyFd);
            // poll skips entries with a negative descriptor, so a source that could not be opened
            // simply stays silent and the time-out still brings a look.
            pollfd fds[3] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {ueventFd, POLLIN, 0}};
            ::poll(fds, 3, kRescanMs);
            if (fds[0].revents & POLLIN)
                Drain(wakeFd, buffer, sizeof buffer);
            if (fds[1].revents & POLLIN)
                rootWatch = ReadInotify(inotifyFd, rootWatch, buffer, sizeof buffer);
            if (fds[2].revents & POLLIN)
                Drain(ueventFd, buffer, sizeof buffer);
        }
        if (ueventFd >= 0)
            ::close(ueventFd);
        if (inotifyFd >= 0)
            ::close(inotifyFd);
    }

private:
    // The kernel's device events; -1 where they cannot be had (the periodic look remains).
    static int OpenUevents()
    {
        const int fd =
            ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        if (fd < 0)
            return -1;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        // This is a bit mask: bit 0 joins multicast group 1. The port id stays 0, so the kernel
        // assigns one when the socket is bound.
        address.nl_groups = 1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Reads the events; the root's watch is gone when the folder was removed or moved.
    static int ReadInotify(int fd, int rootWatch, char* buffer, size_t size)
    {
        ssize_t length;
        while ((length = ::read(fd, buffer, size)) > 0) {
            // Events have variable length: a 16-byte header followed by len bytes of name. With
            // len 16 the next event starts at 32. The condition makes sure a whole header is there
            // before it is read.
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Giving -1 back makes Work() set a new watch on the path at its next turn.
                if (event->wd == rootWatch && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)))
                    rootWatch = -1;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return rootWatch;
    }

    // Compares names only. With known {1-1, 1-2} and now {1-2, 1-3}, it announces a connection for
    // 1-3 and then a removal for 1-1; 1-2 stays silent.
    void Look(int inotifyFd)
    {
        const QSet<QString> now = Names(ScanProbes(root));
        for (const QString& name : now) {
            if (!known.contains(name))
                owner->Announce(true);
        }
        for (const QString& name : known) {
            if (!now.contains(name))
                owner->Announce(false);
        }
        known = now;
        // A device folder whose files appear after it is looked at again when they do.
        if (inotifyFd >= 0) {
            // Adding a folder that is already watched only updates its watch, so repeating this
            // after each look does not pile up watches.
            const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& entry : entries)
                ::inotify_add_watch(inotifyFd, QFile::encodeName(root + "/" + entry).constData(),
                                    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
        }
    }

    UsbIntfLinux* owner;
    const QString root;
    QSet<QString> known;
    const int wakeFd;
    std::atomic<bool> halting{false};
};

UsbIntfLinux::UsbIntfLinux(const QString& sysfsRoot, QObject* parent) : UsbIntf(parent), root(sysfsRoot) {}

UsbIntfLinux::~UsbIntfLinux()
{
    // The worker calls back into this object, so it has to end before the members are destroyed.
    Stop();
}

// With idVendor "0403", idProduct "601e" and no bcdDevice, the id becomes
// "USB\VID_0403&PID_601E&REV_", which still parses. A missing idProduct gives product id 0, so the
// device is left out.
QList<UsbIntfLinux::Probe> UsbIntfLinux::ScanProbes(const QString& sysfsRoot)
{
    QList<Probe> probes;
    const QStringList entries = QDir(sysfsRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.startsWith('.'))
            continue;
        const QString folder = sysfsRoot + "/" + entry;
        bool isDevice = false;
        const QString vendorId = ReadAttribute(folder, "idVendor", &isDevice);
        if (!isDevice)
            continue;
        const QString hardwareId = QString("USB\\VID_%1&PID_%2&REV_%3")
                                       .arg(vendorId.toUpper(), ReadAttribute(folder, "idProduct").toUpper(),
                                            ReadAttribute(folder, "bcdDevice").toUpper());
        Probe probe;
        probe.name = entry;
        probe.info.description = ReadAttribute(folder, "product");
        ParseHardwareId(hardwareId, probe.info.vendorId, probe.info.productId);
        IdentifyDevice(probe.info);
        if (probe.info.vendor != None)
            probes << probe;
    }
    return probes;
}

VelRes UsbIntfLinux::Start()
{
    // A second Start keeps the running worker and announces nothing.
    if (watcher)
        return VelRes();
    // The look that the announcement reports is the worker's first view, so a probe present
    // now is announced once.
    const QList<Probe> probes = ScanProbes(root);
    watcher = std::make_unique<Watcher>(this, Names(probes));
    watcher->Start();
    watcher->Open();
    // One signal is emitted even if several probes are attached.
    if (!probes.isEmpty())
        emit DeviceConnected(probes.first().info.vendor);
    return VelRes();
}

QList<UsbDeviceInfo> UsbIntfLinux::DeviceList()
{
    QList<UsbDeviceInfo> list;
    for (const Probe& probe : ScanProbes(root))
        list << probe.info;
    return list;
}

void UsbIntfLinux::Stop()
{
    // Destroying the watcher halts and joins its thread; a later Start makes a new one.
    watcher.reset();
}

void UsbIntfLinux::Announce(bool connected)
{
    // From the worker's thread to this object's.
    QMetaObject::invokeMethod(
        this,
        [this, connected] {
            if (connected)
                emit DeviceConnected(Ftdi);
            else
                emit DeviceDisconnected(Ftdi);
        },
        Qt::QueuedConnection);
}
