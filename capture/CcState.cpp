/*
 * Turns client commands into KCom requests and hardware messages into stored answers, with the
 * context as the meeting point. A command handler sends through SendAndWait and blocks; meanwhile
 * HandleMsg, on the message path, matches the reply, writes it into the context under its mutex
 * and ends the wait; the command handler then copies the result out under the same mutex. Eye-scan
 * values take another route: a router in the context hands them to registered receivers, with no
 * command waiting. Command failures are gathered in a VelRes, which Conclude logs and adds to the
 * command.
 */
#include "capture/CcState.h"

#include "capture/CaptureControl.h"
#include "capture/CcCmds.h"
#include "capture/CcContext.h"
#include "capture/CcResources.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgDataAndTrigger.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "kcom/KComCommands.h"
#include "kcom/StatusSeverity.h"
#include "resmgmt/RmNotifyIntf.h"

#include <QMap>

#include <chrono>

namespace {

// The caller holds the context's mutex. Only what the message reports is overwritten; progress,
// memory counters, abort flags and the output folder keep their values.
void UpdateCaptureInfo(CaptureInfo& info, const HwMsgCaptureState& msg)
{
    // A hardware state without a matching code leaves the last known state in place, while the
    // counters below are still updated.
    if (const std::optional<CaptureStateCode> code = CaptureStateCodeOf(msg.getCaptureState()))
        info.setCaptureState(*code);
    info.setCaptureNr(quint64(msg.getCaptureNr()));
    info.setSampleNr(quint64(msg.getSampleNr()));
    info.setOverflow(msg.getOverflow());
}

CcRange Range(const KComRange& range)
{
    return CcRange{range.first, range.second};
}

// Eye-scan values are fixed point with 48 fraction bits.
constexpr double kEyeScanScale = 281474976710656.0;

} // namespace

// Commands already handled are skipped, so a command passed along several handlers is answered
// once. The handlers set the handled flag themselves, which lets one of them add data and still
// leave the command open for the next.
void CcState::HandleCmd(CcContext& context, KsCmd* cmd, bool)
{
    if (!cmd || cmd->isHandled())
        return;
    if (isa<CcCmdProbeDetached>(cmd)) {
        // The values of a scan would come from the probe: the streams waiting for them end.
        context.WithLock([&] {
            if (EyeScanValueRouter* router = context.getEyeScanValueRouter())
                router->FinishAll();
        });
        return;
    }
    // A command that is not the class its id names is nobody's here, as an unknown one.
    VelRes res;
    // dyn_cast yields null for another class, so the first match takes the command. A type not
    // listed returns before Conclude and stays untouched and unhandled.
    if (auto* c = dyn_cast<CcCmdCaptureFeatures>(cmd))
        res.Append(HandleCaptureFeatures(context, c));
    else if (auto* c = dyn_cast<CcCmdCaptureRanges>(cmd))
        res.Append(HandleCaptureRanges(context, c));
    else if (auto* c = dyn_cast<CcCmdCaptureInfoReq>(cmd))
        res.Append(HandleCaptureInfoReq(context, c));
    else if (auto* c = dyn_cast<KsCmdConfigIbert>(cmd))
        res.Append(HandleConfigIbert(context, c));
    else if (auto* c = dyn_cast<KsCmdControlIbert>(cmd))
        res.Append(HandleControlIbert(context, c));
    else if (auto* c = dyn_cast<KsCmdIbertState>(cmd))
        res.Append(HandleIbertStateReq(context, c));
    else if (auto* c = dyn_cast<KsCmdEyeScanControl>(cmd))
        res.Append(HandleEyeScanControl(context, c));
    else if (auto* c = dyn_cast<KsCmdEyeScanValue>(cmd))
        res.Append(HandleEyeScanValueCmd(context, c));
    else
        return;
    Conclude(context, cmd, res);
}

