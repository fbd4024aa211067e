/*
 * Keeps one context per unit link and routes each command or hardware message to the current state
 * of the context concerned. Commands find it through the link's uuid or through a logical unit's
 * link, acknowledgements and IP information through the sequence number the context waits for. A
 * memory reallocation that meets a busy link waits in retries until a timer queues it again.
 * contextsMutex guards the map of contexts and retriesMutex the waiting commands; where the
 * resource-management mutex is needed too, it is taken before contextsMutex.
 */
#include "resmgmt/RmFsmIpLink.h"

#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIpInfo.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdLogicalUnit.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/internal/RfilIdle.h"
#include "resmgmt/internal/RfilState.h"
#include "resmgmt/internal/RfilWaitLinkUp.h"

#include <QMutexLocker>
#include <QTimer>

// The timeout is read once here and given to each context made later, so a change of the setting
// afterwards does not reach this object.
RmFsmIpLink::RmFsmIpLink(ResourceManagement* resourceManagement, RmNotifyIntf* notify, QObject* parent)
    : LoggingQObject(parent), resourceManagement(resourceManagement), notify(notify),
      replyTimeout(std::chrono::milliseconds(KsDbgCfg::PciTimeoutInMs()))
{
}

RmFsmIpLink::~RmFsmIpLink()
{
    // A retry still waiting for its time fails now: ending it releases its caller.
    std::map<quint64, std::unique_ptr<KsCmd>> waiting;
    {
        std::lock_guard<std::mutex> lock(retriesMutex);
        // Emptied in one step under the lock, so that the commands are ended below without holding
        // it.
        waiting.swap(retries);
    }
    for (auto& entry : waiting) {
        KsCmd* cmd = entry.second.get();
        const auto* retry = dyn_cast<RmCmdReallocateLinkMemory>(cmd);
        if (retry && cmd->getResult())
            cmd->getResult()->AddEntry(
                KsErr::ResLogicalUnitMemoryReallocateFailed,
                QString("Failed to reallocate memory for logical unit %1.").arg(retry->getUnitLinkUuid()));
        VelCmd::End(std::move(entry.second));
    }
    std::lock_guard<std::mutex> lock(contextsMutex);
    contexts.clear();
}

void RmFsmIpLink::QueueRetry(std::unique_ptr<KsCmd> cmd, quint32 delayMs)
{
    quint64 key = 0;
    {
        std::lock_guard<std::mutex> lock(retriesMutex);
        // The timer gets this key and not the command: the map stays the owner, so that
        // WithdrawRetries or the destructor can still take the command before its time.
        key = ++nextRetry;
        retries[key] = std::move(cmd);
    }
    // The delay runs on this object's thread, not on the management engine's worker, which
    // goes on with other commands meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, key, delayMs] {
            QTimer::singleShot(int(delayMs), this, [this, key] {
                std::unique_ptr<KsCmd> due;
                {
                    std::lock_guard<std::mutex> lock(retriesMutex);
                    auto it = retries.find(key);
                    // Withdrawn while the timer ran: whoever took the command now has to end it.
                    if (it == retries.end())
                        return;
                    due = std::move(it->second);
                    retries.erase(it);
                }
                // Queued after retriesMutex is released, so the two locks never nest. The command
                // then passes through HandleCmd again like a new one.
                resourceManagement->QueueCmd(std::move(due));
            });
        },
        Qt::QueuedConnection);
}

