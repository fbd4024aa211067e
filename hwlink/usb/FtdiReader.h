#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "platform/ft600/Ft600.h"

#include <QString>
#include <QThread>
#include <QtGlobal>

#include <chrono>

class FtdiReaderWorker;
class HwSink;

// The owner's side of one FT600 pipe reader: a thread of its own with a worker that reads
// the pipe until Stop. Start and Stop run on the thread that opens and closes the driver.
class FtdiReader : public LoggingQObject
{
    Q_OBJECT
public:
    // How long Start waits for the worker's set-up and its loop.
    static constexpr std::chrono::milliseconds kStartWait{5000};

    explicit FtdiReader(FT_HANDLE handle, QObject* parent = nullptr);
    ~FtdiReader() override;

    // Names the thread "<name>Worker" ("FtdiReaderWorker" for an empty name), sets the pipe
    // up and starts the read loop. A failed set-up stops the reader again before returning.
    VelRes Start(uint8_t pipe, uint32_t transferSize, const QString& name);
    // Ends the loop (aborting the pending read) and the thread; always succeeds.
    VelRes Stop();

    bool IsRunning() const;
    QString ThreadName() const { return thread.objectName(); }

signals:
    void InitWorker(uchar pipe, uint transferSize, VelRes* result);
    void RunWorker();
    void ProbeMsgSignal(quint8* data, uint length);

protected:
    // The worker, without parent, on the reader's handle.
    virtual FtdiReaderWorker* CreateWorker() = 0;

    FT_HANDLE handle;

private:
    FtdiReaderWorker* worker = nullptr; // owned; lives on thread
    QThread thread;
    VelRes startResult; // the worker's Init appends to it; read once Init has signalled
};

// Pipe 0x82, 1024-byte messages.
class FtdiMsgReader : public FtdiReader
{
    Q_OBJECT
public:
    using FtdiReader::FtdiReader;

protected:
    FtdiReaderWorker* CreateWorker() override;
};

// Pipe 0x83, 66048-byte sample-data transfers, decoded on the reader's thread into what goes
// to the sink (not owned).
class FtdiDataReader : public FtdiReader
{
    Q_OBJECT
public:
    FtdiDataReader(FT_HANDLE handle, HwSink* sink, QObject* parent = nullptr)
        : FtdiReader(handle, parent), sink(sink)
    {
    }

protected:
    FtdiReaderWorker* CreateWorker() override;

private:
    HwSink* sink;
};
