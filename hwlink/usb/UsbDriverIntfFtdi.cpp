/*
 * Opens an FT600 device, runs one reader for probe messages and one for sample data, and writes
 * packets to it. Messages pass one at a time from ProbeMsgSlot, on the message reader's thread, to
 * the thread waiting in ReadMsg, through a single slot guarded by handoffMutex and signalled by
 * handoffChanged. Sample data takes the base class's queued hand-off to this object's own thread.
 * The handle has a mutex of its own, so a waiting ReadMsg does not hold up a Write.
 */
#include "hwlink/usb/UsbDriverIntfFtdi.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/usb/FtdiReader.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {
// A waiting side looks again at least this often; every change wakes it at once.
constexpr std::chrono::milliseconds kHandoffSlice{1000};
} // namespace

UsbDriverIntfFtdi::UsbDriverIntfFtdi()
{
    thread.setObjectName("UsbDriverThread");
    // Queued calls to this object now run on its own thread. Qt refuses this move for an object
    // that has a parent, so the constructor takes none.
    moveToThread(&thread);
    thread.start(QThread::InheritPriority);
}

UsbDriverIntfFtdi::~UsbDriverIntfFtdi()
{
    // Close comes first because DeliverQueued needs the thread's event loop still running. The
    // thread must have ended before its QThread member is destroyed.
    Close();
    thread.quit();
    thread.wait();
}

bool UsbDriverIntfFtdi::IsOpen() const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    return handle != nullptr;
}

bool UsbDriverIntfFtdi::IsReading()
{
    std::lock_guard<std::mutex> lock(handoffMutex);
    return consumerWaiting;
}

