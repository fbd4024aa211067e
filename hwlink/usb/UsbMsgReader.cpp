/*
 * Loops on the driver's blocking ReadMsg and passes the messages on until an abort or an unknown
 * type ends it. Each turn takes a fresh pool buffer, because a delivered one belongs to the
 * receiver. Entering and leaving the loop is marked on loop, which lets another thread wait for
 * either.
 */
#include "hwlink/usb/UsbMsgReader.h"

#include "hwlink/core/BufferPool.h"
#include "hwlink/usb/UsbDriverIntf.h"

UsbMsgReader::UsbMsgReader(UsbDriverIntf* driver) : driver(driver)
{
    setObjectName("UsbMsgReader");
}

void UsbMsgReader::Run()
{
    loop.Enter();
    BufferPool& pool = BufferPool::Instance();
    quint8* buffer = nullptr;
    bool done = false;
    while (!done) {
        buffer = pool.Get(kBufferSize);
        quint32 length = 0;
        qint32 type = 0;
        const VelRes res = driver->ReadMsg(buffer, length, type, done);
        if (res.HasError()) {
            emit Log(QString("UsbMsgReader::Run - Received error 0x%1, done is %2")
                         .arg(length, 8, 16, QChar('0'))
                         .arg(done ? 1 : 0));
            pool.Release(buffer);
            buffer = nullptr;
            // The buffer is already released and its pointer cleared, so if done was set too, the
            // release after the loop is skipped.
            continue;
        }
        emit Log(QString("UsbMsgReader::Run - Received message with length %1, done is %2")
                     .arg(length)
                     .arg(done ? 1 : 0));
        if (done)
            break;
        if (type == UsbDriverIntf::kProbeMsg) {
            // From here the receiver owns the buffer; clearing the pointer prevents a second
            // release.
            emit ReceivedMsg(buffer, length);
            buffer = nullptr;
        } else if (type == 2) {
            pool.Release(buffer);
            buffer = nullptr;
        } else {
            emit Log(QString("Received unknown USB message type 0x%1").arg(quint32(type), 8, 16, QChar('0')));
            done = true;
        }
    }
    // Reached with a buffer still held after an abort or an unknown type.
    if (buffer)
        pool.Release(buffer);
    loop.Leave();
}
