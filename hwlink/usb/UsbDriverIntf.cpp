/*
 * Moves what the data reader decodes over to the thread the driver lives on: each hand-off call
 * queues a lambda that owns the message or command, and the lambda looks up the driver's sink only
 * when it runs.
 */
#include "hwlink/usb/UsbDriverIntf.h"

#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"

#include <QMetaObject>

UsbDriverIntf::UsbDriverIntf(QObject* parent) : LoggingQObject(parent) {}

void UsbDriverIntf::HandOff::TakeMsg(std::unique_ptr<HwMsg> msg)
{
    // What is still queued when the driver goes is dropped with the queued call.
    QMetaObject::invokeMethod(
        &driver,
        [this, msg = std::move(msg)]() mutable {
            // With no sink set, the message is destroyed together with the lambda.
            if (HwSink* to = driver.sink.load())
                to->TakeMsg(std::move(msg));
        },
        Qt::QueuedConnection);
}

void UsbDriverIntf::HandOff::TakeCmd(std::unique_ptr<HwCmd> cmd)
{
    QMetaObject::invokeMethod(
        &driver,
        [this, cmd = std::move(cmd)]() mutable {
            if (HwSink* to = driver.sink.load())
                to->TakeCmd(std::move(cmd));
        },
        Qt::QueuedConnection);
}
