#pragma once

#include <cstdint>
#include <string>

// The calls of the FT600 bridge's D3XX library that the USB link makes, with the arguments
// and results its callers rely on. Which library answers them is decided once per process,
// from the environment variable ULS_USB:
//   ULS_USB=sim   the simulated USB bus of this folder (SimUsbBus), with simulated probes
//                 attached and detached by whoever runs the simulation;
//   otherwise     the vendor's library (libftd3xx.so), loaded at the first call. Where it
//                 is missing, no device ever opens (FT_Create answers FT_DEVICE_NOT_FOUND)
//                 and Ft600BackendText says what is missing.
//
// Status values are this layer's own: FT_OK is 0 and every other value is a failure.

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;

enum : FT_STATUS
{
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INVALID_PARAMETER = 6,
    FT_NOT_SUPPORTED = 17,
    FT_TIMEOUT = 19,
    FT_OPERATION_ABORTED = 20,
    FT_DEVICE_NOT_CONNECTED = 21,
    FT_IO_PENDING = 24,
    FT_OTHER_ERROR = 32
};

struct FT_GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// The FT600's device interface, the argument of FT_Create with FT_OPEN_BY_GUID.
constexpr FT_GUID kFt600InterfaceGuid{
    0xd1e8fe6a, 0xab75, 0x4d9e, {0x97, 0xd2, 0x06, 0xfa, 0x22, 0xc7, 0x73, 0x6c}};
constexpr uint32_t FT_OPEN_BY_GUID = 8;

// Carries one asynchronous read. Zero it, then FT_InitializeOverlapped before the first
// FT_ReadPipeEx and FT_ReleaseOverlapped after the last result.
struct FT_OVERLAPPED
{
    uintptr_t internal = 0;
    uintptr_t internalHigh = 0;
    uint32_t offset = 0;
    uint32_t offsetHigh = 0;
    void* event = nullptr;
};

FT_STATUS FT_Create(const void* arg, uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout);
// Blocks until the device has taken the bytes; overlapped must be null.
FT_STATUS FT_WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                       uint32_t* transferred, FT_OVERLAPPED* overlapped);
// From now on the pipe delivers transfers of exactly streamSize bytes.
FT_STATUS FT_SetStreamPipe(FT_HANDLE handle, bool allWritePipes, bool allReadPipes, uint8_t pipe,
                           uint32_t streamSize);
// 0: reads on the pipe never time out.
FT_STATUS FT_SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs);
// The pending read of the pipe completes at once with a failure; callable from any thread.
FT_STATUS FT_AbortPipe(FT_HANDLE handle, uint8_t pipe);
FT_STATUS FT_InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped);
FT_STATUS FT_ReleaseOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped);
// Starts an asynchronous read of length bytes into buffer; FT_GetOverlappedResult collects it.
FT_STATUS FT_ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, FT_OVERLAPPED* overlapped);
// With wait, blocks until the read completes: FT_OK and the byte count, or a failure after
// an abort, a detach or an error. Asking again for a failed read gives its failure again.
FT_STATUS FT_GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                 bool wait);

// What answers the calls: "simulated USB bus", "D3XX library libftd3xx.so", or what is
// missing ("D3XX library libftd3xx.so not found: ...").
std::string Ft600BackendText();
// False when the calls can never open a device (the vendor library is missing).
bool Ft600BackendAvailable();