// Hands over the waiting commands that match selects; the caller owns them from then on, and their
// timers find nothing. match runs under retriesMutex, which is not recursive, so it must not call
// QueueRetry or WithdrawRetries.
std::vector<std::unique_ptr<VelCmd>>
RmFsmIpLink::WithdrawRetries(const std::function<bool(const VelCmd&)>& match)
{
    std::vector<std::unique_ptr<VelCmd>> taken;
    std::lock_guard<std::mutex> lock(retriesMutex);
    for (auto it = retries.begin(); it != retries.end();) {
        if (match(*it->second)) {
            taken.push_back(std::move(it->second));
            it = retries.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Returns a shared owner, so the context stays alive for the caller even when it is replaced or
// removed from the map meanwhile. Null when the link has none.
std::shared_ptr<RmLinkContext> RmFsmIpLink::GetContext(quint32 unitLinkUuid) const
{
    std::lock_guard<std::mutex> lock(contextsMutex);
    auto it = contexts.find(unitLinkUuid);
    return it == contexts.end() ? nullptr : it->second;
}

int RmFsmIpLink::getContextCount() const
{
    std::lock_guard<std::mutex> lock(contextsMutex);
    return int(contexts.size());
}

// Contexts are keyed by link, not by logical unit, so units bound to the same link get the same
// context.
RmFsmIpLink::ContextPtr RmFsmIpLink::ContextOfLogicalUnit(quint32 logicalUnitUuid) const
{
    const RmUnitLink* link = resourceManagement->GetUnitLinkOfLogicUnit(logicalUnitUuid);
    return link ? GetContext(link->getUuid()) : nullptr;
}

RmFsmIpLink::ContextPtr RmFsmIpLink::ContextOfSequenceNr(quint32 sequenceNr) const
{
    // Zero never matches; otherwise a message without a number could pick a context whose pending
    // number is 0.
    if (sequenceNr == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(contextsMutex);
    for (const auto& entry : contexts) {
        if (entry.second->getPendingSequenceNr() == sequenceNr)
            return entry.second;
    }
    return nullptr;
}

// Makes a fresh context for the unit's link, in place of any earlier one, whose state is not
// carried over. Fails when the unit has no link.
VelRes RmFsmIpLink::CreateLinkContext(quint32 logicalUnitUuid)
{
    VelRes res;
    RmUnitLink* link = resourceManagement->GetUnitLinkOfLogicUnit(logicalUnitUuid);
    if (!link) {
        res.AddError(KsErr::ResUnitLinkNotFoundForLogicalUnit);
        return res;
    }
    // The first logical unit bound to the link names it in the notices, also when a later one
    // replaces the context.
    const RmLogicUnit* first = resourceManagement->GetLogicUnitOfLink(link->getUuid());
    auto context = std::make_shared<RmLinkContext>(
        resourceManagement, notify, link, resourceManagement->GetKComIntfOfLogicUnit(logicalUnitUuid),
        first ? first->getUuid() : logicalUnitUuid, replyTimeout);
    std::lock_guard<std::mutex> lock(contextsMutex);
    contexts[link->getUuid()] = context;
    return res;
}

void RmFsmIpLink::DeleteLinkContext(quint32 logicalUnitUuid)
{
    const RmUnitLink* link = resourceManagement->GetUnitLinkOfLogicUnit(logicalUnitUuid);
    if (!link)
        return;
    // Declared before the lock and so destroyed after it: the context's destructor, if this is the
    // last owner, runs with contextsMutex released.
    ContextPtr removed;
    std::lock_guard<std::mutex> lock(contextsMutex);
    auto it = contexts.find(link->getUuid());
    if (it != contexts.end()) {
        // Freed outside the lock once its last user lets go.
        removed = it->second;
        contexts.erase(it);
    }
}

void RmFsmIpLink::ResetLinkContexts()
{
    // Same order as in HandleCmd, which holds this mutex while it looks up contexts; the reverse
    // order could deadlock the two.
    QMutexLocker rm(resourceManagement->getMutex());
    std::lock_guard<std::mutex> lock(contextsMutex);
    // The contexts stay in the map and only lose their interface.
    for (const auto& entry : contexts)
        entry.second->setKComIntf(nullptr);
}

// Default also stands for a unit without a link or context, so the answer does not tell the two
// cases apart.
IpType RmFsmIpLink::GetLinkIpType(quint32 logicalUnitUuid) const
{
    const ContextPtr context = ContextOfLogicalUnit(logicalUnitUuid);
    return context ? context->getIpType() : IpType::Default;
}

void RmFsmIpLink::CloseAllLinks()
{
    // The shared pointers are copied first, so that Close runs without contextsMutex and no
    // context is freed under it.
    std::vector<ContextPtr> all;
    {
        std::lock_guard<std::mutex> lock(contextsMutex);
        for (const auto& entry : contexts)
            all.push_back(entry.second);
    }
    for (const ContextPtr& context : all)
        context->Close();
}

bool RmFsmIpLink::HandleCmd(KsCmd* cmd)
{
    if (!cmd)
        return false;
    // Changes the set of contexts itself, so no state sees it. Add wins over remove, and with
    // neither flag the command still counts as handled.
    if (const auto* c = dyn_cast<RmCmdLogicalUnit>(cmd)) {
        VelRes res;
        if (c->getAdd())
            res.Append(CreateLinkContext(c->getUuid()));
        else if (c->getRemove())
            DeleteLinkContext(c->getUuid());
        if (cmd->getResult())
            cmd->getResult()->AppendErrors(res);
        cmd->setHandled(true);
        return true;
    }

    // Held until the return, thus also while the state handles the command.
    QMutexLocker rm(resourceManagement->getMutex());
    ContextPtr context;
    switch (cmd->getType()) {
    case RmCmdProjectFileChanged::kType: {
        const auto* c = dyn_cast<RmCmdProjectFileChanged>(cmd);
        context = c ? ContextOfLogicalUnit(c->getLogicalUnitUuid()) : nullptr;
        if (context) {
            // Stored before the state runs below, so that it already finds the identity of the new
            // project file.
            context->setIpUuid(c->getIpId());
            context->setEcoId(c->getEcoId());
        }
        break;
    }
    case RmCmdAllocateUnitMemory::kType:
        if (const auto* c = dyn_cast<RmCmdAllocateUnitMemory>(cmd))
            context = GetContext(c->getUnitLinkUuid());
        break;
    // Needs its own path: whether it runs, waits or fails depends on the link's state, and its
    // unitLinkUuid is looked up as a logical unit's uuid.
    case RmCmdReallocateLinkMemory::kType:
        Reallocate(cmd);
        return cmd->getHandled();
    case RmCmdCreateDeleteLink::kType:
        if (const auto* c = dyn_cast<RmCmdCreateDeleteLink>(cmd))
            context = GetContext(c->getUnitLinkUuid());
        break;
    case RmCmdCheckIp::kType:
        if (const auto* c = dyn_cast<RmCmdCheckIp>(cmd))
            context = ContextOfLogicalUnit(c->getLogicalUnitUuid());
        break;
    case RmCmdCloseProjectFile::kType:
        if (const auto* c = dyn_cast<RmCmdCloseProjectFile>(cmd))
            context = ContextOfLogicalUnit(c->getLogicalUnitUuid());
        break;
    default:
        return false;
    }
    // Without a context the command stays unhandled and the caller gets false.
    if (context)
        context->getState()->HandleCmd(context.get(), cmd);
    return cmd->getHandled();
}

// Runs the reallocation now, puts it off or fails it. With the default of 30 retries 10 ms apart,
// the first busy attempt queues a copy with 29 left, and the copy with 0 left fails: 31 attempts
// over at least about 300 ms.
void RmFsmIpLink::Reallocate(KsCmd* cmd)
{
    auto* c = dyn_cast<RmCmdReallocateLinkMemory>(cmd);
    if (!c)
        return; // not the class its id names: left unhandled, as an unknown command
    VelRes res;
    const RmUnitLink* link = resourceManagement->GetUnitLinkOfLogicUnit(c->getUnitLinkUuid());
    const ContextPtr context = link ? GetContext(link->getUuid()) : nullptr;
    if (!link || !context) {
        res.AddEntry(KsErr::ResUnitLinkNotFoundForLogicalUnit,
                     QString("Unit link not found for logical unit %1.").arg(c->getUnitLinkUuid()));
    } else {
        RfilState* state = context->getState();
        // Each state is a single shared instance, so comparing pointers tells which one it is. In
        // these two the state takes the command over, result included; any other counts as busy.
        if (state == RfilIdle::Instance() || state == RfilWaitLinkUp::Instance()) {
            state->HandleCmd(context.get(), cmd);
            return;
        }
        if (c->getRetry() && c->getRetries() != 0) {
            // Only the copy releases the waiting caller: the received command, left unhandled,
            // is discarded by its queue without it.
            auto copy = std::make_unique<RmCmdReallocateLinkMemory>(*c);
            // Must follow the copy, which takes over the completion lock; dropped earlier, there
            // would be none left for the copy to release.
            c->DropWait();
            copy->setRetries(c->getRetries() - 1);
            QueueRetry(std::move(copy), c->getRetryDelay());
            return;
        }
        res.AddEntry(KsErr::ResLogicalUnitMemoryReallocateFailed,
                     QString("Failed to reallocate memory for logical unit %1.").arg(c->getUnitLinkUuid()));
    }
    if (cmd->getResult())
        cmd->getResult()->AppendErrors(res);
    // Reached only on failure: the command is finished, with the error in its result if it has
    // one.
    cmd->setHandled(true);
}

bool RmFsmIpLink::Handle(HwMsg* msg)
{
    // A message already handled is reported as such without reaching a state again; null gives
    // false.
    if (!msg || msg->getHandled())
        return msg && msg->getHandled();
    ContextPtr context;
    switch (msg->getType()) {
    case HwMsgGenericMsg::kType:
        // Names its link by uuid; 0 stands for no link, and the message stays unhandled.
        if (msg->getUuid() != 0)
            context = GetContext(msg->getUuid());
        break;
    case HwMsgCmdAck::kType:
    case HwMsgIpInfo::kType:
        // Replies are matched by the sequence number a context waits for, so one that nobody
        // awaits any more finds no context and is left unhandled.
        context = ContextOfSequenceNr(msg->getSequenceNr());
        break;
    default:
        emit Log(QString("RmFsmIpLink::Handle : message type 0x%1 not handled.")
                     .arg(quint32(msg->getType()), 8, 16, QChar('0')),
                 VelLog::Error, false);
        return false;
    }
    if (context)
        context->getState()->HandleMsg(context.get(), msg);
    return msg->getHandled();
}
