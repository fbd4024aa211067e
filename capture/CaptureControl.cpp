/*
 * Routes commands and hardware messages to the capture they concern, and creates and removes the
 * contexts that hold the captures' states. A command finds its context by capture or link UUID, a
 * message by sequence number, capture or link; the context's current state then does the work. A
 * context must be in the map before its state sends anything, because replies are looked up there.
 * Lookups hand out shared pointers, so a context outlives its removal while a handler still uses
 * it. The handled flag of a command or message tells whether somebody took it.
 */
#include "capture/CaptureControl.h"

#include "capture/Cc2KcCaptureConfig.h"
#include "capture/CcCmds.h"
#include "capture/CcContext.h"
#include "capture/CcResources.h"
#include "capture/CcStates.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgDataAndTrigger.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"
#include "kcom/KComCommands.h"

namespace {
// States are compared by name, not by address, so two states with the same name would count as one
// here.
bool InState(const CcContext& context, const CcState& state)
{
    return context.getState()->getName() == state.getName();
}

// The commands of a client that a capture's state must take or refuse. The commands that the
// states post themselves (an encoding's start and end, the delete on the hardware) and the
// sample data (offered to every engine in turn) are not among them.
bool IsClientCaptureCmd(const KsCmd& cmd)
{
    // A command that is not the class its id names is none: it is dropped, not refused.
    switch (cmd.getType()) {
    case CcCmdCaptureStartStop::kType:
        return isa<CcCmdCaptureStartStop>(cmd);
    case CcCmdDownloadStartStop::kType:
        return isa<CcCmdDownloadStartStop>(cmd);
    case CcCmdCaptureInfoReq::kType:
        return isa<CcCmdCaptureInfoReq>(cmd);
    case CcCmdDeleteCaptureReq::kType:
        return isa<CcCmdDeleteCaptureReq>(cmd);
    case CcCmdEncodingStartStop::kType: {
        const auto* encoding = dyn_cast<CcCmdEncodingStartStop>(cmd);
        // Without the stop flag the command is one that the states post, so it is left unhandled
        // without a refusal when no state takes it.
        return encoding && encoding->getStop();
    }
    default:
        return false;
    }
}

// What the refusal of a client's capture command says: its name and code.
void RefusalOf(const KsCmd& cmd, const CcContext* context, QString& name, quint32& code)
{
    // A command whose class does not fit its type leaves name and code as the caller set them.
    // Callers therefore test the class first, through IsClientCaptureCmd or their own cast.
    switch (cmd.getType()) {
    case CcCmdCaptureStartStop::kType: {
        const auto* start = dyn_cast<CcCmdCaptureStartStop>(cmd);
        if (!start)
            break;
        const CcCmdCaptureStartStop& request = *start;
        // Start and forced start are tested before stop, so a request with both start and stop set
        // is worded and coded as a start.
        if (request.getStart() || request.getForcedStart()) {
            name = request.getStart() ? "Capture start" : "Capture forced start";
            // A start refused because the capture runs gets its own code; a start in another
            // state, or without a context, gets the general one.
            code = context && InState(*context, CcRunning::Instance()) ? KsErr::CaptureAlreadyRunning
                                                                       : KsErr::CaptureStartFailed;
        } else {
            name = request.getStop() ? "Capture stop" : "Capture start/stop without start or stop";
            code = KsErr::CaptureNotRunning;
        }
        return;
    }
    case CcCmdDownloadStartStop::kType: {
        const auto* download = dyn_cast<CcCmdDownloadStartStop>(cmd);
        if (!download)
            break;
        const CcCmdDownloadStartStop& request = *download;
        name = request.getStart()  ? "Samples download start"
               : request.getStop() ? "Samples download stop"
                                   : "Samples download without start or stop";
        code = KsErr::CaptureDownloadFailed;
        return;
    }
    case CcCmdEncodingStartStop::kType:
        name = "Encoding stop";
        code = KsErr::CaptureEncodingStopFailed;
        return;
    case CcCmdCaptureInfoReq::kType:
        name = "Capture state request";
        code = KsErr::CaptureStateReadFailed;
        return;
    // Of the types that IsClientCaptureCmd accepts, the delete request is the one left for this
    // branch.
    default:
        name = "Capture delete";
        code = KsErr::CaptureDeleteFailed;
        return;
    }
}
} // namespace

