#include "services/internal/KsGrpcServiceHwUnit.h"
#include "services/internal/KsPeerAddress.h"

#include "capture/CcCmds.h"
#include "capture/CcResources.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "hwlink/HwCmdMmrAccess.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "server/KsErrorCodes.h"

#include <chrono>
#include <functional>

namespace {

QString Hex(quint32 value)
{
    return QString::number(value, 16);
}

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

// A register access whose data, after it has run, outlives it: the queue deletes the command.
class KsMmrAccessCmd : public HwCmdMmrAccess
{
public:
    explicit KsMmrAccessCmd(quint32& dataOut) : dataOut(dataOut) {}
    ~KsMmrAccessCmd() override { dataOut = getData(); }

private:
    quint32& dataOut;
};

// The access of an MmrAcces message: its first data entry only, value and mask 0 without one.
void FillAccess(HwCmdMmrAccess& cmd, const zelGrpc::MmrAcces& access)
{
    cmd.setAccessType(access.type());
    cmd.setMode(access.mode());
    cmd.setAddress(access.addr());
    if (access.data_size() > 0) {
        cmd.setData(access.data(0).value());
        cmd.setMask(access.data(0).mask());
    }
}

QString AccessText(const zelGrpc::MmrAcces& access)
{
    const quint32 value = access.data_size() > 0 ? access.data(0).value() : 0;
    const quint32 mask = access.data_size() > 0 ? access.data(0).mask() : 0;
    return QString("type : 0x%1\nmode : 0x%2\n\naddr : 0x%3\ndata : 0x%4\nmask : 0x%5\n\n")
        .arg(Hex(access.type()), Hex(access.mode()), Hex(access.addr()), Hex(value), Hex(mask));
}

void SetRange(zelGrpc::Range* range, const CcRange& value)
{
    range->set_min(value.min);
    range->set_max(value.max);
}

} // namespace

KsGrpcServiceHwUnit::KsGrpcServiceHwUnit(int port, QObject* parent) : KsGrpcService(port, parent) {}

bool KsGrpcServiceHwUnit::Execute(KsCmd* cmd, VelRes& res)
{
    cmd->setResult(&res);
    QueueCmdAndWait(cmd, true);
    return !res.HasError();
}

bool KsGrpcServiceHwUnit::LookUpCaptureUnit(quint32 logicalUnitUuid, quint32 captureUnitIndex,
                                            quint32& captureUnitUuid, quint32& linkUuid)
{
    VelRes res;
    if (!resources) {
        res.AddEntry(
            KsErr::ResCaptureUnitUuidNotFound,
            QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                .arg(logicalUnitUuid)
                .arg(captureUnitIndex));
    } else {
        res.Append(resources->GetCaptureUnitUuid(logicalUnitUuid, captureUnitIndex, captureUnitUuid));
        if (!res.HasError())
            res.Append(resources->GetLinkUuid(logicalUnitUuid, captureUnitIndex, linkUuid));
    }
    if (!res.HasError())
        return true;
    SetLastError(res);
    return false;
}

bool KsGrpcServiceHwUnit::LookUpLink(quint32 logicalUnitUuid, quint32& linkUuid)
{
    if (resources && resources->GetUnitLinkOfLogicUnit(logicalUnitUuid, linkUuid))
        return true;
    // Nothing to test without a link: the client learns so instead of a success.
    VelRes res;
    res.AddEntry(KsErr::ResUnitLinkNotFoundForLogicalUnit,
                 QString("Unit link not found for logical unit UUID %1.").arg(logicalUnitUuid));
    SetLastError(res);
    return false;
}

template <class Segments>
bool KsGrpcServiceHwUnit::MemConfigOf(quint32 logicalUnitUuid, const Segments& segments,
                                      QMap<quint32, quint32>& memConfig)
{
    QList<quint32> captureUnits;
    VelRes res;
    if (!resources || !resources->GetCaptureUnitUuids(logicalUnitUuid, captureUnits))
        res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                     QString("Capture unit UUID not found for logical unit UUID %1.").arg(logicalUnitUuid));
    else if (segments.size() > captureUnits.size())
        res.AddEntry(
            KsErr::ResCaptureUnitOutOfRange,
            QString("The request gives %1 memory segments for the %2 capture units of logical unit UUID %3.")
                .arg(segments.size())
                .arg(captureUnits.size())
                .arg(logicalUnitUuid));
    if (res.HasError()) {
        SetLastError(res);
        return false;
    }
    // Segment i sizes capture unit i; the segments' own uuids are not read.
    for (int i = 0; i < segments.size(); ++i)
        memConfig.insert(captureUnits.at(i), quint32(segments.Get(i).size()));
    return true;
}

