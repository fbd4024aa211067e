#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class HwMsg;

// One awaited reply to a KCom command, matched by its sequence number. The waiting thread arms
// the wait before it sends the command and then waits with a time limit; the thread that
// delivers hardware messages offers them. Only a message with the armed sequence number
// completes the wait, so a reply meant for another waiter stays for it, and completing never
// blocks the delivering thread beyond the wait's own lock. Every outcome disarms the wait: a
// reply that arrives after the time-out finds nothing armed and is left for other receivers.
class HwReplyWait
{
public:
    enum class Outcome
    {
        Answered,
        Refused, // an acknowledgement with its success flag false
        TimedOut
    };

    // Sequence number 0 answers no command, so arming 0 disarms.
    void Arm(quint32 sequenceNr);
    quint32 Pending() const;

    // Completes the wait when sequenceNr is the armed one: store runs first, under the wait's
    // lock (to copy what the reply carries), then the waiter wakes. Returns whether it did.
    bool Complete(quint32 sequenceNr, bool success, const std::function<void()>& store = {});
    // Completes the wait with an acknowledgement (plain or with a value), whose success flag
    // decides the outcome. Other messages complete nothing.
    bool CompleteAck(const HwMsg& msg);

    Outcome Wait(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex; // guards pendingSeqNr, completed and success
    std::condition_variable woken;
    quint32 pendingSeqNr = 0;
    bool completed = false;
    bool success = false;
};
