/*
 * One mutex guards the armed number and the result, so a reply is judged and stored in one step.
 * Arm clears the previous result, Complete sets the new one, and Wait collects it and disarms.
 */
#include "hwlink/unit/HwReplyWait.h"

#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"

void HwReplyWait::Arm(quint32 sequenceNr)
{
    std::lock_guard<std::mutex> lock(mutex);
    pendingSeqNr = sequenceNr;
    completed = false;
    success = false;
}

quint32 HwReplyWait::Pending() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pendingSeqNr;
}

bool HwReplyWait::Complete(quint32 sequenceNr, bool succeeded, const std::function<void()>& store)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pendingSeqNr == 0 || sequenceNr != pendingSeqNr)
        return false;
    if (store)
        store();
    // Disarms at once, so a second reply with the same number returns false and cannot overwrite
    // the stored result.
    pendingSeqNr = 0;
    completed = true;
    success = succeeded;
    woken.notify_all();
    return true;
}

bool HwReplyWait::CompleteAck(const HwMsg& msg)
{
    // Either acknowledgement: the one with a value is a class of the plain one.
    const auto* ack = dyn_cast<HwMsgCmdAck>(msg);
    return ack && Complete(msg.getSequenceNr(), ack->getSuccess());
}

HwReplyWait::Outcome HwReplyWait::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Testing the flag lets a reply that came before this call end the wait immediately.
    const bool done = woken.wait_for(lock, timeout, [this] { return completed; });
    pendingSeqNr = 0;
    completed = false;
    if (!done)
        return Outcome::TimedOut;
    return success ? Outcome::Answered : Outcome::Refused;
}
