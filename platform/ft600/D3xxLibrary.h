#pragma once

#include "platform/ft600/Ft600Backend.h"

#include <string>

// The vendor's D3XX library, loaded at run time so that the program builds and runs where it
// is not installed. Every entry point is resolved at construction; when the library or one of
// its calls is missing, no call reaches it: FT_Create answers FT_DEVICE_NOT_FOUND, every other
// call FT_INVALID_HANDLE, and Text() says what is missing.
class D3xxLibrary : public Ft600Backend
{
public:
    static constexpr const char* kFileName = "libftd3xx.so";

    D3xxLibrary();
    ~D3xxLibrary() override;
    D3xxLibrary(const D3xxLibrary&) = delete;
    D3xxLibrary& operator=(const D3xxLibrary&) = delete;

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

    std::string Text() const override;
    bool Available() const override { return library != nullptr; }

private:
    template <typename F> bool Resolve(F& entry, const char* name);

    void* library = nullptr;
    std::string missing; // why the library is not used; empty when it is

    FT_STATUS (*create)(const void*, uint32_t, FT_HANDLE*) = nullptr;
    FT_STATUS (*close)(FT_HANDLE) = nullptr;
    FT_STATUS (*setSuspendTimeout)(FT_HANDLE, uint32_t) = nullptr;
    FT_STATUS (*writePipe)(FT_HANDLE, uint8_t, const uint8_t*, uint32_t, uint32_t*, FT_OVERLAPPED*) = nullptr;
    FT_STATUS (*setStreamPipe)(FT_HANDLE, bool, bool, uint8_t, uint32_t) = nullptr;
    FT_STATUS (*setPipeTimeout)(FT_HANDLE, uint8_t, uint32_t) = nullptr;
    FT_STATUS (*abortPipe)(FT_HANDLE, uint8_t) = nullptr;
    FT_STATUS (*initializeOverlapped)(FT_HANDLE, FT_OVERLAPPED*) = nullptr;
    FT_STATUS (*releaseOverlapped)(FT_HANDLE, FT_OVERLAPPED*) = nullptr;
    FT_STATUS (*readPipeEx)(FT_HANDLE, uint8_t, uint8_t*, uint32_t, uint32_t*, FT_OVERLAPPED*) = nullptr;
    FT_STATUS (*getOverlappedResult)(FT_HANDLE, FT_OVERLAPPED*, uint32_t*, bool) = nullptr;
};