CaptureControl::CaptureControl(quint32 sessionUuid, CcResources* resources, RmNotifyIntf* irq,
                               KComIntf* kcomIntf, QObject* parent)
    : LoggingQObject(parent), sessionUuid(sessionUuid), resources(resources), irq(irq), kcomIntf(kcomIntf)
{
}

CaptureControl::~CaptureControl()
{
    // Declared outside the locked block, so that the contexts are released at the end of the
    // destructor: after the mutex is free and their owner is cleared, but while the members of
    // this object still exist.
    QList<ContextPtr> left;
    {
        QMutexLocker lock(&mutex);
        left = contexts.values();
        contexts.clear();
    }
    // An encoding that ends meanwhile posts its finished command nowhere; the contexts'
    // destruction aborts such runs and waits for them.
    for (const ContextPtr& context : left) {
        // A context may have been given to another engine by AddContexts; its new owner must stay
        // set.
        if (context->getOwner() == this)
            context->setOwner(nullptr);
    }
}

quint32 CaptureControl::ReplyTimeoutMs() const
{
    const quint32 set = replyTimeoutMs.load();
    // Zero stands for no timeout set, and the configured default is then read at each call. A
    // value of 500 is returned as it is.
    return set != 0 ? set : KsDbgCfg::PciTimeoutInMs();
}

void CaptureControl::DetachProbe()
{
    // The pointer is cleared before the contexts are listed, so that a context created from here
    // on starts without the old probe. The listed ones are then detached directly, and the queued
    // command lets their states react later through HandleCmd.
    kcomIntf.store(nullptr);
    QList<ContextPtr> all;
    {
        QMutexLocker lock(&mutex);
        all = contexts.values();
    }
    for (const ContextPtr& context : all)
        context->DetachProbe();
    PostCmd(std::make_unique<CcCmdProbeDetached>());
}