// Each handler marks the message handled only when it belongs to this context, by awaited sequence
// number, capture or link; HandleEyeScanValue is the exception and marks whatever scan values it
// gets. Unknown types fall through unhandled.
void CcState::HandleMsg(CcContext& context, HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    switch (msg->getType()) {
    case HwMsgCmdAckValue::kType:
        HandleCmdAckValue(context, msg);
        break;
    case HwMsgCmdAck::kType:
        HandleCmdAck(context, msg);
        break;
    case HwMsgDataAndTrigger::kType:
        HandleDataAndTrigger(context, msg);
        break;
    case HwMsgCaptureState::kType: {
        VelRes res = HandleCaptureState(context, msg);
        LogResult(context, res);
        break;
    }
    case HwMsgIbertState::kType:
        HandleIbertState(context, msg);
        break;
    case HwMsgEyeScanStarted::kType:
        HandleEyeScanStarted(context, msg);
        break;
    case HwMsgEyeScanValue::kType:
        HandleEyeScanValue(context, msg);
        break;
    case HwMsgGenericMsg::kType:
        HandleStatus(context, msg);
        break;
    default:
        break;
    }
}

// The groups are appended, so entries already in the caller's list stay. The link comes from the
// command, not from the context, and without resources or an output record nothing is added.
VelRes CcState::HandleCaptureFeatures(CcContext& context, CcCmdCaptureFeatures* cmd)
{
    if (context.getCaptureUuid() != cmd->getCaptureUuid())
        return VelRes();
    CcResources* resources = Resources(context);
    if (resources && cmd->getFeaturesOut())
        cmd->getFeaturesOut()->channelGroups.append(resources->ChannelGroupsOfLink(cmd->getLinkUuid()));
    // Left unhandled: the command goes on down the chain.
    return VelRes();
}

// Sends the requested settings, waits for the allowed ranges and copies them to the caller. A
// command for another capture returns an empty result and stays unhandled.
VelRes CcState::HandleCaptureRanges(CcContext& context, CcCmdCaptureRanges* cmd)
{
    VelRes res;
    if (context.getCaptureUuid() != cmd->getCaptureUuid())
        return res;
    auto kcom = std::make_unique<KComCmd_DataAndTrigger>();
    DataAndTriggerReq& request = kcom->Payload();
    request.setSampleWidth(int32_t(cmd->getSampleWidth()));
    request.setIpMemorySize(int32_t(cmd->getIpMemory()));
    request.setProbeMemorySize(int32_t(cmd->getProbeMemory()));
    request.SetInit(cmd->getInit());
    // Only transfer types 0 and 1 are passed on; with 2 or more the payload keeps its initial
    // type, though the changed flag is still sent.
    if (cmd->getTransferType() <= 1)
        request.setTransferType(int32_t(cmd->getTransferType()));
    request.setTransferTypeChanged(cmd->getTransferTypeChanged());
    request.setNrOfCaptures(int64_t(cmd->getNrOfCaptures()));
    request.setNrOfCapturesChanged(cmd->getNrOfCapturesChanged());
    request.setSamplesPerCapture(int64_t(cmd->getSamplesPerCapture()));
    request.setSamplesPerCaptureChanged(cmd->getSamplesPerCaptureChanged());
    request.setTriggerPosition(int64_t(cmd->getTriggerPosition()));
    request.setTriggerPositionChanged(cmd->getTriggerPositionChanged());
    request.setIpType(cmd->getIpType());
    // A time-out does not return early: SendAndWait has set success to false, so the read below
    // fails as well and the result carries both entries. After a refusal this entry is left out,
    // because an answer did come, and the result holds the probe's entry and the read failure.
    if (!context.SendAndWait(std::move(kcom), res))
        res.AddError(KsErr::KComCaptureRangesSendFailed);
    // The verdict and the ranges are read under one lock, so a late answer cannot change one
    // between the two reads. The caller's record stays as it was on failure.
    const bool read = context.WithLock([&] {
        if (context.getSuccess() && cmd->getRangesOut())
            *cmd->getRangesOut() = context.getCaptureRanges();
        return context.getSuccess();
    });
    if (!read)
        res.AddEntry(
            KsErr::CcRangesReadFailed,
            QString("Failed to read capture ranges for capture UUID %1.").arg(cmd->getCaptureUuid()));
    // Set on failure too, since the error is the command's answer and no other handler should try
    // it again.
    cmd->setHandled(true);
    return res;
}

