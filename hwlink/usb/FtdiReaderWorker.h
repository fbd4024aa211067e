#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/core/WorkerLoop.h"
#include "hwlink/msg/PciDataDecoder.h"
#include "platform/ft600/Ft600.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Reads one FT600 pipe on the reader's thread, one overlapped read at a time into one buffer
// allocated per run, until the reader stops it. Each transfer of exactly the transfer size
// goes to ProcessBuffer before the next read starts; any other count is dropped.
class FtdiReaderWorker : public LoggingQObject
{
    Q_OBJECT
public:
    // After a failed read the same read is asked for again after this pause, or at once
    // when the reader stops.
    static constexpr std::chrono::milliseconds kRetryPause{100};

    explicit FtdiReaderWorker(FT_HANDLE handle);

    uint8_t getPipe() const { return pipe; }
    WorkerLoop& getLoop() { return loop; }
    // Init has stored its result.
    bool WaitInitialised(std::chrono::milliseconds timeout);

signals:
    void ProbeMsgSignal(quint8* data, uint length);

public slots:
    // Sets the pipe up; errors are appended to result, which the starter reads once
    // WaitInitialised has returned true.
    virtual void Init(uchar pipe, uint transferSize, VelRes* result);
    virtual void Run();

protected:
    virtual VelRes ProcessBuffer(quint8* buffer, uint length) = 0;

private:
    FT_HANDLE handle;
    // Written by Init on the worker's thread before initialised is set, read after.
    uint8_t pipe = 0;
    quint32 transferSize = 0;
    WorkerLoop loop;
    std::mutex initMutex; // guards initialised
    std::condition_variable initChanged;
    bool initialised = false;
};

// Pipe 0x82: hands each message to the driver's hand-off, which copies it.
class FtdiMsgReaderWorker : public FtdiReaderWorker
{
    Q_OBJECT
public:
    using FtdiReaderWorker::FtdiReaderWorker;

protected:
    VelRes ProcessBuffer(quint8* buffer, uint length) override;
};

// Pipe 0x83: decodes each transfer into sample-data commands and corrupted-packet messages,
// which go to the sink on the reader's thread.
class FtdiDataReaderWorker : public FtdiReaderWorker
{
    Q_OBJECT
public:
    // The sink is not owned.
    FtdiDataReaderWorker(FT_HANDLE handle, HwSink* sink);

protected:
    VelRes ProcessBuffer(quint8* buffer, uint length) override;

private:
    PacketSegmenter segmenter;
    PciDataDecoder decoder; // built on segmenter
};
