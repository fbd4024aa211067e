#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/msg/HwRouteKey.h"
#include "hwlink/unit/HwReplyWait.h"

#include <chrono>
#include <mutex>

class HwCmdMmrAccess;
class HwMsg;
class KComIntf;

// The server's handle on the probe or board unit of one hardware-unit engine: runs register
// accesses for the engine's queue worker, one at a time. A read blocks the worker until the
// reply with its sequence number arrives or the read time-out passes.
class HwUnit : public LoggingQObject
{
    Q_OBJECT
public:
    // Long enough for a probe software busy with another command, short enough that a dead
    // probe holds an engine's queue for seconds only.
    static constexpr std::chrono::milliseconds kReadTimeout{10000};

    // The encoder is not owned; it may be null for a unit without a reachable probe.
    explicit HwUnit(KComIntf* encoder, QObject* parent = nullptr);

    KComIntf* getEncoder() const
    {
        std::lock_guard<std::mutex> lock(encoderMutex);
        return encoder;
    }
    // The probe has gone and its encoder is destroyed after this returns (waiting for a send
    // in progress): accesses fail from now on, and a read waiting for its reply ends at once.
    void DetachEncoder();
    quint32 getPendingSeqNr() const { return wait.Pending(); }
    void setReadTimeout(std::chrono::milliseconds timeout) { readTimeout = timeout; }

    // On the engine's queue worker. Results go into the command, which is always handled.
    void MmrAccess(HwCmdMmrAccess* cmd);
    // Any thread: whether the messages of the key are this unit's (the sequence number of the
    // read that waits).
    bool Holds(const HwRouteKey& key) const;
    // On the thread that delivers the message: takes the reply of the waiting read. A status
    // message of warning, error or critical severity with the read's sequence number (the
    // probe software's word that it refused or failed the access, sent instead of a reply)
    // ends the read as failed with that status; it stays unhandled, so it still reaches the
    // log and the clients.
    void HwMsgHandler(HwMsg* msg);

private:
    void AddTimeoutError(HwCmdMmrAccess* cmd) const;

    KComIntf* encoder; // under encoderMutex, held for a send (never for the wait)
    mutable std::mutex encoderMutex;
    std::chrono::milliseconds readTimeout = kReadTimeout;
    HwReplyWait wait;
    quint32 replyData = 0;   // written under the wait's lock, read after the wait
    quint32 failureCode = 0; // the same, for a read that failed
    QString failureText;     // the same
};
