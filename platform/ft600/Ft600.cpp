/*
 * Forwards each free FT_ function to the one Ft600Backend object that Current() picks at the first
 * call and keeps for the life of the process. Arguments and status pass through unchanged, so the
 * rules for handles, pipes and failures are those of the chosen backend. Ft600BackendText and
 * Ft600BackendAvailable take the same path, so merely asking for either of them also fixes the
 * choice.
 */
#include "platform/ft600/Ft600.h"

#include "platform/ft600/D3xxLibrary.h"
#include "platform/ft600/Ft600Backend.h"
#include "platform/ft600/SimUsbBus.h"

#include <cstdlib>
#include <cstring>

// The initialiser of a function-local static runs once even when several threads make the first
// call together; the others wait until it is done.
Ft600Backend& Ft600Backend::Current()
{
    // Chosen once: a process never talks to both.
    static Ft600Backend* backend = [] {
        // Read only at the first call, so changing the variable later has no effect. The
        // comparison is exact: "SIM" selects the vendor library.
        const char* choice = std::getenv("ULS_USB");
        if (choice && std::strcmp(choice, "sim") == 0)
            return static_cast<Ft600Backend*>(&SimUsbBus::Instance());
        // Constructed on this branch alone, so a simulated run never tries to load the vendor
        // library.
        static D3xxLibrary library;
        return static_cast<Ft600Backend*>(&library);
    }();
    return *backend;
}

FT_STATUS FT_Create(const void* arg, uint32_t flags, FT_HANDLE* handle)
{
    return Ft600Backend::Current().Create(arg, flags, handle);
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    return Ft600Backend::Current().Close(handle);
}

FT_STATUS FT_SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout)
{
    return Ft600Backend::Current().SetSuspendTimeout(handle, timeout);
}

FT_STATUS FT_WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                       uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    return Ft600Backend::Current().WritePipe(handle, pipe, buffer, length, transferred, overlapped);
}

FT_STATUS FT_SetStreamPipe(FT_HANDLE handle, bool allWritePipes, bool allReadPipes, uint8_t pipe,
                           uint32_t streamSize)
{
    return Ft600Backend::Current().SetStreamPipe(handle, allWritePipes, allReadPipes, pipe, streamSize);
}

FT_STATUS FT_SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs)
{
    return Ft600Backend::Current().SetPipeTimeout(handle, pipe, timeoutMs);
}

FT_STATUS FT_AbortPipe(FT_HANDLE handle, uint8_t pipe)
{
    return Ft600Backend::Current().AbortPipe(handle, pipe);
}

FT_STATUS FT_InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped)
{
    return Ft600Backend::Current().InitializeOverlapped(handle, overlapped);
}

FT_STATUS FT_ReleaseOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped)
{
    return Ft600Backend::Current().ReleaseOverlapped(handle, overlapped);
}

FT_STATUS FT_ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    return Ft600Backend::Current().ReadPipeEx(handle, pipe, buffer, length, transferred, overlapped);
}

FT_STATUS FT_GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                 bool wait)
{
    return Ft600Backend::Current().GetOverlappedResult(handle, overlapped, transferred, wait);
}

std::string Ft600BackendText()
{
    return Ft600Backend::Current().Text();
}

bool Ft600BackendAvailable()
{
    return Ft600Backend::Current().Available();
}