// Dispatches by type and then checks the class with a cast; a command whose class does not match
// falls through unhandled. The states are called without the mutex held, because they may come
// back to this object, for example to remove their context.
void CaptureControl::HandleCmd(KsCmd* cmd)
{
    if (!cmd || cmd->isHandled())
        return;
    if (cmd->getType() == CcCmdProbeDetached::kType) {
        QList<ContextPtr> all;
        {
            QMutexLocker lock(&mutex);
            all = contexts.values();
        }
        // Every context's state sees it once; the ones that need no probe leave it.
        for (const ContextPtr& context : all) {
            // The state before may have marked the command handled, and the next one would then
            // take it as done. With two contexts the flag is cleared twice, and it is set for good
            // after the loop, even if there was no context.
            cmd->setHandled(false);
            context->getState()->HandleCmd(*context, cmd, true);
        }
        cmd->setHandled(true);
        return;
    }
    // The commands that name their capture, for a context that exists.
    auto toContext = [this, cmd](quint32 captureUuid) {
        ContextPtr context = FindContext(captureUuid);
        if (context)
            context->getState()->HandleCmd(*context, cmd, true);
        // Refusal comes only after the state has had its chance. Sample data that no state took
        // stays unhandled here, so another engine can still be offered it; a client's stop or
        // download request ends with an error instead. Without a context the null pointer selects
        // the refusal text for CcIdle.
        if (!cmd->isHandled() && IsClientCaptureCmd(*cmd))
            Refuse(cmd, captureUuid, context.get());
    };
    switch (cmd->getType()) {
    case CcCmdCaptureFeatures::kType:
        if (const auto* features = dyn_cast<CcCmdCaptureFeatures>(cmd))
            HandleQuery(cmd, features->getLinkUuid(), features->getCaptureUuid());
        break;
    case CcCmdCaptureRanges::kType:
        if (const auto* ranges = dyn_cast<CcCmdCaptureRanges>(cmd))
            HandleQuery(cmd, ranges->getLinkUuid(), ranges->getCaptureUuid());
        break;
    case CcCmdSetCaptureConfig::kType:
        HandleSetCaptureConfig(cmd);
        break;
    case CcCmdGetCaptureConfig::kType:
        HandleGetCaptureConfig(cmd);
        break;
    case CcCmdCaptureStartStop::kType:
        HandleStartStop(cmd);
        break;
    case HwCmd::kTypeSampleData:
        if (const auto* c = dyn_cast<HwCmdSampleData>(cmd))
            toContext(c->getCaptureUnitUuid());
        break;
    case CcCmdDownloadStartStop::kType:
        if (const auto* c = dyn_cast<CcCmdDownloadStartStop>(cmd))
            toContext(c->getCaptureUuid());
        break;
    case CcCmdEncodingStartStop::kType:
        if (const auto* c = dyn_cast<CcCmdEncodingStartStop>(cmd))
            toContext(c->getCaptureUuid());
        break;
    case CcCmdCaptureInfoReq::kType:
        if (const auto* c = dyn_cast<CcCmdCaptureInfoReq>(cmd))
            toContext(c->getCaptureUuid());
        break;
    case CcCmdDeleteCaptureReq::kType:
        if (const auto* c = dyn_cast<CcCmdDeleteCaptureReq>(cmd))
            toContext(c->getCaptureUuid());
        break;
    case CcCmdDeleteCapture::kType:
        if (const auto* c = dyn_cast<CcCmdDeleteCapture>(cmd))
            toContext(c->getCaptureUuid());
        break;
    case KsCmdConfigIbert::kType:
        // The three IBERT commands share one path and differ in the error code used when a capture
        // already occupies the link.
        if (const auto* c = dyn_cast<KsCmdConfigIbert>(cmd))
            HandleIbert(cmd, c->getLinkUuid(), KsErr::ResContextExistsOnIbertCfg);
        break;
    case KsCmdControlIbert::kType:
        if (const auto* c = dyn_cast<KsCmdControlIbert>(cmd))
            HandleIbert(cmd, c->getLinkUuid(), KsErr::ResContextExistsOnIbertControl);
        break;
    case KsCmdIbertState::kType:
        if (const auto* c = dyn_cast<KsCmdIbertState>(cmd))
            HandleIbert(cmd, c->getLinkUuid(), KsErr::ResContextExistsOnIbertStatus);
        break;
    case KsCmdEyeScanControl::kType:
        HandleEyeScanControl(cmd);
        break;
    case KsCmdEyeScanValue::kType:
        HandleEyeScanValue(cmd);
        break;
    default:
        break;
    }
}

void CaptureControl::HandleQuery(KsCmd* cmd, quint32 linkUuid, quint32 captureUuid)
{
    ContextPtr context = FindContext(captureUuid);
    // An existing context answers the query in whatever state it is. Otherwise a temporary one is
    // put in the map, since the reply to the query could not be matched to it from outside the
    // map.
    if (!context) {
        context = NewContext(linkUuid, captureUuid);
        context->setState(&CcCaptureRanges::Instance());
        Insert(context);
    }
    context->getState()->HandleCmd(*context, cmd, true);
    // A context made for the query leaves with it; a capture's own stays in its state.
    if (InState(*context, CcCaptureRanges::Instance()))
        RemoveContext(captureUuid);
}

// The order matters: check the new configuration, delete the old capture, then insert the new
// context under the same UUID. Deleting after the insert would remove the new context, because
// removal goes by UUID alone.
void CaptureControl::HandleSetCaptureConfig(KsCmd* cmd)
{
    auto* config = dyn_cast<CcCmdSetCaptureConfig>(cmd);
    if (!config)
        return;
    const quint32 captureUuid = config->getCaptureUuid();
    // A configuration that cannot be sent is refused before anything reaches the hardware, so
    // that it cannot cost an existing capture its context.
    VelRes check = Cc2KcCaptureConfig::Check(*config);
    if (check.HasError()) {
        LogFailure(check);
        cmd->AddResult(check);
        cmd->setHandled(true);
        return;
    }
    // The shared pointer keeps the old context alive through the call, which takes it out of the
    // map while still being handed a reference to it.
    if (ContextPtr old = FindContext(captureUuid)) {
        emit Log(QString("Deleting already exisitng context form caputre UUID %1.").arg(captureUuid),
                 VelLog::Warning, false);
        DeleteCaptureOnHardware(*old, captureUuid);
    }
    ContextPtr context = NewContext(config->getLinkUuid(), captureUuid);
    // The IP type comes from the logical unit, not from the link or capture UUID, and is set
    // before the state sees the configuration. Without resources it is the default.
    context->setIpType(resources ? resources->GetLinkIpType(config->getLogicalUnitUuid()) : IpType::Default);
    Insert(context);
    context->getState()->HandleCmd(*context, cmd, true);
}