VelRes UsbDriverIntfFtdi::Open()
{
    VelRes res;
    FT_HANDLE opened = nullptr;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        // Already open: success, and the readers stay as they are.
        if (handle)
            return res;
        if (FT_Create(&kFt600InterfaceGuid, FT_OPEN_BY_GUID, &opened) != FT_OK)
            res.AddError(KsErr::UsbDevOpenFailed);
        else if (FT_SetSuspendTimeout(opened, 0) != FT_OK) {
            // The handle is not stored yet, so no later Close would reach it.
            FT_Close(opened);
            res.AddError(KsErr::UsbDevSuspendTimeoutSetFailed);
        } else
            handle = opened;
    }
    if (res.HasError()) {
        // Where the vendor's library is missing no probe ever opens: say so.
        if (!Ft600BackendAvailable())
            emit Log(QString("USB: %1").arg(QString::fromStdString(Ft600BackendText())), VelLog::Warning);
        return res;
    }
    {
        // Clears what an earlier Close or abort left behind, before a reader can offer a message.
        std::lock_guard<std::mutex> lock(handoffMutex);
        closing = false;
        consumerGone = false;
        abortRequested = false;
    }

    msgReader = std::make_unique<FtdiMsgReader>(opened);
    // Direct, so that the wait inside ProbeMsgSlot holds up the message reader, which then starts
    // no further read, and not the driver's own thread.
    connect(msgReader.get(), &FtdiReader::ProbeMsgSignal, this, &UsbDriverIntfFtdi::ProbeMsgSlot,
            Qt::DirectConnection);
    connect(msgReader.get(), &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
    // A reader that fails to start adds its error, but the device stays open and the other reader
    // is still started. Open can therefore report an error while the driver is open and still has
    // to be closed.
    res.Append(msgReader->Start(kMsgPipe, kMsgTransfer, "FtdiMsgReader"));

    // What it decodes is queued to this driver's own thread.
    dataReader = std::make_unique<FtdiDataReader>(opened, DataHandOff());
    connect(dataReader.get(), &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
    res.Append(dataReader->Start(kDataPipe, kDataTransfer, "FtdiDataReader"));
    return res;
}

VelRes UsbDriverIntfFtdi::Close()
{
    VelRes res;
    {
        // Frees a message reader blocked in ProbeMsgSlot and a consumer blocked in ReadMsg.
        // Without it, stopping the message reader would wait for a thread that cannot go on.
        std::lock_guard<std::mutex> lock(handoffMutex);
        closing = true;
        handoffChanged.notify_all();
    }
    if (dataReader) {
        res.Append(dataReader->Stop());
        dataReader.reset();
        DeliverQueued();
    }
    if (msgReader) {
        res.Append(msgReader->Stop());
        msgReader.reset();
    }
    {
        // The handle is closed only after both readers, which read through it, have stopped.
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (handle) {
            FT_Close(handle);
            handle = nullptr;
        }
    }
    DropMessage();
    return res;
}

void UsbDriverIntfFtdi::DeliverQueued()
{
    if (!thread.isRunning())
        return;
    // A blocking queued call from the thread to itself would deadlock, so there the posted events
    // are run directly.
    if (QThread::currentThread() == &thread)
        QCoreApplication::sendPostedEvents(this);
    else
        // Posted after everything the stopped reader queued, so it runs last.
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
}

void UsbDriverIntfFtdi::DropMessage()
{
    std::lock_guard<std::mutex> lock(handoffMutex);
    if (message) {
        BufferPool::Instance().Release(message);
        message = nullptr;
    }
}

VelRes UsbDriverIntfFtdi::Write(const quint8* buffer, quint32 length)
{
    VelRes res;
    // Held through the whole transfer, so that Close cannot close the handle under a running
    // write.
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (!handle) {
        res.AddError(KsErr::UsbDevNotOpen);
        return res;
    }
    uint32_t written = 0;
    if (FT_WritePipe(handle, kOutPipe, buffer, length, &written, nullptr) != FT_OK) {
        res.AddError(KsErr::UsbDevWriteFailed);
    } else if (written != length) {
        res.AddEntry(KsErr::UsbDevWriteLengthFailed,
                     QString("Failed to write the requested length to the USB device.\nRequested size : %1, "
                             "actually written : %2.")
                         .arg(length)
                         .arg(written));
    }
    return res;
}

VelRes UsbDriverIntfFtdi::ReadMsg(quint8* destination, quint32& length, qint32& type, bool& aborted)
{
    length = 0;
    type = 0;
    std::unique_lock<std::mutex> lock(handoffMutex);
    consumerGone = false;
    consumerWaiting = true;
    // Wakes an offer in ProbeMsgSlot, which places its message only while a consumer waits.
    handoffChanged.notify_all();
    while (!message && !abortRequested && !closing)
        handoffChanged.wait_for(lock, kHandoffSlice);
    consumerWaiting = false;
    // Closing with nothing offered ends here too, so the consumer sees it as an abort.
    if (abortRequested || !message) {
        // An offer that raced with the abort goes back to the pool: nobody will take it.
        if (message) {
            BufferPool::Instance().Release(message);
            message = nullptr;
        }
        // Clearing the request is what AbortRead waits for; consumerGone makes later offers drop
        // their message instead of waiting.
        abortRequested = false;
        consumerGone = true;
        length = kAbortedLength;
        type = 0;
        aborted = true;
    } else {
        length = messageLength;
        std::memcpy(destination, message, std::min(messageLength, kMsgSize));
        type = messageType;
        aborted = false;
        BufferPool::Instance().Release(message);
        message = nullptr;
    }
    handoffChanged.notify_all();
    return VelRes();
}

void UsbDriverIntfFtdi::AbortRead()
{
    std::unique_lock<std::mutex> lock(handoffMutex);
    if (consumerGone)
        return;
    abortRequested = true;
    handoffChanged.notify_all();
    const bool taken = handoffChanged.wait_for(lock, kAbortWait, [this] { return !abortRequested; });
    // Released before logging, so that whatever is connected to Log does not run with the hand-off
    // locked.
    lock.unlock();
    if (!taken)
        emit Log(QString("USB: no reader took the abort within %1 ms; the next read returns at once.")
                     .arg(kAbortWait.count()),
                 VelLog::Warning);
}

void UsbDriverIntfFtdi::ProbeMsgSlot(quint8* data, uint length)
{
    const quint32 size = std::min<quint32>(length, kMsgSize);
    // The message is copied before the lock is taken; one longer than 1024 bytes is cut to that
    // size.
    quint8* buffer = BufferPool::Instance().Get(size);
    std::memcpy(buffer, data, size);
    std::unique_lock<std::mutex> lock(handoffMutex);
    // consumerWaiting stays true until the consumer has woken up, so the empty slot is checked as
    // well: otherwise a second offer could overwrite a message not yet copied out.
    while (!(consumerWaiting && !message) && !consumerGone && !closing)
        handoffChanged.wait_for(lock, kHandoffSlice);
    if (consumerGone || closing) {
        lock.unlock();
        BufferPool::Instance().Release(buffer);
        return;
    }
    message = buffer;
    messageLength = size;
    messageType = kProbeMsg;
    handoffChanged.notify_all();
}
