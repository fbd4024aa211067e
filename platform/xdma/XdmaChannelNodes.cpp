/*
 * Serves a channel through the five device files of the driver. Open acquires all of them plus an
 * eventfd, or none; after that the reader waits on the event node and the eventfd together, and
 * fetches from the stream node only once an event was counted. Writes and register calls go
 * straight to their own descriptor. The descriptors have no lock, so Open and destruction must not
 * overlap other calls; only the problem text is guarded.
 */
#include "platform/xdma/XdmaChannelNodes.h"

#include "common/KsErrorCodes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// This table and the flags below are indexed by the Node enum, so the three must keep the same
// order.
constexpr const char* kNodeSuffix[XdmaChannelNodes::kNodeCount] = {"_user", "_h2c_0", "_c2h_0", "_events_0",
                                                                   "_events_1"};
constexpr int kNodeFlags[XdmaChannelNodes::kNodeCount] = {O_RDWR | O_SYNC, O_WRONLY, O_RDONLY, O_RDONLY,
                                                          O_RDONLY};
constexpr int kPollSliceMs = 100;

} // namespace

XdmaChannelNodes::XdmaChannelNodes(const std::string& devRoot, int channel)
    : devRoot(devRoot), channel(channel)
{
}

XdmaChannelNodes::~XdmaChannelNodes()
{
    CloseAll();
}

std::string XdmaChannelNodes::NodeName(int channel, int node)
{
    // node must lie in 0 to kNodeCount - 1, as it is not checked. Channel 2 with node 1 gives
    // "xdma2_h2c_0".
    return "xdma" + std::to_string(channel) + kNodeSuffix[node];
}

uint32_t XdmaChannelNodes::Open()
{
    // A repeated Open starts from nothing, so no descriptor of the earlier one leaks.
    CloseAll();
    for (int node = 0; node < kNodeCount; ++node) {
        const std::string path = devRoot + "/" + NodeName(channel, node);
        fds[node] = ::open(path.c_str(), kNodeFlags[node] | O_CLOEXEC);
        if (fds[node] < 0) {
            // The text is taken before CloseAll, because closing the other nodes may change errno.
            const std::string reason = std::strerror(errno);
            CloseAll();
            std::lock_guard<std::mutex> lock(problemMutex);
            problem = "the xdma device node " + path + " cannot be opened (" + reason + ")";
            return KsErr::HwPcieDriverStartFailed;
        }
    }
    // Non-blocking, so draining it in Read cannot hang even if its counter is already 0.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        const std::string reason = std::strerror(errno);
        CloseAll();
        std::lock_guard<std::mutex> lock(problemMutex);
        problem = "no eventfd for the reader (" + reason + ")";
        return KsErr::HwPcieDriverStartFailed;
    }
    std::lock_guard<std::mutex> lock(problemMutex);
    problem.clear();
    return 0;
}

// Sets every descriptor to -1, which makes a second call harmless and lets later calls report a
// board that is not open.
void XdmaChannelNodes::CloseAll()
{
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
}

uint32_t XdmaChannelNodes::Read(uint8_t* buffer, uint32_t capacity, uint32_t& length,
                                const std::atomic<bool>& stop)
{
    length = 0;
    if (fds[C2h] < 0)
        return KsErr::HwPcieBoardNotOpen;
    pollfd polled[2] = {{fds[Events0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (true) {
        // Tested at the start of every turn, so a stop takes effect after a wake-up or, without
        // one, when the 100 ms slice runs out.
        if (stop.load())
            return KsErr::HwPcieBoardReadStopped;
        const int ready = ::poll(polled, 2, kPollSliceMs);
        // A signal that interrupts poll is no failure; the loop just looks at stop and waits
        // again.
        if (ready < 0 && errno != EINTR)
            return KsErr::HwPcieBoardReadFailed;
        if (ready <= 0)
            continue;
        // Reading the eventfd sets its counter back to 0; otherwise poll would return at once on
        // every turn. The wake-up goes before waiting data, so stop is looked at first.
        if (polled[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wakeFd, &count, sizeof count);
            continue;
        }
        if (polled[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return KsErr::HwPcieBoardReadFailed;
        if (polled[0].revents & POLLIN)
            break;
    }
    // The event node hands out the number of events since its last read; none is a node that
    // is not the driver's (a plain file at its end), which the caller sees as a failed read.
    uint32_t events = 0;
    if (::read(fds[Events0], &events, sizeof events) != sizeof events || events == 0)
        return KsErr::HwPcieBoardReadFailed;
    const ssize_t got = ::read(fds[C2h], buffer, capacity);
    if (got <= 0)
        return KsErr::HwPcieBoardReadFailed;
    const uint32_t count = uint32_t(got);
    // One message packet of 1024 bytes or whole data packets pass: 2064 bytes are two of 1032,
    // while 2000 bytes fail. On failure length stays 0, though buffer may already have been
    // written to.
    if (count != kMsgPacketSize && count % kDataPacketSize != 0)
        return KsErr::HwPcieBoardReadFailed;
    length = count;
    return 0;
}

void XdmaChannelNodes::WakeReader()
{
    if (wakeFd < 0)
        return;
    // The eventfd adds up what is written, so several wake-ups before the reader's next turn are
    // taken by one read, and one sent before poll starts is not lost.
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
}

uint32_t XdmaChannelNodes::Write(const uint8_t* packet, uint32_t length)
{
    if (fds[H2c] < 0)
        return KsErr::HwPcieBoardNotOpen;
    const ssize_t written = ::write(fds[H2c], packet, length);
    // The driver takes one packet per write, so a short write counts as a failure and the rest is
    // not sent afterwards.
    return written == ssize_t(length) ? 0 : KsErr::HwPcieBoardWriteFailed;
}

uint32_t XdmaChannelNodes::ReadRegister(uint32_t address, uint32_t& value)
{
    if (fds[User] < 0)
        return KsErr::HwPcieBoardNotOpen;
    uint32_t word = 0;
    // pread carries its own offset, so concurrent register calls do not disturb a shared file
    // position. Reading into a local word leaves value unchanged on failure.
    if (::pread(fds[User], &word, sizeof word, off_t(address)) != sizeof word)
        return KsErr::HwPcieBoardRegisterAccessFailed;
    value = word;
    return 0;
}

uint32_t XdmaChannelNodes::WriteRegister(uint32_t address, uint32_t value)
{
    if (fds[User] < 0)
        return KsErr::HwPcieBoardNotOpen;
    if (::pwrite(fds[User], &value, sizeof value, off_t(address)) != sizeof value)
        return KsErr::HwPcieBoardRegisterAccessFailed;
    return 0;
}

std::string XdmaChannelNodes::FileIdsText() const
{
    std::string text;
    for (int node = 0; node < kNodeCount; ++node) {
        if (fds[node] < 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += devRoot + "/" + NodeName(channel, node) + " (fd " + std::to_string(fds[node]) + ")";
    }
    return text;
}

std::string XdmaChannelNodes::Problem() const
{
    std::lock_guard<std::mutex> lock(problemMutex);
    return problem;
}