// Works like HandleCaptureRanges, but asks for the capture's state. The record copied out is the
// context's whole CaptureInfo, so it also brings the server's own fields, such as the output
// folder, which the hardware reply does not carry.
VelRes CcState::HandleCaptureInfoReq(CcContext& context, CcCmdCaptureInfoReq* cmd)
{
    VelRes res;
    if (context.getCaptureUuid() != cmd->getCaptureUuid())
        return res;
    auto kcom = std::make_unique<KComCmd_CaptureStateReq>();
    kcom->Payload().setUuid(int32_t(cmd->getCaptureUuid()));
    if (!context.SendAndWait(std::move(kcom), res))
        res.AddError(KsErr::KComCaptureInfoRequestSendFailed);
    const bool read = context.WithLock([&] {
        if (context.getSuccess() && cmd->getInfoOut())
            *cmd->getInfoOut() = context.getCaptureInfo();
        return context.getSuccess();
    });
    if (!read)
        res.AddEntry(
            KsErr::CcUnitStateReadFailed,
            QString("Failed to read capture unit state for capture UUID %1.").arg(cmd->getCaptureUuid()));
    cmd->setHandled(true);
    return res;
}

// There is no data to read back, so no locked copy follows the wait. A refusal's entry reaches res
// through SendAndWait.
VelRes CcState::HandleConfigIbert(CcContext& context, KsCmdConfigIbert* cmd)
{
    VelRes res;
    if (!context.SendAndWait(cmd->ToKComCmd(), res))
        res.AddEntry(
            KsErr::KComIbertSendFailed,
            QString("Failed to send IBERT config command for link UUID %1").arg(context.getLinkUuid()));
    cmd->setHandled(true);
    return res;
}

VelRes CcState::HandleControlIbert(CcContext& context, KsCmdControlIbert* cmd)
{
    VelRes res;
    if (!context.SendAndWait(cmd->ToKComCmd(), res))
        res.AddEntry(
            KsErr::KComIbertSendFailed,
            QString("Failed to send IBERT control command for link UUID %1").arg(context.getLinkUuid()));
    cmd->setHandled(true);
    return res;
}

VelRes CcState::HandleIbertStateReq(CcContext& context, KsCmdIbertState* cmd)
{
    VelRes res;
    if (!context.SendAndWait(cmd->ToKComCmd(), res))
        res.AddEntry(
            KsErr::KComIbertSendFailed,
            QString("Failed to send IBERT state command for link UUID %1").arg(context.getLinkUuid()));
    const bool read = context.WithLock([&] {
        if (context.getSuccess() && cmd->getStatesOut())
            *cmd->getStatesOut() = context.getIbertStates();
        return context.getSuccess();
    });
    if (!read)
        res.AddEntry(KsErr::CcRangesReadFailed,
                     QString("Failed to read IBERT state for link UUID %1.").arg(cmd->getLinkUuid()));
    // The pointer is dropped once the copy is done or has failed, so the command no longer refers
    // to the requester's list.
    cmd->setStatesOut(nullptr);
    cmd->setHandled(true);
    return res;
}

VelRes CcState::HandleEyeScanControl(CcContext& context, KsCmdEyeScanControl* cmd)
{
    VelRes res;
    // A start's answer names each scan's geometry, which goes into the requester's list.
    const bool lodge = cmd->getStart() && cmd->getGeometryOut();
    // Lodged before the send, because HandleEyeScanStarted may run before SendAndWait returns and
    // would otherwise find no list to fill.
    if (lodge)
        context.WithLock([&] { context.EnsureEyeScanValueRouter().Lodge(cmd->getGeometryOut()); });
    if (!context.SendAndWait(cmd->ToKComCmd(), res))
        res.AddEntry(
            KsErr::KComIbertSendFailed,
            QString("Failed to send eye scan control command for link UUID %1").arg(context.getLinkUuid()));
    // The list is withdrawn whether or not an answer came: a report arriving after the time-out
    // then finds null instead of a list its requester may have destroyed. The router stays if
    // value receivers still use it.
    if (lodge) {
        context.WithLock([&] {
            EyeScanValueRouter* router = context.getEyeScanValueRouter();
            if (!router)
                return;
            router->Lodge(nullptr);
            if (router->IsEmpty())
                context.DeleteEyeScanValueRouter();
        });
    }
    cmd->setGeometryOut(nullptr);
    cmd->setHandled(true);
    return res;
}

