#pragma once

#include "platform/ft600/Ft600Backend.h"
#include "platform/ft600/SimUsbProbe.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The simulated USB bus: the FT600 calls of Ft600.h answered by the simulated probes
// attached to it. FT_Create opens the first attached probe that is not open; a handle stays
// valid until FT_Close, also after its probe has left the bus (every call on it then fails,
// and a read pending at the detach completes with FT_DEVICE_NOT_CONNECTED).
class SimUsbBus : public Ft600Backend
{
public:
    static SimUsbBus& Instance();

    void Attach(const std::shared_ptr<SimUsbProbe>& probe);
    void Detach(const std::shared_ptr<SimUsbProbe>& probe);
    void DetachAll();
    std::vector<std::shared_ptr<SimUsbProbe>> Attached() const;
    // Handles not closed yet.
    std::size_t OpenHandles() const;

    FT_STATUS Create(const void* arg, uint32_t flags, FT_HANDLE* handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout) override;
    FT_STATUS WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, FT_OVERLAPPED* overlapped) override;
    FT_STATUS SetStreamPipe(FT_HANDLE handle, bool allWritePipes, bool allReadPipes, uint8_t pipe,
                            uint32_t streamSize) override;
    FT_STATUS SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs) override;
    FT_STATUS AbortPipe(FT_HANDLE handle, uint8_t pipe) override;
    FT_STATUS InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped) override;
    FT_STATUS ReleaseOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped) override;
    FT_STATUS ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                         uint32_t* transferred, FT_OVERLAPPED* overlapped) override;
    FT_STATUS GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                  bool wait) override;

    std::string Text() const override { return "simulated USB bus"; }
    bool Available() const override { return true; }

private:
    SimUsbBus() = default;

    std::shared_ptr<SimUsbProbe> ProbeOf(FT_HANDLE handle) const;
    static SimUsbRead* ReadOf(FT_OVERLAPPED* overlapped);

    mutable std::mutex mutex_; // guards attached_, handles_ and nextHandle_; taken before a probe's lock
    std::vector<std::shared_ptr<SimUsbProbe>> attached_;
    std::map<uintptr_t, std::shared_ptr<SimUsbProbe>> handles_;
    uintptr_t nextHandle_ = 1;
};
