/*
 * Commands and answers pass through one host mailbox: SendEmbSwCmd puts frames in, and the reader
 * takes the software's messages out on its own thread. Open sets the mailbox pointer that sending
 * relies on, so a send before Open fails at once. Ending the reader takes a stop request and a
 * wake-up together, since the reader may be blocked in the mailbox.
 */
#include "hwlink/embsw/VirtualProbeLocal.h"

#include "hwlink/core/KComIntf.h"
#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/embsw/KComReader.h"
#include "hwlink/msg/HwMsg.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/ProbeStatus.h"

#include <QThread>

VirtualProbeLocal::VirtualProbeLocal(UsbDriverIntf* driver, HwMsgSink* sink)
    : VirtualProbe(kUsbLink, sink), encoder(new KComIntf), link(static_cast<FpgaLinkUsb*>(fpgaLink))
{
    link->SetUsbDriver(driver);
}

VirtualProbeLocal::~VirtualProbeLocal()
{
    // The reader uses the mailbox inside the link, and the base destructor deletes the link after
    // this body, so the reader has to end first.
    StopKComReader();
    delete encoder;
}

VelRes VirtualProbeLocal::Open()
{
    VelRes res;
    // The reader waits in the mailbox before the software's first message.
    res.Append(StartKComReader(&link->getHostMbox()));
    res.Append(link->Open());
    return res;
}

void VirtualProbeLocal::Close()
{
    link->Close();
}

VelRes VirtualProbeLocal::StartKComReader(HostMboxDrvSw* mailbox)
{
    hostMbox = mailbox;
    // Close leaves the reader running, so a second Open keeps the existing thread and reader.
    if (!reader) {
        readerThread = new QThread;
        readerThread->setObjectName("KComThread");
        reader = new KComReader(hostMbox, sink);
        reader->moveToThread(readerThread);
        // The reader already belongs to the new thread, so the signal is queued and Run executes
        // there once that thread's event loop is up.
        connect(this, &VirtualProbeLocal::StartWorker, reader, &KComReader::Run);
        readerThread->start(QThread::InheritPriority);
        emit StartWorker();
    }
    return VelRes();
}

void VirtualProbeLocal::StopKComReader()
{
    if (!reader)
        return;
    reader->getLoop().RequestStop();
    // Every wake-up lets one blocked receive return; the reader then sees the request.
    WaitLoopLeft(
        reader->getLoop(), [this] { hostMbox->WakeHostReceiver(); }, *this, readerThread->objectName());
    reader->getLoop().ClearStop();
    JoinWorkerThread(*readerThread, *this);
    delete reader;
    reader = nullptr;
    delete readerThread;
    readerThread = nullptr;
}

bool VirtualProbeLocal::IsKComReaderRunning() const
{
    return reader && reader->getLoop().Running();
}

qint32 VirtualProbeLocal::SendEmbSwCmd(const quint8* frame, quint32 length)
{
    if (!hostMbox)
        return qint32(ProbeStatus::TransferFailed);
    HostMboxMsg msg;
    msg.setIndex(0);
    msg.setType(MboxMsg::kTypeKComCmd);
    msg.SetPayload(frame, length);
    const uint32_t status = hostMbox->HostSend(msg, kSendTimeout);
    if (status != ProbeStatus::Ok)
        emit Log(QString("The probe software took no command within %1 ms; the command is dropped.")
                     .arg(kSendTimeout.count()),
                 VelLog::Error);
    return qint32(status);
}
