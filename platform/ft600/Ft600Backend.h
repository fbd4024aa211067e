/*
 * Abstract interface with one virtual for each FT_ function of Ft600.h, plus two queries about the
 * backend itself. The free functions fetch the object from Current() and call the matching
 * virtual, so a further FT_ call needs a pure virtual here, a forwarder, and an override in each
 * backend.
 */
#pragma once

#include "platform/ft600/Ft600.h"

#include <string>

// What answers the FT600 calls of Ft600.h: the vendor's library or the simulated bus. The
// environment picks one per process (Ft600.h says how); nothing above this folder sees which.
class Ft600Backend
{
public:
    virtual ~Ft600Backend() = default;

    // The object has static storage: callers borrow it and must not delete it.
    static Ft600Backend& Current();

    virtual FT_STATUS Create(const void* arg, uint32_t flags, FT_HANDLE* handle) = 0;
    virtual FT_STATUS Close(FT_HANDLE handle) = 0;
    virtual FT_STATUS SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout) = 0;
    virtual FT_STATUS WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                                uint32_t* transferred, FT_OVERLAPPED* overlapped) = 0;
    virtual FT_STATUS SetStreamPipe(FT_HANDLE handle, bool allWritePipes, bool allReadPipes, uint8_t pipe,
                                    uint32_t streamSize) = 0;
    virtual FT_STATUS SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs) = 0;
    virtual FT_STATUS AbortPipe(FT_HANDLE handle, uint8_t pipe) = 0;
    virtual FT_STATUS InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped) = 0;
    virtual FT_STATUS ReleaseOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped) = 0;
    virtual FT_STATUS ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                 uint32_t* transferred, FT_OVERLAPPED* overlapped) = 0;
    virtual FT_STATUS GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                          bool wait) = 0;

    virtual std::string Text() const = 0;
    // True does not promise that a device is attached; the simulated bus answers true even when it
    // is empty.
    virtual bool Available() const = 0;
};
