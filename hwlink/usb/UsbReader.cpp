/*
 * Manages the life of the message worker and its thread. Start creates both, launches Run through
 * the StartWorker signal and waits until the loop is entered; Stop goes the other way, ending the
 * blocked read first, then joining the thread and deleting both. The driver has to outlive a
 * running worker, which reads through it.
 */
#include "hwlink/usb/UsbReader.h"

#include "common/KsErrorCodes.h"
#include "hwlink/usb/UsbDriverIntf.h"
#include "hwlink/usb/UsbMsgReader.h"

#include <QThread>

UsbReader::UsbReader(QObject* parent) : LoggingQObject(parent) {}

UsbReader::~UsbReader()
{
    Stop();
}

void UsbReader::AttachDriver(UsbDriverIntf* usbDriver)
{
    driver = usbDriver;
    Start();
}

VelRes UsbReader::Start()
{
    VelRes res;
    if (worker || !driver)
        return res;
    thread = new QThread;
    thread->setObjectName("UsbMsgThread");
    worker = new UsbMsgReader(driver);
    worker->moveToThread(thread);
    // The worker lives on the new thread, so the signal is queued there and Run does not block the
    // caller.
    connect(this, &UsbReader::StartWorker, worker, &UsbMsgReader::Run);
    // Direct: the lines and messages come from "UsbMsgThread", and this reader's own thread
    // may run no event loop.
    connect(worker, &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
    connect(worker, &UsbMsgReader::ReceivedMsg, this, &UsbReader::ReceivedMsg, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
    emit StartWorker();
    // On a time-out only an error is added; worker and thread stay until Stop.
    if (!worker->getLoop().WaitEntered(kStartWait))
        res.AddEntry(KsErr::UsbDevAccessFailed,
                     QString("The USB message reader did not start within %1 ms.").arg(kStartWait.count()));
    return res;
}

void UsbReader::Stop()
{
    if (!worker)
        return;
    // While the worker waits in ReadMsg its thread cannot end.
    WaitLoopLeft(
        worker->getLoop(),
        [this] {
            // The abort is sent only while the loop runs, as AbortRead may wait for a reader to
            // take it.
            if (worker->getLoop().Running())
                driver->AbortRead();
        },
        *this, thread->objectName());
    JoinWorkerThread(*thread, *this);
    // Deleting the worker from this thread is allowed because its own thread has ended.
    delete worker;
    worker = nullptr;
    delete thread;
    thread = nullptr;
}

bool UsbReader::IsRunning() const
{
    return worker && worker->getLoop().Running();
}