grpc::Status KsGrpcServiceHwUnit::MmrAccess(grpc::ServerContext*, const zelGrpc::MmrAccessRequest* request,
                                            zelGrpc::MmrAccessReply* reply)
{
    emit Log(
        QString(
            "KsGrpcServiceHwUnit::MmrAccess\nwrite : %1\naddress : 0x%2\ndata : 0x%3\nmask : 0x%4\nportnr : "
            "0x%5\n\n")
            .arg(request->write() ? 1 : 0)
            .arg(Hex(request->address()), Hex(request->data()), Hex(request->mask()),
                 Hex(quint32(getPort()))),
        VelLog::Info, false);
    // The plain access names no register area: it is one of the probe's platform registers,
    // written or read as the request says.
    quint32 data = 0;
    auto* cmd = new KsMmrAccessCmd(data);
    cmd->setWrite(request->write());
    cmd->setProbeAccess(true);
    cmd->setAccessType(request->write() ? 1 : 0);
    cmd->setAddress(request->address());
    cmd->setData(request->data());
    cmd->setMask(request->mask());
    VelRes res;
    reply->set_success(Execute(cmd, res));
    reply->set_data(data);
    return grpc::Status::OK;
}

template <class Reply>
void KsGrpcServiceHwUnit::RunAccess(const QString& head, const zelGrpc::MmrAcces& access,
                                    const std::function<void(HwCmdMmrAccess&)>& target, Reply* reply)
{
    emit Log(head + AccessText(access), VelLog::Info, false);
    quint32 data = 0;
    auto* cmd = new KsMmrAccessCmd(data);
    target(*cmd);
    FillAccess(*cmd, access);
    VelRes res;
    reply->set_success(Execute(cmd, res));
    if (access.type() == 0)
        reply->add_data(data);
}