void CaptureControl::HandleGetCaptureConfig(KsCmd* cmd)
{
    auto* get = dyn_cast<CcCmdGetCaptureConfig>(cmd);
    if (!get)
        return;
    ContextPtr context = FindContext(get->getCaptureUuid());
    // Written before the early return, so that a caller asking about an unknown capture reads
    // false. The command itself then stays unhandled and gets no error.
    if (get->getFoundOut())
        *get->getFoundOut() = context != nullptr;
    if (!context)
        return;
    if (get->getConfigOut() && context->getCaptureConfig()) {
        QMutexLocker lock(&mutex);
        *get->getConfigOut() = *context->getCaptureConfig();
    }
    context->getState()->HandleCmd(*context, cmd, true);
}

void CaptureControl::HandleStartStop(KsCmd* cmd)
{
    auto* request = dyn_cast<CcCmdCaptureStartStop>(cmd);
    if (!request)
        return;
    const QList<quint32> uuids = request->getCaptureUnitUuids();
    if (uuids.isEmpty())
        return;
    // A forced start follows the same path as a start: both need a configured capture, while a
    // stop needs a running one.
    const bool start = request->getStart() || request->getForcedStart();
    const CcState& taker = start ? static_cast<const CcState&>(CcConfigured::Instance())
                                 : static_cast<const CcState&>(CcRunning::Instance());
    // All or none: a capture that cannot take the request refuses it for all of them, before
    // anything is sent.
    QList<ContextPtr> listed;
    for (quint32 uuid : uuids) {
        ContextPtr context = FindContext(uuid);
        // The loop goes on after a refusal, so every unfit capture adds its own error. For a start
        // of 1, 2 and 3 with 2 already running, 2 is refused as already running, the command
        // becomes handled, and 1 and 3 are not started. A request with neither start nor stop is
        // refused for all. A null context may enter the list, but the handled flag then ends the
        // method before the list is used.
        if (!context || !InState(*context, taker) || (!start && !request->getStop()))
            Refuse(cmd, uuid, context.get());
        listed.append(context);
    }
    if (cmd->isHandled())
        return;
    // The last capture sends the one command that carries them all; every other capture then
    // moves on that command's outcome.
    const ContextPtr& last = listed.last();
    last->getState()->HandleCmd(*last, cmd, true);
    // The outcome is read under the context's lock and handed to the others the same way. For
    // captures 1, 2 and 3, capture 3 sends, and 1 and 2 then get its success value before their
    // states run with the last argument false.
    const bool outcome = last->WithLock([&] { return last->getSuccess(); });
    for (int i = 0; i < listed.size() - 1; ++i) {
        const ContextPtr& context = listed.at(i);
        cmd->setHandled(false);
        context->WithLock([&] { context->setSuccess(outcome); });
        context->getState()->HandleCmd(*context, cmd, false);
    }
    cmd->setHandled(true);
}

// May run several times for one command; the errors add up in its result. The context is null when
// the capture has none, and the text then names CcIdle.
void CaptureControl::Refuse(KsCmd* cmd, quint32 captureUuid, const CcContext* context)
{
    QString name;
    quint32 code = 0;
    RefusalOf(*cmd, context, name, code);
    VelRes res;
    if (context && context->LostWithProbe())
        res.AddEntry(code, QString("%1 for capture unit UUID %2 is not possible in state %3: the probe was "
                                   "detached, and what it held of the capture went with it.")
                               .arg(name)
                               .arg(captureUuid)
                               .arg(context->getState()->getName()));
    else if (context)
        res.AddEntry(code, QString("%1 for capture unit UUID %2 is not possible in state %3.")
                               .arg(name)
                               .arg(captureUuid)
                               .arg(context->getState()->getName()));
    else
        res.AddEntry(code, QString("%1 for capture unit UUID %2 is not possible in state CcIdle: the capture "
                                   "unit has no capture configuration.")
                               .arg(name)
                               .arg(captureUuid));
    // Logged before it is added to the command, so that the issuer receives entries already marked
    // as reported.
    LogFailure(res);
    cmd->AddResult(res);
    cmd->setHandled(true);
}

