#include "capture/CcStates.h"

#include "base/VelDurable.h"
#include "capture/CaptureControl.h"
#include "capture/Cc2KcCaptureConfig.h"
#include "capture/CcCmds.h"
#include "capture/CcContext.h"
#include "capture/EncodeRawSamples.h"
#include "capture/RawDataStore.h"
#include "capture/RawFiles.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "kcom/KComCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#define CC_STATE_INSTANCE(Name)                                                                              \
    Name& Name::Instance()                                                                                   \
    {                                                                                                        \
        static Name instance;                                                                                \
        return instance;                                                                                     \
    }

CC_STATE_INSTANCE(CcIdle)
CC_STATE_INSTANCE(CcConfigured)
CC_STATE_INSTANCE(CcRunning)
CC_STATE_INSTANCE(CcTransferSamples)
CC_STATE_INSTANCE(CcEncodeSamples)
CC_STATE_INSTANCE(CcDone)
CC_STATE_INSTANCE(CcDeleteCapture)
CC_STATE_INSTANCE(CcCaptureRanges)
CC_STATE_INSTANCE(CcIbert)
CC_STATE_INSTANCE(CcEyeScan)

#undef CC_STATE_INSTANCE

namespace {

void SetStateCode(CcContext& context, CaptureStateCode code)
{
    context.WithLock([&] { context.getCaptureInfo().setCaptureState(code); });
}

// A capture run command with one capture unit: the download's configuration (4), start (5)
// and stop (6).
std::unique_ptr<KComCmd> DownloadAction(int32_t action, quint32 captureUuid)
{
    auto kcom = std::make_unique<KComCmd_CaptureRun>();
    kcom->Payload().setAction(action);
    kcom->Payload().AddUuid(static_cast<int32_t>(captureUuid));
    return kcom;
}

// What went wrong after the client's last command, for its next state request.
void NoteFailure(CcContext& context, const VelRes& res)
{
    if (res.HasError())
        context.WithLock([&] { context.getCaptureFailure().AppendErrors(res); });
}

void CloseStores(CcContext& context)
{
    context.WithStores([&] {
        context.getStoreRawSamples().Close();
        context.getStoreRawTimeStamps().Close();
    });
}

// The probe went while the capture needed it (CcCmdProbeDetached): the capture ends at once,
// aborted, and the client's next state request says why. A capture that was configured only
// loses its configuration with the probe.
void EndWithoutProbe(CcContext& context, bool transferring, bool started = true)
{
    VelRes res;
    res.AddEntry(
        KsErr::UsbDevNotFound,
        started ? QString("The probe was detached: capture UUID %1 aborted.").arg(context.getCaptureUuid())
                : QString("The probe was detached: capture UUID %1 aborted before its start, its "
                          "configuration gone with the probe. Configure the capture again.")
                      .arg(context.getCaptureUuid()));
    context.WithLock([&] {
        if (transferring)
            context.getCaptureInfo().setTransferAborted(true);
        else
            context.getCaptureInfo().setCaptureAborted(true);
    });
    if (transferring)
        CloseStores(context);
    SetStateCode(context, CaptureStateCode::Ended);
    context.setState(&CcDone::Instance());
    NoteFailure(context, res);
    if (CaptureControl* owner = context.getOwner())
        owner->LogFailure(res);
}

// The outcome of a capture start or stop: with sendAction the capture run command is sent
// (timeoutCode when unanswered) and its acknowledgement counts; without it, the capture is one
// of several of the request, and capture control has put the outcome of the one command that
// carried them all into the success flag. The flag is left holding the outcome.
bool StartStopOutcome(CcContext& context, const CcCmdCaptureStartStop& request, bool sendAction,
                      quint32 timeoutCode, VelRes& res)
{
    if (sendAction) {
        std::unique_ptr<KComCmd> kcom = Cc2KcCaptureStartStop().ToKComCmd(request, &res);
        if (!kcom)
            context.WithLock([&] { context.setSuccess(false); });
        else if (!context.SendAndWait(std::move(kcom), res))
            res.AddError(timeoutCode);
    }
    return context.WithLock([&] { return context.getSuccess(); });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CcIdle

void CcIdle::HandleMsg(CcContext& context, HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    if (msg->getType() == HwMsgCmdAck::kType)
        HandleCmdAck(context, msg);
    else
        // The answers to the base's queries, which a capture whose configuration failed
        // answers too.
        CcState::HandleMsg(context, msg);
}

void CcIdle::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    if (cmd->getType() == CcCmdSetCaptureConfig::kType)
        SetCaptureConfig(context, cmd);
    else
        // A start or stop before a configuration stays unhandled: capture control refuses it.
        CcState::HandleCmd(context, cmd, sendAction);
}

void CcIdle::SetCaptureConfig(CcContext& context, KsCmd* cmd)
{
    auto* config = dyn_cast<CcCmdSetCaptureConfig>(cmd);
    if (!config)
        return;
    context.setLinkUuid(config->getLinkUuid());
    context.setCaptureUuid(config->getCaptureUuid());

    VelRes res;
    std::unique_ptr<KComCmd> kcom = Cc2KcCaptureConfig().ToKComCmd(*config, &res);
    bool sent = false;
    if (kcom) {
        // The record keeps what the hardware is told, and the context keeps the record.
        std::unique_ptr<CaptureConfigKarvo> record = config->TakeCaptureConfig();
        if (!record)
            record = std::make_unique<CaptureConfigKarvo>();
        record->TakeControlSettings(
            static_cast<const KComCmd_CaptureConfig&>(*kcom).Payload().GetCaptureControlSettings());
        context.setCaptureConfig(std::move(record));
        sent = context.SendAndWait(std::move(kcom), res);
        if (!sent)
            res.AddError(KsErr::KComCaptureCfgSendFailed);
    }
    const bool success = sent && context.WithLock([&] { return context.getSuccess(); });
    if (success) {
        context.setState(&CcConfigured::Instance());
    } else {
        if (!res.HasError())
            res.AddEntry(KsErr::CaptureCfgWriteFailed,
                         QString("Failed to write the capture configuration for link UUID %1.")
                             .arg(config->getLinkUuid()));
        context.setState(&CcIdle::Instance());
    }
    cmd->setHandled(true);
    Conclude(context, cmd, res);
}

// ---------------------------------------------------------------------------------------------
// CcConfigured

void CcConfigured::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    if (cmd->getType() == CcCmdProbeDetached::kType) {
        EndWithoutProbe(context, false, false);
        cmd->setHandled(true);
        return;
    }
    auto* request = dyn_cast<CcCmdCaptureStartStop>(cmd);
    if (!request) {
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
    // Nothing runs yet, so there is nothing to stop: a stop stays unhandled and is refused,
    // and the capture stays configured.
    if (!request->getStart() && !request->getForcedStart())
        return;
    VelRes res;
    if (StartStopOutcome(context, *request, sendAction, KsErr::KComCaptureStartSendFailed, res)) {
        context.WithLock([&] {
            CaptureInfo& info = context.getCaptureInfo();
            info.setCaptureAborted(false);
            info.setTransferAborted(false);
            info.setEncodingAborted(false);
            context.getCaptureFailure().Clear();
        });
        context.setState(&CcRunning::Instance());
    } else {
        if (!res.HasError())
            res.AddEntry(KsErr::CaptureStartFailed,
                         QString("Failed to start capture with UUID %1.").arg(context.getCaptureUuid()));
        // The hardware may hold a half-started capture: it is deleted there, and so is the
        // context.
        context.setState(&CcDeleteCapture::Instance());
        auto del = std::make_unique<CcCmdDeleteCapture>();
        del->setCaptureUuid(context.getCaptureUuid());
        PostCmd(context, std::move(del));
    }
    cmd->setHandled(true);
    Conclude(context, cmd, res);
}

// ---------------------------------------------------------------------------------------------
// CcRunning

void CcRunning::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    if (cmd->getType() == CcCmdProbeDetached::kType) {
        EndWithoutProbe(context, false);
        cmd->setHandled(true);
        return;
    }
    auto* request = dyn_cast<CcCmdCaptureStartStop>(cmd);
    if (!request) {
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
    // A start of a running capture stays unhandled and is refused.
    if (!request->getStop() || request->getStart() || request->getForcedStart())
        return;
    VelRes res;
    if (StartStopOutcome(context, *request, sendAction, KsErr::KComCaptureStopSendFailed, res))
        context.WithLock([&] { context.getCaptureInfo().setCaptureAborted(true); });
    // Refused by the hardware: the capture runs on, and the client is told.
    else if (!res.HasError())
        res.AddEntry(KsErr::CaptureStopFailed,
                     QString("Failed to stop capture with UUID %1.").arg(context.getCaptureUuid()));
    // The end of the capture arrives as a capture-state message.
    cmd->setHandled(true);
    Conclude(context, cmd, res);
}

void CcRunning::HandleMsg(CcContext& context, HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    const auto* state = dyn_cast<HwMsgCaptureState>(msg);
    if (!state) {
        CcState::HandleMsg(context, msg);
        return;
    }
    const bool ours = (msg->getSequenceNr() != 0 && msg->getSequenceNr() == context.getPendingSequenceNr()) ||
                      (msg->getUuid() != 0 && msg->getUuid() == context.getCaptureUuid());
    if (!ours)
        return;
    VelRes res = HandleCaptureState(context, msg);
    if (KComCaptureEnded(state->getCaptureState()))
        EndOfCapture(context, quint64(state->getCaptureNr()), res);
    msg->setHandled(true);
    LogResult(context, res);
}

void CcRunning::EndOfCapture(CcContext& context, quint64 captureNr, VelRes& res)
{
    CaptureConfigKarvo* config = context.getCaptureConfig();
    if (captureNr == 0 || !config) {
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
        return;
    }
    config->setNrOfCaptures(qint64(captureNr));
    if (config->getManualDataDownload()) {
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
        return;
    }
    res.Append(CcTransferSamples::Enter(context));
    // The download start already posted reaches CcDone, which sets the download up again.
    if (res.HasError())
        context.setState(&CcDone::Instance());
}

// ---------------------------------------------------------------------------------------------
// CcTransferSamples

VelRes CcTransferSamples::Enter(CcContext& context)
{
    VelRes res;
    const QString timing = context.RawFileName(QStringLiteral(".rawt"));
    const QString samples = context.RawFileName(QStringLiteral(".rawd"));
    const QString folder = QFileInfo(samples).path();
    if (!samples.isEmpty() && !QDir(folder).exists())
        QDir().mkpath(folder); // a failure shows as the stores' open failure
    context.WithStores([&] {
        res.Append(context.getStoreRawTimeStamps().Open(timing));
        res.Append(context.getStoreRawSamples().Open(samples));
    });
    context.WithLock([&] {
        CaptureInfo& info = context.getCaptureInfo();
        info.setCaptureState(CaptureStateCode::Transferring);
        info.setProgress(0);
        info.setTransferAborted(false);
        // An earlier encoding's abort or failure is not this transfer's: the new samples get
        // an encoding of their own.
        info.setEncodingAborted(false);
        info.setTotalMemoryBytes(0);
        info.setReceivedMemoryBytes(0);
        context.getCaptureFailure().Clear();
    });
    context.setState(&CcTransferSamples::Instance());
    auto start = std::make_unique<CcCmdDownloadStartStop>();
    start->setLinkUuid(context.getLinkUuid());
    start->setCaptureUuid(context.getCaptureUuid());
    start->setStart(true);
    PostCmd(context, std::move(start));
    return res;
}

void CcTransferSamples::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    VelRes res;
    switch (cmd->getType()) {
    case CcCmdProbeDetached::kType:
        EndWithoutProbe(context, true);
        cmd->setHandled(true);
        return;
    case HwCmd::kTypeSampleData: {
        auto* packet = dyn_cast<HwCmdSampleData>(cmd);
        if (!packet || packet->getCaptureUnitUuid() != context.getCaptureUuid())
            return;
        res.Append(Packet(context, *packet));
        cmd->setHandled(true);
        break;
    }
    case CcCmdDownloadStartStop::kType: {
        auto* request = dyn_cast<CcCmdDownloadStartStop>(cmd);
        if (!request)
            return;
        if (request->getStart()) {
            VelRes started = DownloadStart(context, request->getCaptureUuid());
            cmd->setHandled(true);
            // Its errors are the clients' news (and the next state request's), not the
            // command's: the start is posted by the states.
            if (started.HasError())
                NotifyClients(context, started);
            return;
        }
        if (!request->getStop())
            return;
        res.Append(DownloadStop(context, request->getCaptureUuid()));
        cmd->setHandled(true);
        break;
    }
    case CcCmdCaptureInfoReq::kType: {
        auto* request = dyn_cast<CcCmdCaptureInfoReq>(cmd);
        if (!request)
            return;
        res.Append(HandleCaptureInfoReq(context, request));
        break;
    }
    default:
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
    Conclude(context, cmd, res);
}

void CcTransferSamples::HandleMsg(CcContext& context, HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    if (msg->getType() == HwMsgCaptureState::kType) {
        VelRes res = HandleCaptureState(context, msg);
        LogResult(context, res);
    }
    if (!msg->getHandled())
        CcState::HandleMsg(context, msg);
}

VelRes CcTransferSamples::DownloadStart(CcContext& context, quint32 captureUuid)
{
    VelRes res;
    context.WithLock([&] { context.getCaptureInfo().setProgress(0); });
    if (context.SendAndWait(DownloadAction(4, captureUuid), res)) {
        const bool accepted = context.WithLock([&] {
            context.getCaptureInfo().setTotalMemoryBytes(context.getAckValue());
            return context.getSuccess();
        });
        if (!accepted)
            res.AddEntry(
                KsErr::KComSamplesDownloadCfgSendFailed,
                QString("The hardware refused the samples download of capture UUID %1.").arg(captureUuid));
    } else {
        res.AddError(KsErr::KComSamplesDownloadCfgSendFailed);
    }
    if (!res.HasError()) {
        const quint64 total =
            context.WithLock([&] { return context.getCaptureInfo().getTotalMemoryBytes(); });
        if (total != 0) {
            if (!context.SendAndWait(DownloadAction(5, captureUuid), res))
                res.AddError(KsErr::KComSamplesDownloadStartSendFailed);
            // A refused start sends no packets: the transfer would wait for them for ever.
            else if (!context.WithLock([&] { return context.getSuccess(); }) && !res.HasError())
                res.AddEntry(KsErr::KComSamplesDownloadStartSendFailed,
                             QString("The hardware refused to start the samples download of capture UUID %1.")
                                 .arg(captureUuid));
        } else {
            CloseStores(context);
            SetStateCode(context, CaptureStateCode::Ended);
            context.setState(&CcDone::Instance());
        }
    }
    if (res.HasError()) {
        res.AddEntry(0, QStringLiteral("Capture aborted"));
        CloseStores(context);
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
        NoteFailure(context, res);
    }
    return res;
}

VelRes CcTransferSamples::DownloadStop(CcContext& context, quint32 captureUuid)
{
    VelRes res;
    // Set before the stop is sent: the last packet may come before its acknowledgement.
    context.WithLock([&] { context.getCaptureInfo().setTransferAborted(true); });
    if (!context.SendAndWait(DownloadAction(6, captureUuid), res)) {
        res.AddError(KsErr::KComSamplesDownloadStopSendFailed);
    } else if (!context.WithLock([&] { return context.getSuccess(); })) {
        // Refused by the hardware: the transfer runs on to its last packet, and the client is
        // told. Under the stores' lock, the last packet has either closed them and ended the
        // transfer as stopped, or finds the transfer not stopped.
        context.WithStores([&] {
            if (context.getStoreRawSamples().IsOpen())
                context.WithLock([&] { context.getCaptureInfo().setTransferAborted(false); });
        });
        if (!res.HasError())
            res.AddEntry(KsErr::KComSamplesDownloadStopSendFailed,
                         QString("The hardware refused to stop the samples download of capture UUID %1.")
                             .arg(captureUuid));
    }
    // The last packet, or a later command, ends the transfer.
    return res;
}

VelRes CcTransferSamples::Packet(CcContext& context, HwCmdSampleData& packet)
{
    VelRes res;
    const quint32 type = packet.getDataType();
    if (type == 0 || type == 1) {
        context.WithLock([&] {
            CaptureInfo& info = context.getCaptureInfo();
            info.setReceivedMemoryBytes(info.getReceivedMemoryBytes() + packet.getDataLength());
            if (info.getTotalMemoryBytes() != 0)
                info.setProgress(quint8(info.getReceivedMemoryBytes() * 100 / info.getTotalMemoryBytes()));
        });
        context.WithStores([&] {
            RawDataStore& store = type == 1 ? context.getStoreRawTimeStamps() : context.getStoreRawSamples();
            res.Append(
                store.Write(reinterpret_cast<const char*>(packet.getData()), qint64(packet.getDataLength())));
        });
    }
    if (type == 0 && packet.getLastPacket() && !res.HasError()) {
        CloseStores(context);
        quint64 total = 0;
        quint64 received = 0;
        const bool aborted = context.WithLock([&] {
            total = context.getCaptureInfo().getTotalMemoryBytes();
            received = context.getCaptureInfo().getReceivedMemoryBytes();
            return context.getCaptureInfo().getTransferAborted();
        });
        if (!aborted && received != total) {
            const QString text = QString("For capture unit %1 expected %2 bytes, but received %3 bytes!")
                                     .arg(context.getCaptureUuid())
                                     .arg(total)
                                     .arg(received);
            if (CaptureControl* owner = context.getOwner())
                emit owner->Log(text, VelLog::CriticalError, false);
            // Samples are missing from the file: the encoding goes on with what came, and the
            // client learns with its next state request.
            if (received < total) {
                VelRes missing;
                missing.AddEntry(KsErr::CaptureSamplesWriteFailed, text);
                missing.ToString(true);
                NoteFailure(context, missing);
            }
        }
        res.Append(AfterLastPacket(context));
    }
    if (res.HasError()) {
        CloseStores(context);
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
        NoteFailure(context, res);
    }
    return res;
}

VelRes CcTransferSamples::AfterLastPacket(CcContext& context)
{
    VelRes res;
    const bool aborted = context.WithLock([&] { return context.getCaptureInfo().getTransferAborted(); });
    const CaptureConfigKarvo* config = context.getCaptureConfig();
    if (aborted || !config) {
        context.setState(&CcDone::Instance());
        return res;
    }
    const bool encode = EncodeRawSamples::EncodingDue(*config);
    // Without a description the capture cannot go on: the packet step ends it in CcDone.
    res.Append(RawInfoFile::Write(context.RawFileName(QStringLiteral(".rawi")), *config));
    if (res.HasError())
        return res;
    if (!encode) {
        SetStateCode(context, CaptureStateCode::Encoded);
        context.setState(&CcDone::Instance());
        return res;
    }
    context.WithLock([&] {
        context.getCaptureInfo().setCaptureState(CaptureStateCode::Encoding);
        context.getCaptureInfo().setProgress(0);
    });
    context.setState(&CcEncodeSamples::Instance());
    auto start = std::make_unique<CcCmdEncodingStartStop>();
    start->setCaptureUuid(context.getCaptureUuid());
    start->setStart(true);
    PostCmd(context, std::move(start));
    return res;
}

// ---------------------------------------------------------------------------------------------
// CcEncodeSamples

void CcEncodeSamples::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    if (auto* request = dyn_cast<CcCmdCaptureInfoReq>(cmd)) {
        if (request->getCaptureUuid() != context.getCaptureUuid())
            return;
        const int progress = context.getEncoder().Progress();
        context.WithLock([&] {
            context.getCaptureInfo().setProgress(quint8(progress));
            if (request->getInfoOut())
                *request->getInfoOut() = context.getCaptureInfo();
        });
        cmd->setHandled(true);
        return;
    }
    auto* request = dyn_cast<CcCmdEncodingStartStop>(cmd);
    if (!request) {
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
    EncodeRawSamples& encoder = context.getEncoder();
    VelRes res;
    if (request->getStart()) {
        const CaptureConfigKarvo* config = context.getCaptureConfig();
        if (!config) {
            res.AddEntry(
                KsErr::RawSampleFileOpenFailed,
                QString("Capture UUID %1 has no configuration to encode.").arg(context.getCaptureUuid()));
            SetStateCode(context, CaptureStateCode::Ended);
            context.setState(&CcDone::Instance());
            NoteFailure(context, res);
        } else {
            SetStateCode(context, CaptureStateCode::Encoding);
            context.getEncoderFuture() = encoder.Start(request->getCaptureUuid(), *config,
                                                       context.getIpType() == IpType::ExtendedWidth);
        }
        cmd->setHandled(true);
    } else if (request->getStop()) {
        // Returns once the run has ended; its finished command follows through the queue.
        encoder.Abort();
        context.WithLock([&] {
            context.getCaptureInfo().setEncodingAborted(true);
            context.getCaptureInfo().setCaptureState(CaptureStateCode::Ended);
        });
        cmd->setHandled(true);
    } else if (request->getFinished()) {
        // The run posts this command just before it clears its running flag.
        if (!encoder.WaitForEnd(kRunEndWaitMs))
            res.AddEntry(
                KsErr::RawSdfWriteFailed,
                QString("The encoding of capture UUID %1 did not end.").arg(context.getCaptureUuid()));
        else
            res.Append(encoder.LastResult());
        const bool aborted = context.WithLock([&] { return context.getCaptureInfo().getEncodingAborted(); });
        // A failed or aborted run has removed its file: the capture ends without one, and the
        // client reads why with its next state request.
        const bool failed = aborted || res.HasError();
        context.WithLock([&] {
            context.getCaptureInfo().setCaptureState(failed ? CaptureStateCode::Ended
                                                            : CaptureStateCode::Encoded);
            if (failed)
                context.getCaptureInfo().setEncodingAborted(true);
        });
        NoteFailure(context, res);
        context.setState(&CcDone::Instance());
        cmd->setHandled(true);
        LogResult(context, res);
        return;
    } else {
        return;
    }
    Conclude(context, cmd, res);
}

// ---------------------------------------------------------------------------------------------
// CcDone

void CcDone::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    switch (cmd->getType()) {
    case CcCmdDownloadStartStop::kType: {
        // The samples lay on the probe that went: the download is refused, saying so.
        const auto* request = dyn_cast<CcCmdDownloadStartStop>(cmd);
        if (!request || !request->getStart() || context.LostWithProbe())
            return;
        // A store that failed to open makes the first packet written to it fail.
        CcTransferSamples::Enter(context);
        cmd->setHandled(true);
        return;
    }
    case CcCmdCaptureInfoReq::kType: {
        auto* request = dyn_cast<CcCmdCaptureInfoReq>(cmd);
        if (!request || request->getCaptureUuid() != context.getCaptureUuid())
            return;
        VelRes failure;
        context.WithLock([&] {
            context.getCaptureInfo().setCaptureState(CaptureStateCode::Ended);
            if (request->getInfoOut())
                *request->getInfoOut() = context.getCaptureInfo();
            failure = context.getCaptureFailure();
        });
        // Logged when it happened; the client gets it with every state request.
        cmd->AddResult(failure);
        cmd->setHandled(true);
        return;
    }
    case CcCmdDeleteCaptureReq::kType: {
        auto* request = dyn_cast<CcCmdDeleteCaptureReq>(cmd);
        if (!request)
            return;
        VelRes res = FinaliseSamplesFile(context, request->getUpdateSdf());
        context.setState(&CcDeleteCapture::Instance());
        auto del = std::make_unique<CcCmdDeleteCapture>();
        del->setCaptureUuid(request->getCaptureUuid());
        PostCmd(context, std::move(del));
        cmd->setHandled(true);
        Conclude(context, cmd, res);
        return;
    }
    default:
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
}

VelRes CcDone::FinaliseSamplesFile(CcContext& context, bool updateSdf)
{
    VelRes res;
    const CaptureConfigKarvo* config = context.getCaptureConfig();
    if (!config)
        return res;
    const QString samples = config->getSamplesFile();
    const QString temp = EncodeRawSamples::TempName(samples);
    // A file under the temporary name that this capture's encoding did not finish is what an
    // encoding of an earlier capture, or one cut short by the end of the program, left there:
    // never the samples of this capture.
    const bool encoded = context.getEncoder().FinishedFile() == temp && QFile::exists(temp);
    if (!updateSdf || !encoded) {
        if (QFile::exists(temp) && !QFile::remove(temp))
            res.AddEntry(KsErr::CcTempSdfDeleteFailed,
                         QString("Failed to delete temporary sdf file %1.").arg(temp));
    }
    if (!updateSdf)
        return res;
    // The samples file is replaced only by a finished encoding, in one step: a reader sees the
    // old file or the new one, never none.
    if (!encoded) {
        res.AddEntry(KsErr::CcTempSdfRenameFailed,
                     QString("The sample data file %1 was not updated: the capture has no encoded file %2.")
                         .arg(samples, temp));
        return res;
    }
    // The encoder synced the file, its state byte last; the rename reaches the disk with the
    // folder.
    QString why;
    if (!VelDurable::RenameOver(temp, samples, &why))
        res.AddEntry(KsErr::CcTempSdfRenameFailed,
                     QString("Failed to rename temporary sdf file %1 to %2: %3").arg(temp, samples, why));
    return res;
}

// ---------------------------------------------------------------------------------------------
// CcDeleteCapture

void CcDeleteCapture::HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction)
{
    if (!cmd || cmd->isHandled())
        return;
    auto* request = dyn_cast<CcCmdDeleteCapture>(cmd);
    if (!request) {
        CcState::HandleCmd(context, cmd, sendAction);
        return;
    }
    const quint32 captureUuid = request->getCaptureUuid();
    VelRes res;
    // The capture went with its probe: no probe holds it, a probe plugged in since least of all.
    bool success = true;
    if (!context.LostWithProbe()) {
        auto kcom = std::make_unique<KComCmd_DeleteCapture>();
        kcom->Payload().setUuid(static_cast<int32_t>(captureUuid));
        if (!context.SendAndWait(std::move(kcom), res))
            res.AddError(KsErr::KComCaptureDeleteSendFailed);
        success = context.WithLock([&] { return context.getSuccess(); });
    }
    if (!success) {
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
        res.AddEntry(KsErr::CcCaptureDeleteFailed,
                     QString("Failed to delete capture with UUID %1.").arg(captureUuid));
    } else if (request->getOption1() || request->getOption2()) {
        SetStateCode(context, CaptureStateCode::Ended);
        context.setState(&CcDone::Instance());
    }
    if (res.HasError())
        NotifyClients(context, res);
    cmd->setHandled(true);
    // The context does not outlive a delete, whatever its outcome.
    if (CaptureControl* owner = context.getOwner())
        owner->RemoveContext(captureUuid);
}
