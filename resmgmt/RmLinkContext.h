#pragma once

#include "hwlink/unit/HwReplyWait.h"
#include "kcom/IpType.h"
#include "resmgmt/RmMemConfig.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>

class KComIntf;
class ResourceManagement;
class RfilState;
class RmNotifyIntf;
class RmUnitLink;

// What one unit link's state machine knows of its link: the state it is in, the outcome of
// the KCom command it waits for, whether the link exists on the hardware and is up, and what
// the last project file asked for. Owned by RmFsmIpLink (shared with the message path and
// the shut-down wait while they use it).
//
// Threads: the command steps run on the management engine's worker (or the closing thread)
// with the resource-management mutex held; the message steps on the thread that delivers
// hardware messages, without it. The reply wait has its own lock (HwReplyWait); the state
// pointer and the outcome are atomic; the context mutex guards the other fields that a message
// step reads or writes. unitLink and kcomIntf are read and changed only under the
// resource-management mutex.
class RmLinkContext
{
public:
    RmLinkContext(ResourceManagement* resourceManagement, RmNotifyIntf* notify, RmUnitLink* unitLink,
                  KComIntf* kcomIntf, quint32 logicalUnitUuid, std::chrono::milliseconds replyTimeout);
    RmLinkContext(const RmLinkContext&) = delete;
    RmLinkContext& operator=(const RmLinkContext&) = delete;

    ResourceManagement* getResourceManagement() const { return resourceManagement; }
    RmNotifyIntf* getNotify() const { return notify; }
    RmUnitLink* getUnitLink() const { return unitLink; }
    // The key of the context.
    quint32 getUnitLinkUuid() const { return unitLinkUuid; }
    // The logical unit bound to the link when the context was made (the first one in the
    // list): the notices about the link name it.
    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }

    RfilState* getState() const { return state.load(); }
    // Logs nothing.
    void ChangeState(RfilState* next) { state.store(next); }

    KComIntf* getKComIntf() const { return kcomIntf; }
    void setKComIntf(KComIntf* value) { kcomIntf = value; }

    // The sequence-number wait of the command in flight. Arm it before the command is sent.
    HwReplyWait& Reply() { return reply; }
    quint32 getPendingSequenceNr() const { return reply.Pending(); }
    void SetPendingSequenceNr(quint32 sequenceNr) { reply.Arm(sequenceNr); }
    // Waits up to the reply time-out; success becomes whether the command was acknowledged
    // with success (a refusal and a time-out are false).
    HwReplyWait::Outcome WaitForReply();
    bool getSuccess() const { return success.load(); }
    void setSuccess(bool value) { success.store(value); }
    std::chrono::milliseconds getReplyTimeout() const { return replyTimeout; }

    bool getLinkUp() const;
    void setLinkUp(bool value);
    bool getLinkCreated() const;
    void setLinkCreated(bool value);
    qint32 getNrOfTrials() const { return nrOfTrials; }
    qint32 getRetriesLeft() const;
    void setRetriesLeft(qint32 value);
    // Takes one retry; false when none was left.
    bool TakeRetry();
    QString getIpUuid() const;
    void setIpUuid(const QString& value);
    quint16 getEcoId() const;
    void setEcoId(quint16 value);
    RmMemConfig getMemConfig() const;
    void setMemConfig(const RmMemConfig& value);
    bool getDiagnosticMode() const;
    void setDiagnosticMode(bool value);
    IpType getIpType() const;
    void setIpType(IpType value);

    // A link event of the probe software (its status code) may come while the creation still
    // waits for its last acknowledgement, before the state that waits for it: the creation
    // keeps it and passes it on. BeginCreation opens the slot; KeepEarlyLinkEvent fills an open
    // empty slot (false otherwise); TakeEarlyLinkEvent gives the kept code, or 0, and closes it.
    void BeginCreation() { earlyLinkEvent.store(kCreationOpen); }
    bool KeepEarlyLinkEvent(quint32 code)
    {
        quint32 open = kCreationOpen;
        return earlyLinkEvent.compare_exchange_strong(open, code);
    }
    quint32 TakeEarlyLinkEvent()
    {
        const quint32 kept = earlyLinkEvent.exchange(0);
        return kept == kCreationOpen ? 0 : kept;
    }
    // Takes the kept code back when it is still the one given.
    bool TakeBackEarlyLinkEvent(quint32 code) { return earlyLinkEvent.compare_exchange_strong(code, 0); }

    // At shut-down: deletes the link when it exists, on the calling thread and in whatever
    // state the link is, so the wait is one reply time-out at most. Takes the
    // resource-management mutex. False, with a log line, when the link may still exist.
    bool Close();

private:
    ResourceManagement* resourceManagement; // not owned
    RmNotifyIntf* notify;                   // not owned
    RmUnitLink* unitLink;                   // not owned
    quint32 unitLinkUuid;
    quint32 logicalUnitUuid;
    std::atomic<RfilState*> state;
    KComIntf* kcomIntf; // not owned
    HwReplyWait reply;
    std::atomic<bool> success{false};
    static constexpr quint32 kCreationOpen = 1; // no probe status code is 1
    std::atomic<quint32> earlyLinkEvent{0};     // 0 closed, kCreationOpen, or the code kept
    const std::chrono::milliseconds replyTimeout;
    const qint32 nrOfTrials = 3;

    mutable std::mutex mutex; // guards the fields below
    qint32 retriesLeft = 0;
    bool linkUp = false;
    bool linkCreated = false;
    QString ipUuid;
    quint16 ecoId = 0;
    RmMemConfig memConfig;
    bool diagnosticMode = false;
    IpType ipType = IpType::Default;
};