// Creates and inserts a context for a transceiver test. The map is keyed by capture UUID, so the
// test borrows the first capture unit of its link. On null the error is already logged and added
// to the command, and the caller just returns. Callers must have found no context on the link
// before.
CaptureControl::ContextPtr CaptureControl::TestContext(KsCmd* cmd, quint32 linkUuid, CcState& state)
{
    quint32 captureUuid = 0;
    if (!resources || !resources->GetFirstCaptureUnitUuid(linkUuid, captureUuid)) {
        LogContextError(cmd, KsErr::ResCaptureUnitUuidNotFoundForLink, VelLog::Error);
        return nullptr;
    }
    ContextPtr context = NewContext(linkUuid, captureUuid);
    context->setState(&state);
    Insert(context);
    return context;
}

// A link without a context gets one for the duration of this command, a link with an eye scan
// lends its context, and a link with anything else is refused with existsCode.
void CaptureControl::HandleIbert(KsCmd* cmd, quint32 linkUuid, quint32 existsCode)
{
    ContextPtr context = FindContextByLink(linkUuid);
    // A running eye scan serves the IBERT commands of its link; a capture keeps its link.
    if (context && !InState(*context, CcEyeScan::Instance())) {
        LogContextError(cmd, existsCode, VelLog::Error);
        return;
    }
    if (!context && !(context = TestContext(cmd, linkUuid, CcIbert::Instance())))
        return;
    // Emptied before the request goes out, so that states gathered for an earlier request do not
    // mix with the new answer.
    if (cmd->getType() == KsCmdIbertState::kType)
        context->WithLock([&] { context->getIbertStates().clear(); });
    context->getState()->HandleCmd(*context, cmd, true);
    // Must go now: the test above accepts only an eye scan's context, so one left in CcIbert would
    // refuse the next IBERT command on this link. An eye scan's context stays.
    if (InState(*context, CcIbert::Instance()))
        RemoveContext(context->getCaptureUuid());
}

void CaptureControl::HandleEyeScanControl(KsCmd* cmd)
{
    auto* control = dyn_cast<KsCmdEyeScanControl>(cmd);
    if (!control)
        return;
    ContextPtr context = FindContextByLink(control->getLinkUuid());
    // The new context stays after a start, unlike the one for an IBERT command, because later
    // values and the stop look it up by link. A context found in another state is not refused
    // here; its state decides.
    if (!context && !(context = TestContext(cmd, control->getLinkUuid(), CcEyeScan::Instance())))
        return;
    context->getState()->HandleCmd(*context, cmd, true);
    if (!InState(*context, CcEyeScan::Instance()) || !control->getStop())
        return;
    // Stopped, and every value stream has ended: the scan's context goes.
    const bool streaming = context->WithLock([&] {
        if (EyeScanValueRouter* router = context->getEyeScanValueRouter()) {
            router->RemoveClosed();
            if (router->IsEmpty())
                context->DeleteEyeScanValueRouter();
        }
        return context->getEyeScanValueRouter() != nullptr;
    });
    if (!streaming)
        RemoveContext(context->getCaptureUuid());
}

void CaptureControl::HandleEyeScanValue(KsCmd* cmd)
{
    auto* value = dyn_cast<KsCmdEyeScanValue>(cmd);
    if (!value)
        return;
    ContextPtr context = FindContextByLink(value->getLinkUuid());
    // Values may be asked for before the scan is started. The context made here is kept, and
    // HandleEyeScanControl then finds it by its link.
    if (!context && !(context = TestContext(cmd, value->getLinkUuid(), CcEyeScan::Instance())))
        return;
    context->getState()->HandleCmd(*context, cmd, true);
}