// Registers the receiver for its channel and sends nothing to the hardware. A command without a
// hand-off is still marked handled.
VelRes CcState::HandleEyeScanValueCmd(CcContext& context, KsCmdEyeScanValue* cmd)
{
    if (std::shared_ptr<KsEyeScanHandOff> receiver = cmd->TakeHandOff())
        context.WithLock(
            [&] { context.EnsureEyeScanValueRouter().Register(cmd->getChannelIndex(), receiver); });
    cmd->setHandled(true);
    return VelRes();
}

void CcState::HandleCmdAck(CcContext& context, HwMsg* msg)
{
    const auto* ack = dyn_cast<HwMsgCmdAck>(msg);
    if (!ack)
        return;
    const bool success = ack->getSuccess();
    // A negative acknowledgement ends the wait as well; only the stored verdict differs. The
    // verdict is written inside Acknowledge, under the mutex, before the waiter can look at it.
    if (context.Acknowledge(msg->getSequenceNr(), [&] { context.setSuccess(success); }))
        msg->setHandled(true);
}

void CcState::HandleCmdAckValue(CcContext& context, HwMsg* msg)
{
    const auto* ack = dyn_cast<HwMsgCmdAckValue>(msg);
    if (!ack)
        return;
    if (context.Acknowledge(msg->getSequenceNr(), [&] {
            context.setSuccess(ack->getSuccess());
            context.setAckValue(quint64(ack->getValue()));
        }))
        msg->setHandled(true);
}

void CcState::HandleDataAndTrigger(CcContext& context, HwMsg* msg)
{
    const auto* answer = dyn_cast<HwMsgDataAndTrigger>(msg);
    if (!answer)
        return;
    const DataAndTriggerReply reply = answer->getDataAndTriggerReply();
    if (context.Acknowledge(msg->getSequenceNr(), [&] {
            // The reply carries no verdict of its own, so its arrival counts as success. The
            // ranges are replaced as a whole under the mutex, and a reader never sees old and new
            // settings mixed.
            context.setSuccess(true);
            CaptureRanges& ranges = context.getCaptureRanges();
            ranges.setNrOfCapturesRange(Range(reply.getNrOfCapturesRange()));
            ranges.setNrOfCaptures(reply.getNrOfCaptures());
            ranges.setSamplesPerCaptureRange(Range(reply.getSamplesPerCaptureRange()));
            QList<quint64> list;
            for (uint64_t value : reply.GetSamplesPerCaptureList())
                list.append(value);
            ranges.setSamplesPerCaptureList(list);
            ranges.setSamplesPerCapture(reply.getSamplesPerCapture());
            ranges.setTriggerPositionRange(Range(reply.getTriggerPositionRange()));
            ranges.setTriggerPosition(reply.getTriggerPosition());
        }))
        msg->setHandled(true);
}

VelRes CcState::HandleCaptureState(CcContext& context, HwMsg* msg)
{
    const auto* reported = dyn_cast<HwMsgCaptureState>(msg);
    if (!reported)
        return VelRes();
    const auto& state = *reported;
    // The sequence number is tried first, because only that match ends a wait. A report numbered
    // 0, or with a number nobody awaits, can still update the information by capture uuid; it then
    // leaves success alone, as that belongs to the command in progress.
    if (msg->getSequenceNr() != 0 && context.Acknowledge(msg->getSequenceNr(), [&] {
            context.setSuccess(true);
            UpdateCaptureInfo(context.getCaptureInfo(), state);
        })) {
        msg->setHandled(true);
    } else if (msg->getUuid() != 0 && msg->getUuid() == context.getCaptureUuid()) {
        // A report of the capture's own: nobody waits for it.
        context.WithLock([&] { UpdateCaptureInfo(context.getCaptureInfo(), state); });
        msg->setHandled(true);
    }
    return VelRes();
}

