#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "kcom/IpType.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class HwMsg;
class ResourceManagement;
class RmLinkContext;
class RmNotifyIntf;

// One context per unit link that a logical unit is bound to, and the routing of the
// resource-management commands and hardware messages to the context they concern.
//
// Locks: the contexts map has a mutex of its own (contextsMutex). It is changed only with the
// resource-management mutex held as well (LoadResources and the logical units' additions and
// removals), so the command routing, which holds the resource-management mutex, may read it
// alone; the message path, which never takes the resource-management mutex (a link state
// waits for its reply holding it), takes contextsMutex just to pick its context. A context is
// shared, so one picked by the message path or by the shut-down outlives its removal.
class RmFsmIpLink : public LoggingQObject
{
    Q_OBJECT
public:
    RmFsmIpLink(ResourceManagement* resourceManagement, RmNotifyIntf* notify, QObject* parent = nullptr);
    ~RmFsmIpLink() override;

    // Takes the resource-management mutex around the step, except for the logical-unit
    // command (0x3008), which runs where logical units are added and removed, with the mutex
    // held already.
    bool HandleCmd(KsCmd* cmd);
    bool Handle(HwMsg* msg);

    // With the resource-management mutex held.
    VelRes CreateLinkContext(quint32 logicalUnitUuid);
    void DeleteLinkContext(quint32 logicalUnitUuid);
    // Takes the resource-management mutex.
    void ResetLinkContexts();
    // The default IP for a logical unit without a context. No lock.
    IpType GetLinkIpType(quint32 logicalUnitUuid) const;
    // Deletes every created link, in ascending uuid order, on the calling thread. Takes the
    // resource-management mutex per link.
    void CloseAllLinks();

    // The reply time-out of the contexts made from now on (the PCIe time-out of the debug
    // settings by default).
    void setReplyTimeout(std::chrono::milliseconds value) { replyTimeout = value; }
    std::shared_ptr<RmLinkContext> GetContext(quint32 unitLinkUuid) const;
    int getContextCount() const;

    // Takes the retries that wait for their time and match; they are queued no more, and the
    // caller owns them (ending one releases the caller that waits for it). Any thread.
    std::vector<std::unique_ptr<VelCmd>> WithdrawRetries(const std::function<bool(const VelCmd&)>& match);

private:
    using ContextPtr = std::shared_ptr<RmLinkContext>;

    ContextPtr ContextOfLogicalUnit(quint32 logicalUnitUuid) const;
    ContextPtr ContextOfSequenceNr(quint32 sequenceNr) const;
    void Reallocate(KsCmd* cmd);
    // Queues the command on resource management's queue after the delay, timed on this
    // object's thread (the main thread's event loop); a retry still waiting when this object
    // goes fails then.
    void QueueRetry(std::unique_ptr<KsCmd> cmd, quint32 delayMs);

    ResourceManagement* resourceManagement; // not owned
    RmNotifyIntf* notify;                   // not owned
    std::chrono::milliseconds replyTimeout;
    mutable std::mutex contextsMutex; // guards contexts (see above)
    std::map<quint32, ContextPtr> contexts;
    std::mutex retriesMutex; // guards retries and nextRetry
    // Until queued, by a number of their own: a withdrawn retry's timer finds nothing.
    std::map<quint64, std::unique_ptr<KsCmd>> retries;
    quint64 nextRetry = 0;
};