// Tells whether this engine would find a context for the key, with the lookups that HwMsgHandler
// uses. A packet key names no context, so it is accepted without a lookup.
bool CaptureControl::Holds(const HwRouteKey& key) const
{
    switch (key.kind) {
    case HwRouteKey::Sequence:
        return FindContextBySequenceNr(key.value) != nullptr;
    case HwRouteKey::Capture:
        return FindContext(key.value) != nullptr;
    case HwRouteKey::Link:
        return FindContextByLink(key.value) != nullptr;
    case HwRouteKey::Packet:
        return true;
    default:
        return false;
    }
}

// Finds the context first and calls its state after the map's mutex is released. A message without
// a context is left unhandled, apart from the corrupted-packet reports, which end here.
void CaptureControl::HwMsgHandler(HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    ContextPtr context;
    switch (msg->getType()) {
    case HwMsgCmdAckValue::kType:
    case HwMsgCmdAck::kType:
    case HwMsgDataAndTrigger::kType:
        context = FindContextBySequenceNr(msg->getSequenceNr());
        break;
    case HwMsgCaptureState::kType:
        // An answer is matched by its request only; an unasked report (0) by its capture.
        context = msg->getSequenceNr() != 0 ? FindContextBySequenceNr(msg->getSequenceNr())
                                            : FindContext(msg->getUuid());
        break;
    case HwMsgIbertState::kType:
        if (const auto* report = dyn_cast<HwMsgIbertState>(msg))
            context = FindContextByLink(quint32(report->getIbertState().getUuid()));
        // Also reached when the cast fails, so a report of the wrong class is logged as one
        // without a context.
        if (!context)
            LogContextError(nullptr, KsErr::ResNoContextForIbertState, VelLog::Warning);
        break;
    case HwMsgEyeScanStarted::kType:
        if (const auto* report = dyn_cast<HwMsgEyeScanStarted>(msg))
            context = FindContextByLink(quint32(report->getEyeScanStarted().getUuid()));
        if (!context)
            LogContextError(nullptr, KsErr::ResNoContextForEyeScanStarted, VelLog::Error);
        break;
    case HwMsgEyeScanValue::kType:
        if (const auto* report = dyn_cast<HwMsgEyeScanValue>(msg))
            context = FindContextByLink(quint32(report->getEyeScanValue().getUuid()));
        if (!context)
            LogContextError(nullptr, KsErr::ResNoContextForEyeScanValue, VelLog::Error);
        break;
    case HwMsgGenericMsg::kType:
        // Only the transceiver tests' commands take the probe's refusal as their failure.
        context = FindContextBySequenceNr(msg->getSequenceNr());
        if (context && !InState(*context, CcIbert::Instance()) && !InState(*context, CcEyeScan::Instance()))
            context.reset();
        break;
    case HwMsgPciCorrupted::kType:
    case HwMsgUsbCorrupted::kType:
        msg->setHandled(true);
        break;
    default:
        break;
    }
    if (context)
        context->getState()->HandleMsg(*context, msg);
}

// Only creates the context; the caller sets its state and inserts it. The interface is read at
// this moment and is null after DetachProbe.
CaptureControl::ContextPtr CaptureControl::NewContext(quint32 linkUuid, quint32 captureUuid)
{
    auto context = std::make_shared<CcContext>(this, irq, kcomIntf.load());
    context->setLinkUuid(linkUuid);
    context->setCaptureUuid(captureUuid);
    return context;
}

void CaptureControl::Insert(const ContextPtr& context)
{
    QMutexLocker lock(&mutex);
    // An entry with the same capture UUID is replaced without any delete on the hardware, so a
    // caller that replaces a capture deletes the old one first.
    contexts.insert(context->getCaptureUuid(), context);
}

CaptureControl::ContextPtr CaptureControl::FindContext(quint32 captureUuid) const
{
    QMutexLocker lock(&mutex);
    // Gives a null pointer for an unknown UUID. The returned copy of the pointer keeps the context
    // alive after the lock is gone.
    return contexts.value(captureUuid);
}

CaptureControl::ContextPtr CaptureControl::FindFirst(const std::function<bool(const CcContext&)>& match) const
{
    QMutexLocker lock(&mutex);
    for (const ContextPtr& context : contexts) {
        // The predicate runs with the mutex held, so it should only read the context and not call
        // back into this class.
        if (match(*context))
            return context;
    }
    return nullptr;
}