void CcState::HandleIbertState(CcContext& context, HwMsg* msg)
{
    const auto* ibert = dyn_cast<HwMsgIbertState>(msg);
    if (!ibert)
        return;
    const IbertState& state = ibert->getIbertState();
    if (context.Acknowledge(msg->getSequenceNr(), [&] {
            context.setSuccess(true);
            for (size_t i = 0; i < state.NrOfChannelStats(); ++i) {
                const IbertChannelStats& stats = state.ChannelStatsAt(i);
                CcIbertChannelState channel;
                channel.channelIndex = quint32(stats.getChId());
                channel.locked = stats.getLocked();
                channel.bits = double(uint64_t(stats.getBits()));
                channel.errors = double(uint64_t(stats.getErrors()));
                // With 999999 bits and no errors this gives 1 / 1000000, or 1e-6. The counts are
                // already doubles here, so adding 1 cannot overflow.
                channel.bitErrorRate = (channel.errors + 1) / (channel.bits + 1);
                context.getIbertStates().append(channel);
            }
        }))
        msg->setHandled(true);
}

void CcState::HandleEyeScanStarted(CcContext& context, HwMsg* msg)
{
    const auto* report = dyn_cast<HwMsgEyeScanStarted>(msg);
    if (!report)
        return;
    const EyeScanStarted& started = report->getEyeScanStarted();
    if (quint32(started.getUuid()) != context.getLinkUuid())
        return;
    // Matched by its link: the probe answers a start with this report alone, without a
    // sequence number and without an acknowledgement.
    context.AcknowledgePending([&] {
        context.setSuccess(true);
        EyeScanValueRouter* router = context.getEyeScanValueRouter();
        QList<KsEyeScanGeometry>* list = router ? router->Lodged() : nullptr;
        // Without a lodged list the start still counts as successful; only the geometry is
        // dropped.
        if (!list)
            return;
        for (size_t i = 0; i < started.getConfigs().Size(); ++i) {
            const EyeScanStartedConfig& config = started.getConfigs().At(i);
            list->append(KsEyeScanGeometry{quint32(config.getChId()), quint32(config.getXSteps()),
                                           quint32(config.getYSteps())});
        }
    });
    msg->setHandled(true);
}

void CcState::HandleStatus(CcContext& context, HwMsg* msg)
{
    // The probe software answers a command it refuses or fails with the status of it, tagged
    // with the command's sequence number, before its acknowledgement (an eye-scan start gets
    // none): an error or critical status is the command's failure. The message stays
    // unhandled, so it still reaches the log and the clients.
    const auto* status = dyn_cast<HwMsgGenericMsg>(msg);
    if (!status)
        return;
    qint32 severity = VelResEntry::None;
    if (status->getMsgType() == StatusSeverity::Error)
        severity = VelResEntry::Error;
    else if (status->getMsgType() == StatusSeverity::Critical)
        severity = VelResEntry::Critical;
    else
        return;
    // Refuse compares the number itself, so a status that belongs to no awaited command changes
    // nothing and its return value needs no check.
    context.Refuse(msg->getSequenceNr(), VelResEntry(status->getErrCode(), status->getMessage(), severity));
}

