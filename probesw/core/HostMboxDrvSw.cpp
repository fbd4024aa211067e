/*
 * Passes messages between the probe-software thread and the host threads by copying them through
 * single-message slots. A sender takes the free count, fills the slot and releases the full count;
 * a receiver does the reverse, so a second send waits until the first message is taken. Wake-ups
 * use the same full semaphore and are told apart by a separate counter.
 */
#include "probesw/core/HostMboxDrvSw.h"

#include "probesw/core/ProbeStatus.h"

namespace {

// A source without segment marks sets both marks false, so a reused slot does not keep those of
// its previous message.
void CopyMsg(const MboxMsg& from, MboxMsg& to)
{
    to.setIndex(from.getIndex());
    to.setType(from.getType());
    to.Payload() = from.Payload();
    const auto* hostFrom = dynamic_cast<const HostMboxMsg*>(&from);
    auto* hostTo = dynamic_cast<HostMboxMsg*>(&to);
    if (hostTo) {
        hostTo->setFirst(hostFrom ? hostFrom->getFirst() : false);
        hostTo->setLast(hostFrom ? hostFrom->getLast() : false);
    }
}

} // namespace

void HostMboxDrvSw::Put(Channel& channel, const MboxMsg& msg)
{
    channel.free.Acquire();
    CopyMsg(msg, channel.slot);
    // Released only after the copy; earlier, the receiver could read a half-written slot.
    channel.full.Release();
}

void HostMboxDrvSw::Take(Channel& channel, MboxMsg& msg)
{
    channel.full.Acquire();
    CopyMsg(channel.slot, msg);
    channel.free.Release();
}

uint32_t HostMboxDrvSw::Send(MboxMsg& msg)
{
    Put(toHost_, msg);
    return ProbeStatus::Ok;
}

uint32_t HostMboxDrvSw::Receive(MboxMsg& msg)
{
    Take(toProbe_, msg);
    return ProbeStatus::Ok;
}

bool HostMboxDrvSw::WaitTxReady(uint32_t timeoutMs)
{
    // Only the probe side takes the free count, so handing it straight back
    // leaves the slot as it was.
    if (!toHost_.free.AcquireFor(std::chrono::milliseconds(timeoutMs)))
        return false;
    toHost_.free.Release();
    return true;
}

bool HostMboxDrvSw::WaitRxAvailable(uint32_t timeoutMs)
{
    // As above: only the probe side takes the full count of this slot.
    if (!toProbe_.full.AcquireFor(std::chrono::milliseconds(timeoutMs)))
        return false;
    toProbe_.full.Release();
    return true;
}

uint32_t HostMboxDrvSw::HostSend(const MboxMsg& msg)
{
    Put(toProbe_, msg);
    return ProbeStatus::Ok;
}

uint32_t HostMboxDrvSw::HostSend(const MboxMsg& msg, std::chrono::milliseconds timeout)
{
    if (!toProbe_.free.AcquireFor(timeout))
        return ProbeStatus::PlatformMboxWriteFailed;
    CopyMsg(msg, toProbe_.slot);
    toProbe_.full.Release();
    return ProbeStatus::Ok;
}

uint32_t HostMboxDrvSw::HostReceive(MboxMsg& msg)
{
    toHost_.full.Acquire();
    CopyMsg(toHost_.slot, msg);
    int wakes = pendingWakes_.load();
    // Takes one wake-up if there is any. A failed exchange reloads wakes, so the counter cannot
    // drop below 0.
    while (wakes > 0 && !pendingWakes_.compare_exchange_weak(wakes, wakes - 1)) {
    }
    if (wakes <= 0)
        toHost_.free.Release();
    return ProbeStatus::Ok;
}

void HostMboxDrvSw::WakeHostReceiver()
{
    // Counted before the release, so the reader it wakes finds the wake-up and does not free the
    // slot.
    ++pendingWakes_;
    toHost_.full.Release();
}
