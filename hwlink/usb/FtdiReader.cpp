/*
 * Starts and stops a worker on its own thread from the owner's side. Start moves the worker over,
 * then emits set-up and run as queued signals and waits a limited time for each, because the
 * worker answers from its own event loop. Stop undoes this in a fixed order: request, abort, join,
 * delete. A null worker means stopped, which lets both be called repeatedly.
 */
#include "hwlink/usb/FtdiReader.h"

#include "common/KsErrorCodes.h"
#include "hwlink/usb/FtdiReaderWorker.h"

#include <mutex>

FtdiReader::FtdiReader(FT_HANDLE handle, QObject* parent) : LoggingQObject(parent), handle(handle)
{
    static std::once_flag once;
    // InitWorker crosses threads with a VelRes* argument, and Qt can queue only types it knows by
    // name.
    std::call_once(once, [] { qRegisterMetaType<VelRes*>("VelRes*"); });
}

FtdiReader::~FtdiReader()
{
    Stop();
}

VelRes FtdiReader::Start(uint8_t pipe, uint32_t transferSize, const QString& name)
{
    VelRes res;
    // A second Start changes nothing and reports no error, even for another pipe or size.
    if (worker)
        return res;
    thread.setObjectName(name.isEmpty() ? QStringLiteral("FtdiReaderWorker") : name + "Worker");
    worker = CreateWorker();
    worker->moveToThread(&thread);
    thread.start(QThread::InheritPriority);

    connect(this, &FtdiReader::InitWorker, worker, &FtdiReaderWorker::Init);
    connect(this, &FtdiReader::RunWorker, worker, &FtdiReaderWorker::Run);
    connect(worker, &FtdiReaderWorker::ProbeMsgSignal, this, &FtdiReader::ProbeMsgSignal,
            Qt::DirectConnection);
    // Direct, so a line reaches whoever listens even when this reader's thread runs no
    // event loop.
    connect(worker, &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);

    startResult.Clear();
    emit InitWorker(pipe, transferSize, &startResult);
    // After a timeout startResult is left unread, since Init may still be about to write it.
    if (!worker->WaitInitialised(kStartWait))
        res.AddEntry(KsErr::UsbDevAccessFailed,
                     QString("The USB reader thread %1 did not set its pipe up within %2 ms.")
                         .arg(thread.objectName())
                         .arg(kStartWait.count()));
    else
        res.Append(startResult);
    if (!res.HasError()) {
        emit RunWorker();
        if (!worker->getLoop().WaitEntered(kStartWait))
            res.AddEntry(KsErr::UsbDevAccessFailed,
                         QString("The USB reader thread %1 did not start reading within %2 ms.")
                             .arg(thread.objectName())
                             .arg(kStartWait.count()));
    }
    if (res.HasError())
        Stop();
    return res;
}

VelRes FtdiReader::Stop()
{
    if (!worker)
        return VelRes();
    // Requested before the abort, so the loop woken by it sees the stop and does not read again.
    worker->getLoop().RequestStop();
    const uint8_t pipe = worker->getPipe();
    // The abort completes the pending read; one that failed leaves it pending, so ask again.
    WaitLoopLeft(
        worker->getLoop(), [this, pipe] { FT_AbortPipe(handle, pipe); }, *this, thread.objectName());
    JoinWorkerThread(thread, *this);
    // Deleting from this thread is allowed only because the worker's thread has ended.
    delete worker;
    worker = nullptr;
    return VelRes();
}

bool FtdiReader::IsRunning() const
{
    return worker && worker->getLoop().Running();
}

FtdiReaderWorker* FtdiMsgReader::CreateWorker()
{
    return new FtdiMsgReaderWorker(handle);
}

FtdiReaderWorker* FtdiDataReader::CreateWorker()
{
    return new FtdiDataReaderWorker(handle, sink);
}
