/*
 * Loads the D3XX library at run time and forwards calls to it, so the program also starts where
 * the library is absent. The constructor either finds all the entry points or unloads the library
 * again and keeps the reason as text. From then on a non-null library pointer means that each
 * entry can be called, and the forwarding methods test just that. Without the library they return
 * an error status and leave their output arguments untouched.
 */
#include "platform/ft600/D3xxLibrary.h"

#include <dlfcn.h>

// Looks up one function and stores it with the type of the given member. dlsym knows only the
// name, so the member's declared type has to match the real function.
template <typename F> bool D3xxLibrary::Resolve(F& entry, const char* name)
{
    entry = reinterpret_cast<F>(dlsym(library, name));
    // Keeps the first missing name only, so later failures do not overwrite it.
    if (!entry && missing.empty())
        missing = std::string("D3XX library ") + kFileName + " lacks " + name;
    return entry != nullptr;
}

D3xxLibrary::D3xxLibrary()
{
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries.
    library = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror clears its message when read, so it is called once and the result kept; it may
        // be null.
        const char* error = dlerror();
        missing =
            std::string("D3XX library ") + kFileName + " not found: " + (error ? error : "no reason given");
        return;
    }
    bool all = Resolve(create, "FT_Create");
    // Resolve stands left of && so that it runs even after an earlier failure; the other way
    // round, the remaining entries would not be looked up.
    all = Resolve(close, "FT_Close") && all;
    all = Resolve(setSuspendTimeout, "FT_SetSuspendTimeout") && all;
    all = Resolve(writePipe, "FT_WritePipe") && all;
    all = Resolve(setStreamPipe, "FT_SetStreamPipe") && all;
    all = Resolve(setPipeTimeout, "FT_SetPipeTimeout") && all;
    all = Resolve(abortPipe, "FT_AbortPipe") && all;
    all = Resolve(initializeOverlapped, "FT_InitializeOverlapped") && all;
    all = Resolve(releaseOverlapped, "FT_ReleaseOverlapped") && all;
    all = Resolve(readPipeEx, "FT_ReadPipeEx") && all;
    all = Resolve(getOverlappedResult, "FT_GetOverlappedResult") && all;
    if (!all) {
        dlclose(library);
        // Marks the library as unusable and keeps the destructor from closing it twice. Entries
        // found before still hold addresses in the unloaded library, so they must not be called
        // without testing this pointer.
        library = nullptr;
    }
}

D3xxLibrary::~D3xxLibrary()
{
    if (library)
        dlclose(library);
}

// Gives the library's name when it is usable, otherwise the reason kept by the constructor.
std::string D3xxLibrary::Text() const
{
    return library ? std::string("D3XX library ") + kFileName : missing;
}

FT_STATUS D3xxLibrary::Create(const void* arg, uint32_t flags, FT_HANDLE* handle)
{
    // Reports a missing device rather than an invalid handle, since the caller has no handle yet.
    // The methods below use FT_INVALID_HANDLE, as no handle can have come from Create without the
    // library.
    if (!library)
        return FT_DEVICE_NOT_FOUND;
    return create(arg, flags, handle);
}

FT_STATUS D3xxLibrary::Close(FT_HANDLE handle)
{
    return library ? close(handle) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::SetSuspendTimeout(FT_HANDLE handle, uint32_t timeout)
{
    return library ? setSuspendTimeout(handle, timeout) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::WritePipe(FT_HANDLE handle, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                                 uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    return library ? writePipe(handle, pipe, buffer, length, transferred, overlapped) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::SetStreamPipe(FT_HANDLE handle, bool allWritePipes, bool allReadPipes, uint8_t pipe,
                                     uint32_t streamSize)
{
    return library ? setStreamPipe(handle, allWritePipes, allReadPipes, pipe, streamSize) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::SetPipeTimeout(FT_HANDLE handle, uint8_t pipe, uint32_t timeoutMs)
{
    return library ? setPipeTimeout(handle, pipe, timeoutMs) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::AbortPipe(FT_HANDLE handle, uint8_t pipe)
{
    return library ? abortPipe(handle, pipe) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::InitializeOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped)
{
    return library ? initializeOverlapped(handle, overlapped) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::ReleaseOverlapped(FT_HANDLE handle, FT_OVERLAPPED* overlapped)
{
    return library ? releaseOverlapped(handle, overlapped) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::ReadPipeEx(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                  uint32_t* transferred, FT_OVERLAPPED* overlapped)
{
    return library ? readPipeEx(handle, pipe, buffer, length, transferred, overlapped) : FT_INVALID_HANDLE;
}

FT_STATUS D3xxLibrary::GetOverlappedResult(FT_HANDLE handle, FT_OVERLAPPED* overlapped, uint32_t* transferred,
                                           bool wait)
{
    return library ? getOverlappedResult(handle, overlapped, transferred, wait) : FT_INVALID_HANDLE;
}
