/*
 * Routes the FT600 calls to simulated probes through a table from handle number to probe. Create
 * opens a probe from the attached list and enters it in the table, later calls look it up and let
 * it do the work, and Close removes the entry. The bus lock is released before a pipe call enters
 * the probe, so a blocking read holds up neither other handles nor a detach. The state of a read
 * lives in a SimUsbRead whose address sits in the overlapped's internal field from
 * InitializeOverlapped to ReleaseOverlapped.
 */
#include "platform/ft600/SimUsbBus.h"

#include <algorithm>
#include <cstring>

SimUsbBus& SimUsbBus::Instance()
{
    static SimUsbBus bus;
    return bus;
}

void SimUsbBus::Attach(const std::shared_ptr<SimUsbProbe>& probe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(attached_.begin(), attached_.end(), probe) != attached_.end())
        return;
    attached_.push_back(probe);
    // Set while the bus lock is still held, so that Create cannot meet a listed probe that does
    // not yet count as attached.
    std::lock_guard<std::mutex> probeLock(probe->mutex_);
    probe->attached_ = true;
}

void SimUsbBus::Detach(const std::shared_ptr<SimUsbProbe>& probe)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        attached_.erase(std::remove(attached_.begin(), attached_.end(), probe), attached_.end());
    }
    // The handle table is left alone: its shared_ptr keeps a detached probe alive until Close.
    probe->Detached();
}

void SimUsbBus::DetachAll()
{
    // Attached() returns a copy, so the loop stays valid while Detach shrinks the list.
    for (const auto& probe : Attached())
        Detach(probe);
}

std::vector<std::shared_ptr<SimUsbProbe>> SimUsbBus::Attached() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
}

std::size_t SimUsbBus::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

// The returned shared_ptr keeps the probe alive for the whole call, even if another thread closes
// the handle meanwhile. Ids start at 1, so a null handle is not found.
std::shared_ptr<SimUsbProbe> SimUsbBus::ProbeOf(FT_HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return it == handles_.end() ? nullptr : it->second;
}

SimUsbRead* SimUsbBus::ReadOf(FT_OVERLAPPED* overlapped)
{
    return overlapped ? reinterpret_cast<SimUsbRead*>(overlapped->internal) : nullptr;
}

FT_STATUS SimUsbBus::Create(const void* arg, uint32_t flags, FT_HANDLE* handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (flags != FT_OPEN_BY_GUID || !arg || std::memcmp(arg, &kFt600InterfaceGuid, sizeof(FT_GUID)) != 0)
        return FT_DEVICE_NOT_FOUND;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& probe : attached_) {
        if (probe->IsOpen())
            continue;
        // The first probe that is not open decides: if its Open fails, that status is returned and
        // no further probe is tried.
        const FT_STATUS status = probe->Open();
        if (status == FT_OK) {
            // Ids count up and are not given out again on Close, so a stale handle does not reach
            // a later session.
            const uintptr_t id = nextHandle_++;
            handles_[id] = probe;
            *handle = reinterpret_cast<FT_HANDLE>(id);
        }
        return status;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimUsbBus::Close(FT_HANDLE handle)
{
    std::shared_ptr<SimUsbProbe> probe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == handles_.end())
            return FT_INVALID_HANDLE;
        // Removing the entry under the lock lets just one of two competing Close calls reach
        // Closed().
        probe = it->second;
        handles_.erase(it);
    }
    probe->Closed();
    return FT_OK;
}

FT_STATUS SimUsbBus::SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout)
{
    auto probe = ProbeOf(handle);
    return probe ? probe->SetSuspendTimeout(timeout) : FT_INVALID_HANDLE;
}

FT_STATUS SimUsbBus::WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                               uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    if (transferred)
        *transferred = 0;
    auto probe = ProbeOf(handle);
    if (!probe)
        return FT_INVALID_HANDLE;
    // Only blocking writes exist here.
    if (overlapped)
        return FT_NOT_SUPPORTED;
    return probe->WritePipe(pipe, buffer, length, transferred);
}

FT_STATUS SimUsbBus::SetStreamPipe(FT_HANDLE handle, bool, bool, uint8_t pipe, uint32_t streamSize)
{
    auto probe = ProbeOf(handle);
    return probe ? probe->SetStreamPipe(pipe, streamSize) : FT_INVALID_HANDLE;
}

FT_STATUS SimUsbBus::SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs)
{
    auto probe = ProbeOf(handle);
    return probe ? probe->SetPipeTimeout(pipe, timeoutMs) : FT_INVALID_HANDLE;
}

FT_STATUS SimUsbBus::AbortPipe(FT_HANDLE handle, uint8_t pipe)
{
    auto probe = ProbeOf(handle);
    return probe ? probe->AbortPipe(pipe) : FT_INVALID_HANDLE;
}

FT_STATUS SimUsbBus::InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped)
{
    auto probe = ProbeOf(handle);
    if (!probe || !overlapped)
        return probe ? FT_INVALID_PARAMETER : FT_INVALID_HANDLE;
    // A second call keeps the existing object. The field must be zero before the first call, since
    // any other value is taken for a pointer.
    if (!ReadOf(overlapped))
        overlapped->internal = reinterpret_cast<uintptr_t>(new SimUsbRead);
    std::lock_guard<std::mutex> lock(probe->mutex_);
    probe->LogCall(SimUsbProbe::Call::InitializeOverlapped, 0, FT_OK, 0);
    return FT_OK;
}

FT_STATUS SimUsbBus::ReleaseOverlapped(FT_HANDLE, FT_OVERLAPPED* overlapped)
{
    SimUsbRead* read = ReadOf(overlapped);
    if (!read)
        return FT_INVALID_PARAMETER;
    // The read's probe, also when the handle is closed already.
    if (auto probe = read->probe.lock()) {
        // Unhooks the read from its pipe before the delete below, which would otherwise leave the
        // pipe with a dangling pointer. Forget takes the probe's lock itself, so it must come
        // before the lock for the log.
        probe->Forget(read);
        std::lock_guard<std::mutex> lock(probe->mutex_);
        probe->LogCall(SimUsbProbe::Call::ReleaseOverlapped, 0, FT_OK, 0);
    }
    delete read;
    overlapped->internal = 0;
    return FT_OK;
}

FT_STATUS SimUsbBus::ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    if (transferred)
        *transferred = 0;
    auto probe = ProbeOf(handle);
    SimUsbRead* read = ReadOf(overlapped);
    if (!probe)
        return FT_INVALID_HANDLE;
    if (!read)
        return FT_INVALID_PARAMETER;
    bool detachNow = false;
    const FT_STATUS status = probe->ReadPipeEx(pipe, buffer, length, read, detachNow);
    // Runs after the probe's lock is released, because Detach takes the bus lock first. The caller
    // still gets FT_IO_PENDING and learns of the detach from GetOverlappedResult.
    if (detachNow)
        Detach(probe);
    return status;
}

FT_STATUS SimUsbBus::GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                         bool wait)
{
    if (transferred)
        *transferred = 0;
    SimUsbRead* read = ReadOf(overlapped);
    auto probe = ProbeOf(handle);
    if (!probe)
        return FT_INVALID_HANDLE;
    if (!read)
        return FT_INVALID_PARAMETER;
    return probe->GetOverlappedResult(read, transferred, wait);
}
