/*
 * Sets up one pipe and reads it until a stop is requested. Init publishes its result under a mutex
 * for the starting thread, and Run then occupies the worker's thread, handing complete transfers
 * to the subclass before it reuses the buffer.
 */
#include "hwlink/usb/FtdiReaderWorker.h"

#include "common/KsErrorCodes.h"

#include <memory>

FtdiReaderWorker::FtdiReaderWorker(FT_HANDLE handle) : handle(handle) {}

bool FtdiReaderWorker::WaitInitialised(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(initMutex);
    return initChanged.wait_for(lock, timeout, [this] { return initialised; });
}

void FtdiReaderWorker::Init(uchar pipeId, uint size, VelRes* result)
{
    pipe = pipeId;
    transferSize = size;
    VelRes res;
    if (FT_SetStreamPipe(handle, false, false, pipe, transferSize) != FT_OK)
        res.AddError(KsErr::UsbDevStreamPipeSetFailed);
    else if (FT_SetPipeTimeout(handle, pipe, 0) != FT_OK)
        res.AddError(KsErr::UsbDevPipeTimeoutSetFailed);
    // Only a failed set-up aborts the pipe; a failed abort adds a second error to the first.
    if (res.HasError() && FT_AbortPipe(handle, pipe) != FT_OK)
        res.AddError(KsErr::UsbDevPipeAbortFailed);
    // The result is appended before the flag is set, under one lock, so a starter that sees the
    // flag also sees the errors.
    std::lock_guard<std::mutex> lock(initMutex);
    result->Append(res);
    initialised = true;
    initChanged.notify_all();
}

void FtdiReaderWorker::Run()
{
    loop.Enter();
    std::unique_ptr<quint8[]> buffer(new quint8[transferSize]);
    FT_OVERLAPPED overlapped;
    uint32_t count = 0;
    FT_InitializeOverlapped(handle, &overlapped);
    FT_ReadPipeEx(handle, pipe, buffer.get(), transferSize, &count, &overlapped);
    while (!loop.StopRequested()) {
        if (FT_GetOverlappedResult(handle, &overlapped, &count, true) != FT_OK) {
            // Aborted, failed or detached: the same read is asked for again until the stop.
            loop.PauseUnlessStopped(kRetryPause);
            continue;
        }
        // A stop that arrived while the read was completing wins: that transfer is dropped
        // unprocessed.
        if (loop.StopRequested())
            break;
        if (count == transferSize)
            ProcessBuffer(buffer.get(), count);
        FT_ReadPipeEx(handle, pipe, buffer.get(), transferSize, &count, &overlapped);
    }
    FT_ReleaseOverlapped(handle, &overlapped);
    loop.Leave();
}

VelRes FtdiMsgReaderWorker::ProcessBuffer(quint8* buffer, uint length)
{
    // The next read overwrites this buffer, so receivers must be connected directly and copy what
    // they keep.
    emit ProbeMsgSignal(buffer, length);
    return VelRes();
}

FtdiDataReaderWorker::FtdiDataReaderWorker(FT_HANDLE handle, HwSink* sink)
    : FtdiReaderWorker(handle), decoder(&segmenter, sink)
{
}

VelRes FtdiDataReaderWorker::ProcessBuffer(quint8* buffer, uint length)
{
    decoder.Decode(buffer, length);
    return VelRes();
}