// Sorts the points of one message by channel and hands each channel's batch to its receiver in a
// single Put. A batch without a receiver is dropped.
void CcState::HandleEyeScanValue(CcContext& context, HwMsg* msg)
{
    const auto* scan = dyn_cast<HwMsgEyeScanValue>(msg);
    if (!scan)
        return;
    const EyeScanValue& values = scan->getEyeScanValue();
    QMap<quint32, KsEyeScanValue> batches; // ascending channel order
    for (size_t i = 0; i < values.getValues().Size(); ++i) {
        const EyeScanPoint& point = values.getValues().At(i);
        KsEyeScanValue& batch = batches[quint32(point.getChId())];
        // A raw value of 140737488355328, half the scale, becomes 0.5.
        batch.points.append(KsEyeScanPoint{quint32(point.getChId()), quint32(point.getXPos()),
                                           quint32(point.getYPos()),
                                           double(uint64_t(point.getValue())) / kEyeScanScale});
        // One point marked last finishes the whole batch, wherever it stands among the channel's
        // points.
        batch.done = batch.done || point.getLast();
    }
    CaptureControl* owner = context.getOwner();
    const std::chrono::milliseconds timeout(owner ? owner->ReplyTimeoutMs() : 0);
    for (auto it = batches.begin(); it != batches.end(); ++it) {
        const quint32 chId = it.key();
        // The shared pointer is copied under the mutex and keeps the receiver alive through Put,
        // even if the router lets go of it meanwhile. Without a router it is null.
        const std::shared_ptr<KsEyeScanHandOff> receiver = context.WithLock([&] {
            EyeScanValueRouter* router = context.getEyeScanValueRouter();
            return router ? router->Receiver(chId) : nullptr;
        });
        if (!receiver)
            continue;
        const bool done = it.value().done;
        // Put waits outside the context's mutex: the stream's pace must not hold up the
        // command that waits for an answer meanwhile.
        const bool written = receiver->Put(std::make_unique<KsEyeScanValue>(it.value()), timeout);
        // A closed receiver refuses values as a matter of course, so only an open one that did not
        // take them in time gets a warning.
        if (!written && !receiver->IsClosed() && owner)
            emit owner->Log(
                QString("An eye-scan value stream of link %1 took no values of channel %2 within %3 ms; "
                        "they were dropped.")
                    .arg(context.getLinkUuid())
                    .arg(chId)
                    .arg(timeout.count()),
                VelLog::Warning, false);
        if (done || receiver->IsClosed()) {
            context.WithLock([&] {
                EyeScanValueRouter* router = context.getEyeScanValueRouter();
                // The mutex was free during Put, so another stream may have registered for this
                // channel. Comparing the receivers keeps that newer one from being removed.
                if (router && router->Receiver(chId) == receiver) {
                    router->Remove(chId);
                    // A lodged geometry list means an eye-scan start is still waiting for its
                    // report, which needs the router even with no receivers in it.
                    if (router->IsEmpty() && !router->Lodged())
                        context.DeleteEyeScanValueRouter();
                }
            });
            // Called outside the mutex, like Put, and after the removal, so later messages no
            // longer find a finished receiver.
            receiver->Finish();
        }
    }
    msg->setHandled(true);
}

// A result without an error is neither logged nor added to the command, so entries of lower
// severity do not reach the caller this way.
void CcState::Conclude(CcContext& context, KsCmd* cmd, VelRes& res)
{
    if (!res.HasError())
        return;
    LogResult(context, res);
    cmd->AddResult(res);
}

void CcState::LogResult(CcContext& context, VelRes& res)
{
    if (CaptureControl* owner = context.getOwner())
        owner->LogFailure(res);
}

// Reports a failure both to the log and to the clients, for errors that no waiting command can
// return. A result without an error is ignored.
void CcState::NotifyClients(CcContext& context, VelRes& res)
{
    if (!res.HasError())
        return;
    QString text;
    VelLog::MessageType type = VelLog::Info;
    // Text, type and code are taken before LogResult, which receives res by non-const reference,
    // so the clients' message does not depend on what logging does with it.
    res.ToString(text, false, &type);
    const VelResEntry* last = res.LastError();
    const quint32 code = last ? last->getCode() : 0;
    LogResult(context, res);
    // Without a notification interface the failure is only logged. The message lives on the stack
    // and is valid only during the call.
    if (RmNotifyIntf* irq = context.getIrq()) {
        HwMsgGenericMsg msg;
        msg.setUuid(context.getLinkUuid());
        msg.setMsgType(type != VelLog::Info ? StatusSeverity::Error : StatusSeverity::Info);
        msg.setErrCode(code);
        msg.setMessage(text);
        irq->SendHwUnitMsg(&msg);
    }
}

// Without an owner the command is destroyed here unrun, since this function holds the only pointer
// to it.
void CcState::PostCmd(CcContext& context, std::unique_ptr<KsCmd> cmd)
{
    if (CaptureControl* owner = context.getOwner())
        owner->PostCmd(std::move(cmd));
}

// Null when the context has no owner; callers must check, as HandleCaptureFeatures does.
CcResources* CcState::Resources(const CcContext& context)
{
    CaptureControl* owner = context.getOwner();
    return owner ? owner->getResources() : nullptr;
}