grpc::Status KsGrpcServiceHwUnit::MmrAccesProbe(grpc::ServerContext*,
                                                const zelGrpc::MmrAccesProbeRequest* request,
                                                zelGrpc::MmrAccesProbeReply* reply)
{
    RunAccess(
        QString("KsGrpcServiceHwUnit::MmrAccesProbe\nbank : 0x%1\nindex : 0x%2\n\n")
            .arg(Hex(request->bank()), Hex(request->index())),
        request->mmracces(),
        [request](HwCmdMmrAccess& cmd) {
            cmd.setProbeAccess(true);
            cmd.setBank(request->bank());
            cmd.setIndex(request->index());
        },
        reply);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::MmrAccesIp(grpc::ServerContext*, const zelGrpc::MmrAccesIpRequest* request,
                                             zelGrpc::MmrAccesIpReply* reply)
{
    RunAccess(
        QString("KsGrpcServiceHwUnit::MmrAccesIp\nlinkindex : 0x%1\n\n").arg(Hex(request->linkindex())),
        request->mmracces(),
        [request](HwCmdMmrAccess& cmd) {
            cmd.setIpAccess(true);
            cmd.setIndex(request->linkindex());
        },
        reply);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::SendProjectFile(grpc::ServerContext* context,
                                                  const zelGrpc::SendProjectFileRequest* request,
                                                  zelGrpc::SendProjectFileReply* reply)
{
    QMap<quint32, quint32> memConfig;
    if (!MemConfigOf(request->logicalunituuid(), request->memorysegment(), memConfig)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto* cmd = new RmCmdUpdateProjectFile();
    cmd->setSessionUuid(request->sessionuuid());
    cmd->setLogicalUnitUuid(request->logicalunituuid());
    cmd->setFileName(Text(request->filename()));
    cmd->setFileData(QByteArray(request->filecontent().data(), int(request->filecontent().size())));
    cmd->setTxLaneRate(request->txlanerate());
    cmd->setRxLaneRate(request->rxlanerate());
    cmd->setNrOfLanes(request->nroflanes());
    cmd->setTransceiverType(Text(request->xceivertype()));
    if (request->xceiverequal() == zelGrpc::SendProjectFileRequest::LPM ||
        request->xceiverequal() == zelGrpc::SendProjectFileRequest::DFE)
        cmd->setEqualizationType(request->xceiverequal());
    cmd->setMemConfig(memConfig);
    cmd->setIpUuid(Text(request->ipuuid()));
    cmd->setEcoId(quint16(request->ecoid()));
    cmd->setIbertMode(request->ibertmode());
    if (request->iptype() == zelGrpc::SendProjectFileRequest::DefaultIp ||
        request->iptype() == zelGrpc::SendProjectFileRequest::ExtendedWidthIp)
        cmd->setIpType(request->iptype());
    // Resource management takes the file only from a connection that holds the session.
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    VelRes res;
    reply->set_success(Execute(cmd, res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::CloseProjectFile(grpc::ServerContext*,
                                                   const zelGrpc::CloseProjectFileRequest* request,
                                                   zelGrpc::CloseProjectFileReply* reply)
{
    auto* cmd = new RmCmdCloseProjectFile();
    cmd->setLogicalUnitUuid(request->logicalunituuid());
    VelRes res;
    reply->set_success(Execute(cmd, res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::LinkMemoryAllocation(grpc::ServerContext*,
                                                       const zelGrpc::LinkMemoryAllocationRequest* request,
                                                       zelGrpc::LinkMemoryAllocationReply* reply)
{
    QMap<quint32, quint32> memConfig;
    if (!MemConfigOf(request->logicalunituuid(), request->memorysegment(), memConfig)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto* cmd = new RmCmdReallocateLinkMemory();
    // Resource management reads the field as the logical unit's uuid.
    cmd->setUnitLinkUuid(request->logicalunituuid());
    cmd->setMemConfig(memConfig);
    cmd->setRetry(true);
    cmd->setRetries(100);
    cmd->setRetryDelay(10);
    VelRes res;
    reply->set_success(Execute(cmd, res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::CaptureFeatures(grpc::ServerContext*,
                                                  const zelGrpc::CaptureFeaturesRequest* request,
                                                  zelGrpc::CaptureFeaturesReply* reply)
{
    quint32 captureUnitUuid = 0;
    quint32 linkUuid = 0;
    if (!LookUpCaptureUnit(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid,
                           linkUuid))
        return grpc::Status::OK;
    quint32 version = 1;
    CcCaptureFeatures features;
    auto* cmd = new CcCmdCaptureFeatures();
    cmd->setLinkUuid(linkUuid);
    cmd->setCaptureUuid(captureUnitUuid);
    cmd->setVersionOut(&version);
    cmd->setFeaturesOut(&features);
    VelRes res;
    Execute(cmd, res);
    reply->set_version(version);
    for (const CcChannelGroup& group : features.channelGroups) {
        zelGrpc::CaptureFeaturesReply::ChannelGroup* out = reply->add_channelgroup();
        out->set_name(group.name.toStdString());
        for (quint32 index : group.indexes)
            out->add_indices(index);
    }
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::CaptureRanges(grpc::ServerContext*,
                                                const zelGrpc::CaptureRangesRequest* request,
                                                zelGrpc::CaptureRangesReply* reply)
{
    quint32 captureUnitUuid = 0;
    quint32 linkUuid = 0;
    if (!LookUpCaptureUnit(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid,
                           linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    quint32 memory = 0;
    if (!resources->GetSessionCaptureUnitMemory(linkUuid, captureUnitUuid, memory)) {
        VelRes res;
        res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                     QString("Capture unit UUID %1 not found in the session in use of link UUID %2.")
                         .arg(captureUnitUuid)
                         .arg(linkUuid));
        SetLastError(res);
        reply->set_success(false);
        return grpc::Status::OK;
    }
    ::CaptureRanges ranges;
    auto* cmd = new CcCmdCaptureRanges();
    cmd->setLinkUuid(linkUuid);
    cmd->setCaptureUuid(captureUnitUuid);
    cmd->setIpType(request->iptype() == zelGrpc::CaptureRangesRequest::ExtendedWidthIp ? 1 : 0);
    cmd->setSampleWidth(request->samplewidth());
    cmd->setIpMemory(request->ipmemory());
    cmd->setProbeMemory(memory);
    cmd->setInit(request->init());
    // Capture control passes Burst (0) and Streaming (1) on; anything else leaves the probe's
    // default.
    cmd->setTransferType(quint32(request->transfertype()));
    cmd->setTransferTypeChanged(request->transfertypechanged());
    cmd->setNrOfCaptures(request->nrofcaptures());
    cmd->setNrOfCapturesChanged(request->nrofcaptureschanged());
    cmd->setSamplesPerCapture(request->samplespercapture());
    cmd->setSamplesPerCaptureChanged(request->samplespercapturechanged());
    cmd->setTriggerPosition(request->triggerposition());
    cmd->setTriggerPositionChanged(request->triggerpositionchanged());
    cmd->setRangesOut(&ranges);
    VelRes res;
    const bool success = Execute(cmd, res);
    SetRange(reply->mutable_nrofcapturesrange(), ranges.getNrOfCapturesRange());
    reply->set_nrofcaptures(ranges.getNrOfCaptures());
    SetRange(reply->mutable_samplespercapturerange(), ranges.getSamplesPerCaptureRange());
    for (quint64 value : ranges.getSamplesPerCaptureList())
        reply->add_samplespercapturelist(value);
    reply->set_samplespercapture(ranges.getSamplesPerCapture());
    SetRange(reply->mutable_triggerpositionrange(), ranges.getTriggerPositionRange());
    reply->set_triggerposition(ranges.getTriggerPosition());
    reply->set_success(success);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::IbertConfig(grpc::ServerContext*,
                                              const zelGrpc::IbertConfigRequest* request,
                                              zelGrpc::IbertConfigReply* reply)
{
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto* cmd = new KsCmdConfigIbert();
    cmd->setLinkUuid(linkUuid);
    for (int i = 0; i < request->ibertconfig_size(); ++i) {
        const zelGrpc::IbertConfig& in = request->ibertconfig(i);
        KsIbertSetting setting;
        setting.chId = in.channelindex();
        setting.resetStats = in.resetstats();
        if (in.prbstype() >= zelGrpc::IbertConfig::Prbs7 && in.prbstype() <= zelGrpc::IbertConfig::SquareN)
            setting.prbsType = quint32(in.prbstype());
        setting.txDiffCtrl = in.txdiffctrl();
        setting.dfeEnable = in.dfeenable();
        setting.rxInvPolarity = in.rxinvpolarity();
        setting.txInvPolarity = in.txinvpolarity();
        setting.txReset = in.txreset();
        setting.rxReset = in.rxreset();
        setting.txInjectError = in.txinjecterror();
        cmd->setSetting(quint32(i), setting);
    }
    VelRes res;
    reply->set_success(Execute(cmd, res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::IbertControl(grpc::ServerContext*,
                                               const zelGrpc::IbertControlRequest* request,
                                               zelGrpc::IbertControlReply* reply)
{
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    KsIbertControl control;
    for (quint32 channel : request->channelindex())
        control.channels.append(channel);
    control.start = request->start();
    control.stop = request->stop();
    control.restart = request->restart();
    auto* cmd = new KsCmdControlIbert();
    cmd->setLinkUuid(linkUuid);
    cmd->setControl(control);
    VelRes res;
    reply->set_success(Execute(cmd, res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::IbertState(grpc::ServerContext*, const zelGrpc::IbertStateRequest* request,
                                             zelGrpc::IbertStateReply* reply)
{
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    QList<CcIbertChannelState> states;
    auto* cmd = new KsCmdIbertState();
    cmd->setLinkUuid(linkUuid);
    cmd->setStatesOut(&states);
    VelRes res;
    const bool success = Execute(cmd, res);
    for (const CcIbertChannelState& state : states) {
        zelGrpc::IbertState* out = reply->add_ibertstate();
        out->set_channelindex(state.channelIndex);
        out->set_locked(state.locked);
        out->set_bits(state.bits);
        out->set_errors(state.errors);
        out->set_biterrorrate(state.bitErrorRate);
    }
    reply->set_success(success);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::EyeScanControl(grpc::ServerContext*,
                                                 const zelGrpc::EyeScanControlRequest* request,
                                                 zelGrpc::EyeScanControlReply* reply)
{
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    QList<KsEyeScanGeometry> geometry;
    auto* cmd = new KsCmdEyeScanControl();
    cmd->setLinkUuid(linkUuid);
    for (const zelGrpc::EyeScanControlRequest::Config& config : request->config()) {
        const bool known = config.scantype() == zelGrpc::Fast || config.scantype() == zelGrpc::HighRes;
        cmd->addSetting(KsEyeScanSetting{config.chid(), known ? quint32(config.scantype()) : 0});
    }
    cmd->setStart(request->start());
    cmd->setStop(request->stop());
    cmd->setGeometryOut(&geometry);
    VelRes res;
    const bool success = Execute(cmd, res);
    for (const KsEyeScanGeometry& g : geometry) {
        zelGrpc::EyeScanControlReply::Config* out = reply->add_config();
        out->set_chid(g.chId);
        out->set_xsteps(g.xSteps);
        out->set_ysteps(g.ySteps);
    }
    reply->set_success(success);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::EyeScanValue(grpc::ServerContext* context,
                                               const zelGrpc::EyeScanValueRequest* request,
                                               grpc::ServerWriter<zelGrpc::EyeScanValueReply>* writer)
{
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid))
        return grpc::Status::OK;
    // Shared with the scan's context: whichever side ends first leaves the other a live object.
    auto handOff = std::make_shared<KsEyeScanHandOff>();
    auto* cmd = new KsCmdEyeScanValue();
    cmd->setLinkUuid(linkUuid);
    cmd->setChannelIndex(request->channelindex());
    cmd->setHandOff(handOff);
    VelRes res;
    // Nothing would ever come for a stream that capture control did not take.
    if (!Execute(cmd, res) || !handOff->IsRegistered()) {
        handOff->Close();
        return grpc::Status::OK;
    }
    zelGrpc::EyeScanValueReply started;
    started.set_started(true);
    writer->Write(started);
    // The request mutex is free meanwhile: the scan's start and the port's other RPCs go on.
    while (!context->IsCancelled()) {
        std::unique_ptr<KsEyeScanValue> batch = handOff->Take(std::chrono::milliseconds(kEyeScanPollMs));
        if (!batch) {
            if (handOff->IsFinished())
                break;
            continue;
        }
        zelGrpc::EyeScanValueReply reply;
        for (const KsEyeScanPoint& point : batch->points) {
            zelGrpc::EyeScanValueReply::Value* out = reply.add_value();
            out->set_chid(point.chId);
            out->set_xpos(point.xPos);
            out->set_ypos(point.yPos);
            out->set_value(point.value);
        }
        reply.set_done(batch->done);
        writer->Write(reply);
        handOff->Release();
        if (batch->done)
            break;
    }
    // Later batches of a cancelled stream are refused at once on the message path.
    handOff->Close();
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::SdfExpandBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfExpandBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfExpandBusReply>* writer)
{
    return sdfJobs.SdfExpandBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfCreateBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfCreateBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfCreateBusReply>* writer)
{
    return sdfJobs.SdfCreateBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfSwapBus(grpc::ServerContext* context,
                                             const zelGrpc::SdfSwapBusRequest* request,
                                             grpc::ServerWriter<zelGrpc::SdfSwapBusReply>* writer)
{
    return sdfJobs.SdfSwapBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfExport(grpc::ServerContext* context,
                                            const zelGrpc::SdfExportRequest* request,
                                            grpc::ServerWriter<zelGrpc::SdfExportReply>* writer)
{
    return sdfJobs.SdfExport(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfExportAbort(grpc::ServerContext*, const zelGrpc::SdfExportAbortRequest*,
                                                 zelGrpc::SdfExportAbortReply* reply)
{
    return sdfJobs.SdfExportAbort(reply);
}
