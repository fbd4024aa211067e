/*
 * Keeps the state of one unit link for its state machine and carries out the deletion at
 * shut-down. A command step arms the reply wait, sends, and blocks in WaitForReply while the
 * message thread brings the answer; the outcome is left in success. The accessors lock the context
 * mutex for a single field, so two calls in a row are not one atomic step. Close takes the
 * resource-management mutex first and the context mutex inside it, an order other code must keep.
 */
#include "resmgmt/RmLinkContext.h"

#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/internal/RfilCreateDeleteLink.h"
#include "resmgmt/internal/RfilIdle.h"

#include <QMutexLocker>

// The uuid is copied at construction, so the key can be read without touching unitLink; a null
// link gives 0. The context starts in the idle state.
RmLinkContext::RmLinkContext(ResourceManagement* resourceManagement, RmNotifyIntf* notify,
                             RmUnitLink* unitLink, KComIntf* kcomIntf, quint32 logicalUnitUuid,
                             std::chrono::milliseconds replyTimeout)
    : resourceManagement(resourceManagement), notify(notify), unitLink(unitLink),
      unitLinkUuid(unitLink ? unitLink->getUuid() : 0), logicalUnitUuid(logicalUnitUuid),
      state(RfilIdle::Instance()), kcomIntf(kcomIntf), replyTimeout(replyTimeout)
{
}

HwReplyWait::Outcome RmLinkContext::WaitForReply()
{
    const HwReplyWait::Outcome outcome = reply.Wait(replyTimeout);
    // Only Answered counts as success. The flag is overwritten by each wait, so it has to be read
    // before the next command.
    success.store(outcome == HwReplyWait::Outcome::Answered);
    return outcome;
}

bool RmLinkContext::getLinkUp() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return linkUp;
}

void RmLinkContext::setLinkUp(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    linkUp = value;
}

bool RmLinkContext::getLinkCreated() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return linkCreated;
}

void RmLinkContext::setLinkCreated(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    linkCreated = value;
}

qint32 RmLinkContext::getRetriesLeft() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return retriesLeft;
}

void RmLinkContext::setRetriesLeft(qint32 value)
{
    std::lock_guard<std::mutex> lock(mutex);
    retriesLeft = value;
}

bool RmLinkContext::TakeRetry()
{
    // The test and the decrement share one lock, so two threads cannot both take the last retry,
    // as they could with getRetriesLeft followed by setRetriesLeft. After setRetriesLeft(3) three
    // calls return true and the fourth false.
    std::lock_guard<std::mutex> lock(mutex);
    if (retriesLeft == 0)
        return false;
    --retriesLeft;
    return true;
}

QString RmLinkContext::getIpUuid() const
{
    // Returns a copy made under the lock, so a later setIpUuid does not alter what the caller
    // holds.
    std::lock_guard<std::mutex> lock(mutex);
    return ipUuid;
}

void RmLinkContext::setIpUuid(const QString& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    ipUuid = value;
}

quint16 RmLinkContext::getEcoId() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ecoId;
}

void RmLinkContext::setEcoId(quint16 value)
{
    std::lock_guard<std::mutex> lock(mutex);
    ecoId = value;
}

RmMemConfig RmLinkContext::getMemConfig() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return memConfig;
}

void RmLinkContext::setMemConfig(const RmMemConfig& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    memConfig = value;
}

bool RmLinkContext::getDiagnosticMode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return diagnosticMode;
}

void RmLinkContext::setDiagnosticMode(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    diagnosticMode = value;
}

IpType RmLinkContext::getIpType() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ipType;
}

void RmLinkContext::setIpType(IpType value)
{
    std::lock_guard<std::mutex> lock(mutex);
    ipType = value;
}

bool RmLinkContext::Close()
{
    // Held until Close returns, the wait for the reply included, so no other command step can move
    // the link to another state in between.
    QMutexLocker rm(resourceManagement->getMutex());
    // A link that does not exist needs no command and counts as closed.
    if (!getLinkCreated())
        return true;
    // Whatever the link is doing, the deletion runs here and now: a state that would hand it
    // to the management engine's queue, or ignore it while it waits for its own step, would
    // leave the shut-down waiting for a worker that may never take it.
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(unitLinkUuid);
    cmd.setDeleteLink(true);
    // The state is changed first because the handler is called directly on that state, past the
    // normal routing; the context must already show the state whose step is running.
    ChangeState(RfilCreateDeleteLink::Instance());
    RfilCreateDeleteLink::Instance()->HandleCmd(this, &cmd);
    // A deletion that was sent clears the flag even when the probe software refused it.
    if (!getLinkCreated() && getSuccess())
        return true;
    // Reached when the flag is still set, or when it was cleared but success is false, as after a
    // refusal or a time-out: the hardware may then still have the link.
    emit resourceManagement->Log(QString("Link %1 could not be deleted at shut-down.").arg(unitLinkUuid),
                                 VelLog::Error, false);
    return false;
}
