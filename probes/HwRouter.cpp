/*
 * Offers each message or sample block to the registered engines under one lock and hands on what
 * is left of a message under another. TakeMsg works in two stages: the engine loop runs inside a
 * scope that ends before PassOn starts, so slow receivers after the engines do not hold up
 * registration. Ownership moves with the unique_ptr, and a null coming back from an engine means
 * the message was consumed.
 */
#include "probes/HwRouter.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "probes/ProbesIntf.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmNotifyIntf.h"

#include <algorithm>

HwRouter::Registration::~Registration()
{
    // Takes the write lock, so a registration must not end inside a delivery on the same thread: a
    // recursive QReadWriteLock cannot go from reading to writing and would deadlock.
    router.Unregister(receiver);
}

HwRouter::HwRouter(ProbesIntf& probes) : LoggingQObject(&probes), probes(probes) {}

std::unique_ptr<HwRouter::Registration> HwRouter::Register(Receiver& receiver)
{
    QWriteLocker locker(&lock);
    receivers.push_back(&receiver);
    return std::unique_ptr<Registration>(new Registration(*this, receiver));
}

void HwRouter::Unregister(Receiver& receiver)
{
    QWriteLocker locker(&lock);
    // Removes every entry of this receiver; had it been registered twice, the first registration
    // to end would drop both.
    receivers.erase(std::remove(receivers.begin(), receivers.end(), &receiver), receivers.end());
}

int HwRouter::ReceiverCount() const
{
    QReadLocker locker(&lock);
    return int(receivers.size());
}

void HwRouter::setResourceManagement(ResourceManagement* value)
{
    QWriteLocker locker(&passOnLock);
    resourceManagement = value;
}

void HwRouter::setNotify(RmNotifyIntf* value)
{
    QWriteLocker locker(&passOnLock);
    notify = value;
}

void HwRouter::TakeMsg(std::unique_ptr<HwMsg> msg)
{
    if (!msg)
        return;
    // Taken before the message is moved away, since PassOn needs it afterwards.
    const HwRouteKey key = HwRouteKey::Of(*msg);
    bool engines = false;
    {
        QReadLocker locker(&lock);
        engines = !receivers.empty();
        for (Receiver* receiver : receivers) {
            if (receiver->Holds(key)) {
                msg = receiver->TakeMsg(std::move(msg));
                // Only the first holder is asked: if it gives the message back, later engines are
                // skipped even if they hold the key too.
                break;
            }
        }
    }
    if (msg && !msg->getHandled())
        PassOn(std::move(msg), key, engines);
}

void HwRouter::PassOn(std::unique_ptr<HwMsg> msg, const HwRouteKey& key, bool engines)
{
    QReadLocker locker(&passOnLock);
    // Said once, however many engines there are, and only while there is one that could
    // have tested the link.
    if (key.kind == HwRouteKey::Link && engines) {
        switch (msg->getType()) {
        case HwMsgIbertState::kType:
            emit Log(VelRes::ErrorText(KsErr::ResNoContextForIbertState), VelLog::Warning, false);
            break;
        case HwMsgEyeScanStarted::kType:
            emit Log(VelRes::ErrorText(KsErr::ResNoContextForEyeScanStarted), VelLog::Error, false);
            break;
        case HwMsgEyeScanValue::kType:
            emit Log(VelRes::ErrorText(KsErr::ResNoContextForEyeScanValue), VelLog::Error, false);
            break;
        default:
            break;
        }
    }
    // A status message stays unhandled: the exchange and resource management see it next.
    if (auto* status = dyn_cast<HwMsgGenericMsg>(msg.get()); status && notify)
        DumpGenericMsg(*status);
    // The handlers get a bare pointer that is good for the call only, as the message is destroyed
    // when PassOn returns.
    if (!msg->getHandled())
        probes.HwMsgHandler(msg.get());
    if (!msg->getHandled() && resourceManagement)
        resourceManagement->HwMsgHandler(msg.get());
}

void HwRouter::TakeCmd(std::unique_ptr<HwCmd> cmd)
{
    if (!cmd)
        return;
    const HwRouteKey key = HwRouteKey::Of(*cmd);
    QReadLocker locker(&lock);
    for (Receiver* receiver : receivers) {
        if (receiver->Holds(key)) {
            receiver->TakeCmd(std::move(cmd));
            return;
        }
    }
    // Samples of a capture that no engine holds go nowhere.
}

void HwRouter::DetachProbe()
{
    // Only a read lock, so receivers must not register or unregister from within their
    // DetachProbe.
    QReadLocker locker(&lock);
    for (Receiver* receiver : receivers)
        receiver->DetachProbe();
}

VelLog::MessageType HwRouter::LogTypeOf(const HwMsgGenericMsg& msg)
{
    // Tested before the severity: a critical message with uuid 0 is still a Broadcast.
    if (msg.getUuid() == 0)
        return VelLog::Broadcast;
    switch (msg.getMsgType()) {
    case StatusSeverity::Warning:
        return VelLog::Warning;
    case StatusSeverity::Error:
        return VelLog::Error;
    case StatusSeverity::Critical:
        return VelLog::CriticalError;
    default:
        return VelLog::Info;
    }
}

// The caller must hold passOnLock and have checked notify, which is used here without a test.
void HwRouter::DumpGenericMsg(HwMsgGenericMsg& msg)
{
    // The message text is filled in last, so a "%1" inside it is not taken for a placeholder. The
    // error code is padded to 8 hex digits: 0x2A prints as 0x0000002a.
    const QString text =
        QString("\nReceived generic message:\n\ttype : %1\n\tsequenceNr : 0x%2\n\tuuid : %3\n\terrCode : "
                "0x%4\n\tmessage : %5\n")
            .arg(static_cast<qint32>(msg.getMsgType()))
            .arg(msg.getSequenceNr(), 0, 16)
            .arg(msg.getUuid())
            .arg(msg.getErrCode(), 8, 16, QChar('0'))
            .arg(msg.getMessage());
    emit Log(text, LogTypeOf(msg), false);
    notify->SendHwUnitMsg(&msg);
}