CaptureControl::ContextPtr CaptureControl::FindContextByLink(quint32 linkUuid) const
{
    return FindFirst([linkUuid](const CcContext& c) { return c.getLinkUuid() == linkUuid; });
}

CaptureControl::ContextPtr CaptureControl::FindContextBySequenceNr(quint32 sequenceNr) const
{
    // Zero means no request. Without this test, a message numbered 0 would match a context whose
    // pending number is 0.
    if (sequenceNr == 0)
        return nullptr;
    return FindFirst([sequenceNr](const CcContext& c) { return c.getPendingSequenceNr() == sequenceNr; });
}

void CaptureControl::RemoveContext(quint32 captureUuid)
{
    // Destroying a context can wait for an encoding to end, and that wait must not block the other
    // users of the map. An unknown UUID gives a null pointer and changes nothing.
    ContextPtr removed;
    {
        QMutexLocker lock(&mutex);
        removed = contexts.take(captureUuid);
    }
    // Destroyed outside the lock (unless a running state still holds it).
}

int CaptureControl::ContextCount() const
{
    QMutexLocker lock(&mutex);
    return contexts.size();
}

// The context leaves the map whether or not the hardware delete works; a failure is logged but not
// returned. The caller must hold its own pointer to the context, since the map's may be the last
// other one.
void CaptureControl::DeleteCaptureOnHardware(CcContext& context, quint32 captureUuid)
{
    // A probe plugged in since holds nothing of the capture: there is nothing to delete on it.
    if (context.LostWithProbe()) {
        RemoveContext(captureUuid);
        return;
    }
    auto kcom = std::make_unique<KComCmd_DeleteCapture>();
    // The message field is signed. The cast keeps the 32 bits, so 4294967295 travels as -1.
    kcom->Payload().setUuid(static_cast<int32_t>(captureUuid));
    VelRes res;
    if (!context.SendAndWait(std::move(kcom), res))
        res.AddError(KsErr::KComCaptureDeleteSendFailed);
    LogFailure(res);
    RemoveContext(captureUuid);
}

void CaptureControl::PostCmd(std::unique_ptr<KsCmd> cmd)
{
    // The sink is read once, so the test and the call use the same pointer. Without a sink the
    // command is destroyed here.
    if (KsCmdSink* sink = cmdSink.load())
        sink->QueueCmd(std::move(cmd));
}

QList<CaptureControl::ContextPtr> CaptureControl::TakeContexts()
{
    QList<ContextPtr> taken = contexts.values();
    contexts.clear();
    return taken;
}

void CaptureControl::AddContexts(const QList<ContextPtr>& added)
{
    QMutexLocker lock(&mutex);
    for (const ContextPtr& context : added) {
        // Owner and probe are set before the insert, and all under one lock, so a lookup never
        // returns a context still tied to its former engine.
        context->setOwner(this);
        // This engine serves the session's unit now: after a detach and an attach, that is
        // the probe plugged in since.
        context->BindProbe(kcomIntf.load());
        contexts.insert(context->getCaptureUuid(), context);
    }
}

void CaptureControl::LogFailure(VelRes& res)
{
    // A result without an error writes nothing, so callers can pass every result here without
    // testing it first.
    if (!res.HasError())
        return;
    QString text;
    VelLog::MessageType type = VelLog::Info;
    // Fills both the text and the message type, which starts as Info in case the call leaves it
    // alone.
    res.ToString(text, true, &type);
    if (!text.isEmpty())
        emit Log(text, type, false);
}

void CaptureControl::LogContextError(KsCmd* cmd, quint32 code, VelLog::MessageType type)
{
    emit Log(VelRes::ErrorText(code), type, false);
    // Hardware messages have no issuer and pass null, so for them the log line is all. For a
    // command the error is added but the handled flag is left alone.
    if (!cmd)
        return;
    // The issuer learns of it too: a test that cannot run is no success. Marked reported, as
    // it is logged already.
    VelRes res;
    res.AddEntry(code, VelRes::ErrorText(code));
    res.ToString(true);
    cmd->AddResult(res);
}
