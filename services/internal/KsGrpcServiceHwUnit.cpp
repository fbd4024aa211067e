/*
 * Answers the RPCs of a hardware unit: most handlers turn the request into a command, wait for it
 * in Execute and copy its results into the reply. Before that they check whether the service
 * refuses work and, where the request names a logical unit, look up the uuids the command needs. A
 * failed lookup or command does not become a gRPC error: the status stays OK, and the reply's
 * success flag, where the handler sets one, tells the outcome. EyeScanValue goes on streaming
 * after its command has ended, and the Sdf handlers pass their call to sdfJobs.
 */
#include "services/internal/KsGrpcServiceHwUnit.h"
#include "services/internal/KsPeerAddress.h"

#include "capture/CcCmds.h"
#include "capture/CcResources.h"
#include "capture/KsCmdEyeScan.h"
#include "capture/KsCmdIbert.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "services/KsClientPath.h"

#include <QDir>
#include <QRegularExpression>

#include <chrono>
#include <functional>

namespace {

// Gives lowercase digits without prefix or padding: 255 becomes "ff" and 0 becomes "0". The log
// formats supply the "0x" themselves.
QString Hex(quint32 value)
{
    return QString::number(value, 16);
}

// The length is passed along, so a NUL byte inside the field does not cut the string short.
// SamplesFilePath depends on that: its test for a NUL character could not find one that had
// already ended the string here.
QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

// A register access whose data, after it has run, outlives it: the queue deletes the command.
class KsMmrAccessCmd : public HwCmdMmrAccess
{
public:
    explicit KsMmrAccessCmd(quint32& dataOut) : dataOut(dataOut) {}
    // Runs before the base class part is destroyed, so getData can still be called. The variable
    // gets its value only at this moment, which is why MmrAccess and RunAccess read theirs after
    // Execute has returned and not earlier.
    ~KsMmrAccessCmd() override { dataOut = getData(); }

private:
    // Refers to a local variable of the waiting handler, which has to stay alive until the command
    // is deleted.
    quint32& dataOut;
};

// The access of an MmrAcces message: its first data entry only, value and mask 0 without one.
void FillAccess(HwCmdMmrAccess& cmd, const zelGrpc::MmrAcces& access)
{
    cmd.setAccessType(access.type());
    cmd.setMode(access.mode());
    cmd.setAddress(access.addr());
    // An empty repeated field has no element 0 to read, so the size is tested before data(0) is
    // touched. Further entries of the message are ignored.
    if (access.data_size() > 0) {
        cmd.setData(access.data(0).value());
        cmd.setMask(access.data(0).mask());
    }
}

// Describes the same first entry that FillAccess hands to the command, so the log shows what is
// really accessed. Change both together if more entries are ever to be used.
QString AccessText(const zelGrpc::MmrAcces& access)
{
    const quint32 value = access.data_size() > 0 ? access.data(0).value() : 0;
    const quint32 mask = access.data_size() > 0 ? access.data(0).mask() : 0;
    return QString("type : 0x%1\nmode : 0x%2\n\naddr : 0x%3\ndata : 0x%4\nmask : 0x%5\n\n")
        .arg(Hex(access.type()), Hex(access.mode()), Hex(access.addr()), Hex(value), Hex(mask));
}

// Callers pass the result of a mutable_ accessor, which creates the sub-message inside the reply.
// The reply keeps owning it, and the range is present for the client even when both limits are 0.
void SetRange(zelGrpc::Range* range, const CcRange& value)
{
    range->set_min(value.min);
    range->set_max(value.max);
}

} // namespace

KsGrpcServiceHwUnit::KsGrpcServiceHwUnit(int port, QObject* parent) : KsGrpcService(port, parent) {}

// Puts the service into the state in which handlers turn requests away, with the given result as
// the reason. Calling it again replaces the reason; the mutex keeps a handler from copying it
// halfway through such a change.
void KsGrpcServiceHwUnit::RefuseEverything(const VelRes& why)
{
    {
        QMutexLocker lock(&refusalMutex);
        refusal = why;
    }
    // Raised only after the reason is stored: a handler that sees the flag set must find the
    // reason in place and not an empty result.
    refusing.store(true);
}

// Tells a handler to give up and records the reason as the last error on the way, so the caller
// only has to return. CaptureFeatures and EyeScanValue call it directly, as neither sets a success
// flag in a reply.
bool KsGrpcServiceHwUnit::Refusing()
{
    // The usual case ends here with one atomic read, without taking the mutex on each request.
    if (!refusing.load())
        return false;
    VelRes why;
    {
        // Only the copy is made under the lock; SetLastError runs after it is released, so the two
        // never hold up another handler together.
        QMutexLocker lock(&refusalMutex);
        why = refusal;
    }
    SetLastError(why);
    return true;
}

// Ties a command to the caller's result object, queues it and blocks until it is done. The result
// is passed by address, so it has to live until the wait is over, which a local of the handler
// does. Returns false only if the result holds an error. Everything a command writes through an
// out pointer may be read once this has returned.
bool KsGrpcServiceHwUnit::Execute(std::unique_ptr<KsCmd> cmd, VelRes& res)
{
    // Has to come before the move: afterwards the unique_ptr given here is empty and the command
    // belongs to the queue.
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    return !res.HasError();
}

// Translates what a client knows, a logical unit and an index into its capture units, to the two
// uuids that commands take. On false the last error is already set, so callers just return. True
// also proves that resources is not null, and CaptureRanges and SetCaptureConfig use the pointer
// afterwards without a test of their own.
bool KsGrpcServiceHwUnit::LookUpCaptureUnit(quint32 logicalUnitUuid, quint32 captureUnitIndex,
                                            quint32& captureUnitUuid, quint32& linkUuid)
{
    VelRes res;
    // Without resource management no unit can be known, so the client gets the same error code as
    // for an unknown index.
    if (!resources) {
        res.AddEntry(
            KsErr::ResCaptureUnitUuidNotFound,
            QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                .arg(logicalUnitUuid)
                .arg(captureUnitIndex));
    } else {
        // The link is looked up only when the capture unit was found, so the client gets the first
        // cause and not a second error that follows from it. If the link lookup is the one that
        // fails, captureUnitUuid may already have been written; the outputs count only when the
        // method returns true.
        res.Append(resources->GetCaptureUnitUuid(logicalUnitUuid, captureUnitIndex, captureUnitUuid));
        if (!res.HasError())
            res.Append(resources->GetLinkUuid(logicalUnitUuid, captureUnitIndex, linkUuid));
    }
    if (!res.HasError())
        return true;
    SetLastError(res);
    return false;
}

// The variant for commands that work on the capture unit alone. As the link is not asked for, a
// missing link cannot make such a request fail. The last error is set on false, as in
// LookUpCaptureUnit.
bool KsGrpcServiceHwUnit::LookUpCaptureUnitOnly(quint32 logicalUnitUuid, quint32 captureUnitIndex,
                                                quint32& captureUnitUuid)
{
    VelRes res;
    if (!resources)
        res.AddEntry(
            KsErr::ResCaptureUnitUuidNotFound,
            QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                .arg(logicalUnitUuid)
                .arg(captureUnitIndex));
    else
        res.Append(resources->GetCaptureUnitUuid(logicalUnitUuid, captureUnitIndex, captureUnitUuid));
    if (!res.HasError())
        return true;
    SetLastError(res);
    return false;
}

// The common path of the handlers that need one capture unit and one command: look up, let the
// caller build the command, run it. The factory is called at most once, and only after a
// successful lookup, so it need not deal with unknown units. It runs within this call, so it may
// capture the handler's request and locals by reference or pointer.
bool KsGrpcServiceHwUnit::RunCaptureCmd(quint32 logicalUnitUuid, quint32 captureUnitIndex, bool withLink,
                                        const std::function<std::unique_ptr<KsCmd>(quint32, quint32)>& make)
{
    quint32 captureUnitUuid = 0;
    // Stays 0 when withLink is false, and make receives that 0. A factory used with withLink false
    // must therefore ignore its second argument, as those of EncodeStartStop and DeleteCapture do.
    quint32 linkUuid = 0;
    const bool found = withLink
                           ? LookUpCaptureUnit(logicalUnitUuid, captureUnitIndex, captureUnitUuid, linkUuid)
                           : LookUpCaptureUnitOnly(logicalUnitUuid, captureUnitIndex, captureUnitUuid);
    if (!found)
        return false;
    VelRes res;
    // The command's own result ends with this method; the caller learns only whether it held an
    // error.
    return Execute(make(captureUnitUuid, linkUuid), res);
}

// Finds the link for the handlers that address a whole link and not one capture unit: the Ibert
// ones and the eye scan. A missing resource management is treated like a missing link, and on
// false the last error is set.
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

// A template because SendProjectFile and LinkMemoryAllocation pass the repeated segments of their
// own request types; size() and Get(i) are what it needs from them. Fills memConfig with capture
// unit uuid to segment size and leaves it untouched on an error. Fewer segments than capture units
// are accepted: with units 7 and 9 and a single segment of 1024, the map holds only 7 -> 1024. No
// segments at all give an empty map and true.
template <class Segments>
bool KsGrpcServiceHwUnit::MemConfigOf(quint32 logicalUnitUuid, const Segments& segments,
                                      QMap<quint32, quint32>& memConfig)
{
    // The order of this list matters: the position of a uuid in it decides which segment it gets.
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
    // One exit for both errors, ahead of the loop: at(i) below is valid only because the segment
    // count has been checked against the number of capture units.
    if (res.HasError()) {
        SetLastError(res);
        return false;
    }
    // Segment i sizes capture unit i; the segments' own uuids are not read.
    for (int i = 0; i < segments.size(); ++i)
        memConfig.insert(captureUnits.at(i), quint32(segments.Get(i).size()));
    // The count is bounded by the capture units, so each segment has found its unit by now.
    return true;
}

// Reads or writes a single register with the address, data and mask taken straight from the
// request. It fills the command by itself instead of using RunAccess, since the request carries no
// MmrAcces message, bank or index.
grpc::Status KsGrpcServiceHwUnit::MmrAccess(grpc::ServerContext*, const zelGrpc::MmrAccessRequest* request,
                                            zelGrpc::MmrAccessReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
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
    // Bound to the local above, which receives the register's value when the queue deletes the
    // command.
    auto cmd = std::make_unique<KsMmrAccessCmd>(data);
    cmd->setWrite(request->write());
    cmd->setProbeAccess(true);
    // The same coding as the type field of an MmrAcces message: 1 writes and 0 reads. RunAccess
    // relies on it too when it returns data for type 0 only.
    cmd->setAccessType(request->write() ? 1 : 0);
    cmd->setAddress(request->address());
    cmd->setData(request->data());
    cmd->setMask(request->mask());
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    // Set for a write and after a failure as well, so the value means something to the client only
    // together with success and a read request.
    reply->set_data(data);
    return grpc::Status::OK;
}

// The shared body of MmrAccesProbe and MmrAccesIp: it logs, builds the command, lets target say
// where the access goes and adds the fields common to both. Reply is a template parameter because
// the two reply types are unrelated classes that both offer set_success and add_data. The refusal
// check is left to the callers.
template <class Reply>
void KsGrpcServiceHwUnit::RunAccess(const QString& head, const zelGrpc::MmrAcces& access,
                                    const std::function<void(HwCmdMmrAccess&)>& target, Reply* reply)
{
    emit Log(head + AccessText(access), VelLog::Info, false);
    quint32 data = 0;
    auto cmd = std::make_unique<KsMmrAccessCmd>(data);
    // Called directly, before the command is queued, so a callback that captures the request
    // pointer is valid for as long as it is needed.
    target(*cmd);
    FillAccess(*cmd, access);
    VelRes res;
    // Must come before data is used: the variable is still 0 until the command has been run and
    // deleted.
    reply->set_success(Execute(std::move(cmd), res));
    if (access.type() == 0)
        reply->add_data(data);
}

// Addresses a register of the probe by bank and index in addition to the address inside the access
// message. The callback sets only these; FillAccess adds the rest.
grpc::Status KsGrpcServiceHwUnit::MmrAccesProbe(grpc::ServerContext*,
                                                const zelGrpc::MmrAccesProbeRequest* request,
                                                zelGrpc::MmrAccesProbeReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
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

// Like MmrAccesProbe, but the access goes to the IP behind a link: the link index takes the place
// of the index, and no bank is set.
grpc::Status KsGrpcServiceHwUnit::MmrAccesIp(grpc::ServerContext*, const zelGrpc::MmrAccesIpRequest* request,
                                             zelGrpc::MmrAccesIpReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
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

// Hands a project file with its lane, transceiver and memory settings to resource management. The
// memory segments are checked first, so a request with too many of them fails before any command
// exists.
grpc::Status KsGrpcServiceHwUnit::SendProjectFile(grpc::ServerContext* context,
                                                  const zelGrpc::SendProjectFileRequest* request,
                                                  zelGrpc::SendProjectFileReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    QMap<quint32, quint32> memConfig;
    if (!MemConfigOf(request->logicalunituuid(), request->memorysegment(), memConfig)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto cmd = std::make_unique<RmCmdUpdateProjectFile>();
    cmd->setSessionUuid(request->sessionuuid());
    cmd->setLogicalUnitUuid(request->logicalunituuid());
    cmd->setFileName(Text(request->filename()));
    // Built with an explicit size, so zero bytes in the file's content are kept. The array owns a
    // copy and does not depend on the request's memory.
    cmd->setFileData(QByteArray(request->filecontent().data(), int(request->filecontent().size())));
    cmd->setTxLaneRate(request->txlanerate());
    cmd->setRxLaneRate(request->rxlanerate());
    cmd->setNrOfLanes(request->nroflanes());
    cmd->setTransceiverType(Text(request->xceivertype()));
    // Only the two named equalizations are passed on; with any other value the setter is not
    // called and the command keeps its own default. The IP type below is handled in the same
    // manner.
    if (request->xceiverequal() == zelGrpc::SendProjectFileRequest::LPM ||
        request->xceiverequal() == zelGrpc::SendProjectFileRequest::DFE)
        cmd->setEqualizationType(request->xceiverequal());
    cmd->setMemConfig(memConfig);
    cmd->setIpUuid(Text(request->ipuuid()));
    cmd->setEcoId(quint16(request->ecoid()));
    cmd->setIbertMode(request->ibertmode());
    if (request->iptype() == zelGrpc::SendProjectFileRequest::ExtendedWidthIp)
        cmd->setIpType(IpType::ExtendedWidth);
    // Resource management takes the file only from a connection that holds the session.
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceHwUnit::CloseProjectFile(grpc::ServerContext*,
                                                   const zelGrpc::CloseProjectFileRequest* request,
                                                   zelGrpc::CloseProjectFileReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    auto cmd = std::make_unique<RmCmdCloseProjectFile>();
    cmd->setLogicalUnitUuid(request->logicalunituuid());
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Divides the memory among the capture units of a logical unit anew, with the same segment rules
// as SendProjectFile because both use MemConfigOf.
grpc::Status KsGrpcServiceHwUnit::LinkMemoryAllocation(grpc::ServerContext*,
                                                       const zelGrpc::LinkMemoryAllocationRequest* request,
                                                       zelGrpc::LinkMemoryAllocationReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    QMap<quint32, quint32> memConfig;
    if (!MemConfigOf(request->logicalunituuid(), request->memorysegment(), memConfig)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto cmd = std::make_unique<RmCmdReallocateLinkMemory>();
    // Resource management reads the field as the logical unit's uuid.
    cmd->setUnitLinkUuid(request->logicalunituuid());
    cmd->setMemConfig(memConfig);
    // The three retry settings belong together: up to 100 retries with a delay of 10 between them.
    // They are set before the command is queued, as it is out of reach afterwards.
    cmd->setRetry(true);
    cmd->setRetries(100);
    cmd->setRetryDelay(10);
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Sends the version and the channel groups of a capture unit. No success flag is set, so after a
// failure the client gets a reply without groups from a failed lookup, or whatever the command had
// filled in.
grpc::Status KsGrpcServiceHwUnit::CaptureFeatures(grpc::ServerContext*,
                                                  const zelGrpc::CaptureFeaturesRequest* request,
                                                  zelGrpc::CaptureFeaturesReply* reply)
{
    if (Refusing())
        return grpc::Status::OK;
    quint32 captureUnitUuid = 0;
    quint32 linkUuid = 0;
    if (!LookUpCaptureUnit(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid,
                           linkUuid))
        return grpc::Status::OK;
    // The version reported when the command does not write one. A failed lookup returns earlier
    // and leaves the reply's version at its protobuf default of 0 instead.
    quint32 version = 1;
    CcCaptureFeatures features;
    auto cmd = std::make_unique<CcCmdCaptureFeatures>();
    cmd->setLinkUuid(linkUuid);
    cmd->setCaptureUuid(captureUnitUuid);
    cmd->setVersionOut(&version);
    cmd->setFeaturesOut(&features);
    VelRes res;
    Execute(std::move(cmd), res);
    reply->set_version(version);
    for (const CcChannelGroup& group : features.channelGroups) {
        zelGrpc::CaptureFeaturesReply::ChannelGroup* out = reply->add_channelgroup();
        out->set_name(group.name.toStdString());
        for (quint32 index : group.indexes)
            out->add_indices(index);
    }
    return grpc::Status::OK;
}

// Asks which capture settings are possible for the wanted ones and returns both the ranges and the
// values chosen. Each wanted value travels with a flag that says whether it was changed. The type
// of the result is written ::CaptureRanges because the plain name means this method inside the
// class.
grpc::Status KsGrpcServiceHwUnit::CaptureRanges(grpc::ServerContext*,
                                                const zelGrpc::CaptureRangesRequest* request,
                                                zelGrpc::CaptureRangesReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    quint32 captureUnitUuid = 0;
    quint32 linkUuid = 0;
    if (!LookUpCaptureUnit(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid,
                           linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    quint32 memory = 0;
    // resources needs no test here, since LookUpCaptureUnit has returned true. The memory comes
    // from the session in use, not from the request, so a client cannot claim more than the
    // session holds.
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
    auto cmd = std::make_unique<CcCmdCaptureRanges>();
    cmd->setLinkUuid(linkUuid);
    cmd->setCaptureUuid(captureUnitUuid);
    // Every value other than ExtendedWidthIp, unknown ones included, counts as the default type.
    cmd->setIpType(request->iptype() == zelGrpc::CaptureRangesRequest::ExtendedWidthIp ? IpType::ExtendedWidth
                                                                                       : IpType::Default);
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
    // The outcome is kept and sent last, because the reply is filled in either case; after an
    // error it carries whatever ranges holds, defaults included.
    const bool success = Execute(std::move(cmd), res);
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

// Turns the file name a client asks for into a server path under home/session/logical unit. The
// name is checked as text first, then the finished path is mapped to the client's view and back.
// With home "/home/u", session 5, logical unit 12 and name "run/a", the path is
// "/home/u/5/12/run/a". The result has either a value or errors, so callers test HasError before
// they use the value.
VelResV<QString> KsGrpcServiceHwUnit::SamplesFilePath(const QString& userHome, quint32 sessionUuid,
                                                      quint32 logicalUnitUuid, const QString& name)
{
    VelResV<QString> res;
    // Adds the entry and returns a copy of the result, so a check can refuse in one statement. The
    // name and the reason go into one arg call: a "%2" within the client's name is then left as it
    // is and not replaced by the reason.
    auto refuse = [&](const QString& why) {
        res.AddEntry(KsErr::CaptureCfgInvalid,
                     QString("The samples file \"%1\" is refused: %2.").arg(name, why));
        return res;
    };
    // An empty name would leave the path of the unit's folder itself, not of a file in it.
    if (name.isEmpty())
        return refuse("it has no name");
    if (name.contains(QChar(0)))
        return refuse("it holds a NUL character");
    // Either separator counts, and so does a drive name: a client may be a Windows one.
    if (QDir::isAbsolutePath(name) || name.startsWith('\\') ||
        QRegularExpression("^[A-Za-z]:").match(name).hasMatch())
        return refuse("it is an absolute path");
    // Compares whole path components, so "a/../b" and "..\b" are refused while a file called
    // "a..b" is accepted. It has to look at the name before cleanPath does, which would resolve
    // the ".." and hide it.
    if (name.split(QRegularExpression("[/\\\\]")).contains(QStringLiteral("..")))
        return refuse("it names a parent folder");
    if (userHome.isEmpty())
        return refuse("the session's user has no home folder");
    // cleanPath also folds doubled slashes and "." components, so the mapping and the comparison
    // below work on one normal form.
    const QString path =
        QDir::cleanPath(QString("%1/%2/%3/%4").arg(userHome).arg(sessionUuid).arg(logicalUnitUuid).arg(name));
    // Whatever exists of the path must stay beneath the home root, links included.
    const QString client = MapServerPathToClient(path);
    const VelResV<QString> mapped = MapClientPathToServer(client);
    // An unchanged string means that the path was not recognised as one beneath the home root, so
    // it is refused even if the way back reports no error.
    if (client == path || mapped.HasError()) {
        // Called only for the entry it adds; its return value is dropped because the errors of the
        // mapping are still to be appended.
        refuse("it leads outside the home folder");
        res.AppendErrors(mapped);
        return res;
    }
    // The mapped path is returned and not the one put together above, so the file is opened under
    // the name that was checked.
    res.setValue(mapped.getValue());
    return res;
}

// Stores a capture configuration for one capture unit. The samples file's folder is derived from
// the session in use and its user's home, never from the request, which supplies only the name
// below it.
grpc::Status KsGrpcServiceHwUnit::SetCaptureConfig(grpc::ServerContext*,
                                                   const zelGrpc::SetCaptureConfigRequest* request,
                                                   zelGrpc::SetCaptureConfigReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    // Set first so that each early return below reports a failure; only the end of the method can
    // change it.
    reply->set_success(false);
    quint32 captureUnitUuid = 0;
    quint32 linkUuid = 0;
    if (!LookUpCaptureUnit(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid,
                           linkUuid))
        return grpc::Status::OK;
    quint32 sessionUuid = 0;
    QString userHome;
    // Must follow the lookup of the capture unit, which guarantees that resources is not null. The
    // session found here names a folder of the samples file and is also given to the command.
    if (!resources->GetUsedSession(request->logicalunituuid(), sessionUuid, userHome)) {
        VelRes res;
        res.AddEntry(
            KsErr::ResSessionUuidNotFound,
            QString("User session not found for user link uuid %1.").arg(request->logicalunituuid()));
        SetLastError(res);
        return grpc::Status::OK;
    }
    const zelGrpc::CaptureConfigKarvo& karvo = request->karvoconfig();
    const VelResV<QString> samplesFile =
        SamplesFilePath(userHome, sessionUuid, request->logicalunituuid(), Text(karvo.samplesfile()));
    if (samplesFile.HasError()) {
        SetLastError(samplesFile);
        return grpc::Status::OK;
    }
    auto cmd = std::make_unique<CcCmdSetCaptureConfig>();
    cmd->setLinkUuid(linkUuid);
    cmd->setCaptureUuid(captureUnitUuid);
    cmd->setSessionUuid(sessionUuid);
    cmd->setLogicalUnitUuid(request->logicalunituuid());
    cmd->setData(QByteArray(request->data().data(), int(request->data().size())));
    // Points into the command, which owns the configuration. All changes through it have to be
    // made before the command is moved into Execute.
    CaptureConfigKarvo* config = cmd->getCaptureConfig();
    // The probe list is emptied first so that it holds the request's probes and nothing else, in
    // the request's order.
    config->clearProbeInfo();
    for (const zelGrpc::ProbeInfo& probe : karvo.probeinfo())
        config->addProbeInfo(CcProbeInfo{Text(probe.name()), probe.width(), probe.istrigger()});
    config->setDataPadding(karvo.datapadding());
    config->setSamplesFile(samplesFile.getValue());
    config->setManualDataDownload(karvo.manualdatadownload());
    config->setDisableWaveEncoding(karvo.disablewaveencoding());
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Returns the stored configuration of a capture unit. success and found are separate answers:
// success without found means that the command ran but there is no configuration, and the other
// fields then stay unset. A stored transfer mode of 2 is sent as Streaming and any other value as
// Burst.
grpc::Status KsGrpcServiceHwUnit::GetCaptureConfig(grpc::ServerContext*,
                                                   const zelGrpc::GetCaptureConfigRequest* request,
                                                   zelGrpc::GetCaptureConfigReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    quint32 captureUnitUuid = 0;
    if (!LookUpCaptureUnitOnly(request->logicalunituuid(), request->captureunitindex(), captureUnitUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    bool found = false;
    CaptureConfigKarvo config;
    auto cmd = std::make_unique<CcCmdGetCaptureConfig>();
    cmd->setCaptureUuid(captureUnitUuid);
    cmd->setFoundOut(&found);
    cmd->setConfigOut(&config);
    VelRes res;
    const bool success = Execute(std::move(cmd), res);
    // Both are needed: config holds only defaults unless the command succeeded and reported a
    // configuration.
    if (success && found) {
        reply->set_found(true);
        // Only the two transfer modes the hardware knows have a name in the reply.
        if (config.getTransferMode() == 2)
            reply->set_transfermode(zelGrpc::Streaming);
        else
            reply->set_transfermode(zelGrpc::Burst);
        reply->set_nrofcapturesrequested(config.getNrOfCapturesRequested());
        reply->set_nrofcaptures(config.getNrOfCaptures());
        reply->set_samplespercapture(config.getSamplesPerCapture());
        reply->set_triggerposition(config.getTriggerPosition());
        reply->set_triggercounterenable(config.getTriggerCounterEnable());
        reply->set_triggercountervalue(config.getTriggerCounterValue());
        reply->set_qualificationcounterenable(config.getQualificationCounterEnable());
        reply->set_qualificationcountervalue(config.getQualificationCounterValue());
        reply->set_manualdatadownload(config.getManualDataDownload());
        reply->set_disablewaveencoding(config.getDisableWaveEncoding());
    }
    reply->set_success(success);
    return grpc::Status::OK;
}

// Starts or stops several capture units with a single command. Logical unit i goes with capture
// unit index i; surplus indexes are ignored. It is all or nothing up to the command: if the second
// of three units is unknown, nothing is queued and the first is not started either.
grpc::Status KsGrpcServiceHwUnit::CaptureStartStop(grpc::ServerContext*,
                                                   const zelGrpc::CaptureStartStopRequest* request,
                                                   zelGrpc::CaptureStartStopReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    reply->set_success(false);
    // Checked before the loop, which reads the index list at each position of the logical unit
    // list.
    if (request->captureunitindex_size() < request->logicalunituuid_size()) {
        VelRes res;
        res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                     QString("The request names %1 logical units but only %2 capture unit indexes.")
                         .arg(request->logicalunituuid_size())
                         .arg(request->captureunitindex_size()));
        SetLastError(res);
        return grpc::Status::OK;
    }
    auto cmd = std::make_unique<CcCmdCaptureStartStop>();
    cmd->setStart(request->start());
    cmd->setForcedStart(request->forcedstart());
    cmd->setStop(request->stop());
    for (int i = 0; i < request->logicalunituuid_size(); ++i) {
        quint32 captureUnitUuid = 0;
        // Records the last error itself; success is still false from above, and the half-filled
        // command is deleted unused.
        if (!LookUpCaptureUnitOnly(request->logicalunituuid(i), request->captureunitindex(i),
                                   captureUnitUuid))
            return grpc::Status::OK;
        cmd->addCaptureUnitUuid(captureUnitUuid);
    }
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Passes start and stop on to the command as they come, without checking one against the other.
// The link is looked up as well, so a unit without one is reported before a command is built.
grpc::Status KsGrpcServiceHwUnit::DownloadStartStop(grpc::ServerContext*,
                                                    const zelGrpc::DownloadStartStopRequest* request,
                                                    zelGrpc::DownloadStartStopReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    reply->set_success(RunCaptureCmd(request->logicalunituuid(), request->captureunitindex(), true,
                                     [request](quint32 captureUnitUuid, quint32 linkUuid) {
                                         auto cmd = std::make_unique<CcCmdDownloadStartStop>();
                                         cmd->setLinkUuid(linkUuid);
                                         cmd->setCaptureUuid(captureUnitUuid);
                                         cmd->setStart(request->start());
                                         cmd->setStop(request->stop());
                                         return cmd;
                                     }));
    return grpc::Status::OK;
}

// Sends a stop whatever the request holds besides the unit: the factory captures nothing from it.
// No link is needed, so the second argument is left unnamed.
grpc::Status KsGrpcServiceHwUnit::EncodeStartStop(grpc::ServerContext*,
                                                  const zelGrpc::EncodeStartStopRequest* request,
                                                  zelGrpc::EncodeStartStopReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    reply->set_success(RunCaptureCmd(request->logicalunituuid(), request->captureunitindex(), false,
                                     [](quint32 captureUnitUuid, quint32) {
                                         auto cmd = std::make_unique<CcCmdEncodingStartStop>();
                                         cmd->setCaptureUuid(captureUnitUuid);
                                         cmd->setStop(true);
                                         return cmd;
                                     }));
    return grpc::Status::OK;
}

// Reports the progress of a capture. The command writes into info, which outlives it because
// RunCaptureCmd waits. If the lookup or the command fails, the fields still come from info, so a
// client has to look at success before it trusts a state or a count.
grpc::Status KsGrpcServiceHwUnit::CaptureState(grpc::ServerContext*,
                                               const zelGrpc::CaptureStateRequest* request,
                                               zelGrpc::CaptureStateReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    CaptureInfo info;
    const bool success = RunCaptureCmd(request->logicalunituuid(), request->captureunitindex(), true,
                                       [&info](quint32 captureUnitUuid, quint32 linkUuid) {
                                           auto cmd = std::make_unique<CcCmdCaptureInfoReq>();
                                           cmd->setLinkUuid(linkUuid);
                                           cmd->setCaptureUuid(captureUnitUuid);
                                           cmd->setInfoOut(&info);
                                           return cmd;
                                       });
    // The internal state is translated for the wire and not cast, which lets the two sets of
    // values differ.
    reply->set_state(CaptureStateWire(info.getCaptureState()));
    reply->set_capturenr(info.getCaptureNr());
    reply->set_samplenr(info.getSampleNr());
    reply->set_progress(info.getProgress());
    reply->set_captureaborted(info.getCaptureAborted());
    reply->set_transferaborted(info.getTransferAborted());
    reply->set_encodingaborted(info.getEncodingAborted());
    reply->set_overflow(info.getOverflow());
    // The folder is a server path, so it is turned into the form the client sees, the reverse of
    // what requests with file names go through.
    reply->set_outputfolder(MapServerPathToClient(info.getOutputFolder()).toStdString());
    reply->set_success(success);
    return grpc::Status::OK;
}

// Addresses the capture unit alone, so a capture can be deleted without a link being found for it.
grpc::Status KsGrpcServiceHwUnit::DeleteCapture(grpc::ServerContext*,
                                                const zelGrpc::DeleteCaptureRequest* request,
                                                zelGrpc::DeleteCaptureReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    reply->set_success(RunCaptureCmd(request->logicalunituuid(), request->captureunitindex(), false,
                                     [request](quint32 captureUnitUuid, quint32) {
                                         auto cmd = std::make_unique<CcCmdDeleteCaptureReq>();
                                         cmd->setCaptureUuid(captureUnitUuid);
                                         cmd->setUpdateSdf(request->updatesdf());
                                         return cmd;
                                     }));
    return grpc::Status::OK;
}

// Sends settings for several channels of one link in a single command. The key of a setting is its
// position in the request and the channel is carried in chId: a first entry for channel 4 is
// stored under key 0 with chId 4. Two entries for the same channel therefore both reach the
// command.
grpc::Status KsGrpcServiceHwUnit::IbertConfig(grpc::ServerContext*,
                                              const zelGrpc::IbertConfigRequest* request,
                                              zelGrpc::IbertConfigReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    auto cmd = std::make_unique<KsCmdConfigIbert>();
    cmd->setLinkUuid(linkUuid);
    for (int i = 0; i < request->ibertconfig_size(); ++i) {
        const zelGrpc::IbertConfig& in = request->ibertconfig(i);
        KsIbertSetting setting;
        setting.chId = in.channelindex();
        setting.resetStats = in.resetstats();
        // A value outside the known range is not passed on, so the setting keeps its own default
        // pattern.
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
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Applies one start, stop or restart request to a list of channels. The flags are copied without
// being checked against each other, and an empty list of channels is handed on as it is.
grpc::Status KsGrpcServiceHwUnit::IbertControl(grpc::ServerContext*,
                                               const zelGrpc::IbertControlRequest* request,
                                               zelGrpc::IbertControlReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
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
    auto cmd = std::make_unique<KsCmdControlIbert>();
    cmd->setLinkUuid(linkUuid);
    cmd->setControl(control);
    VelRes res;
    reply->set_success(Execute(std::move(cmd), res));
    return grpc::Status::OK;
}

// Returns one entry for each channel state the command delivers, in its order. The entries are
// sent even when success is false, so their presence alone does not prove a complete answer.
grpc::Status KsGrpcServiceHwUnit::IbertState(grpc::ServerContext*, const zelGrpc::IbertStateRequest* request,
                                             zelGrpc::IbertStateReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    QList<CcIbertChannelState> states;
    auto cmd = std::make_unique<KsCmdIbertState>();
    cmd->setLinkUuid(linkUuid);
    cmd->setStatesOut(&states);
    VelRes res;
    const bool success = Execute(std::move(cmd), res);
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

// Starts or stops eye scans on channels of a link and returns the number of steps in each
// direction, which a client needs to place the points that EyeScanValue streams.
grpc::Status KsGrpcServiceHwUnit::EyeScanControl(grpc::ServerContext*,
                                                 const zelGrpc::EyeScanControlRequest* request,
                                                 zelGrpc::EyeScanControlReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid)) {
        reply->set_success(false);
        return grpc::Status::OK;
    }
    QList<KsEyeScanGeometry> geometry;
    auto cmd = std::make_unique<KsCmdEyeScanControl>();
    cmd->setLinkUuid(linkUuid);
    for (const zelGrpc::EyeScanControlRequest::Config& config : request->config()) {
        // Only the two known scan types are passed through; anything else reaches the command as
        // 0.
        const bool known = config.scantype() == zelGrpc::Fast || config.scantype() == zelGrpc::HighRes;
        cmd->addSetting(KsEyeScanSetting{config.chid(), known ? quint32(config.scantype()) : 0});
    }
    cmd->setStart(request->start());
    cmd->setStop(request->stop());
    cmd->setGeometryOut(&geometry);
    VelRes res;
    const bool success = Execute(std::move(cmd), res);
    for (const KsEyeScanGeometry& g : geometry) {
        zelGrpc::EyeScanControlReply::Config* out = reply->add_config();
        out->set_chid(g.chId);
        out->set_xsteps(g.xSteps);
        out->set_ysteps(g.ySteps);
    }
    reply->set_success(success);
    return grpc::Status::OK;
}

// Streams the points of one channel's scan. The command only registers the hand-off; the batches
// come later, through the hand-off, while this method loops. The first message says that the
// stream has started, and the last batch carries done. A stream that ends without a started
// message was not set up. The loop ends on cancellation, on a batch marked done or when the
// hand-off is finished.
grpc::Status KsGrpcServiceHwUnit::EyeScanValue(grpc::ServerContext* context,
                                               const zelGrpc::EyeScanValueRequest* request,
                                               grpc::ServerWriter<zelGrpc::EyeScanValueReply>* writer)
{
    if (Refusing())
        return grpc::Status::OK;
    quint32 linkUuid = 0;
    if (!LookUpLink(request->logicalunituuid(), linkUuid))
        return grpc::Status::OK;
    // Shared with the scan's context: whichever side ends first leaves the other a live object.
    auto handOff = std::make_shared<KsEyeScanHandOff>();
    auto cmd = std::make_unique<KsCmdEyeScanValue>();
    cmd->setLinkUuid(linkUuid);
    cmd->setChannelIndex(request->channelindex());
    cmd->setHandOff(handOff);
    VelRes res;
    // Nothing would ever come for a stream that capture control did not take.
    if (!Execute(std::move(cmd), res) || !handOff->IsRegistered()) {
        // Closed here as well, since the command may have passed on its share of the hand-off
        // before it failed.
        handOff->Close();
        return grpc::Status::OK;
    }
    zelGrpc::EyeScanValueReply started;
    // Sent before the first Take, so the client knows that it is registered and does not miss
    // points of a scan it starts from then on.
    started.set_started(true);
    writer->Write(started);
    // The request mutex is free meanwhile: the scan's start and the port's other RPCs go on.
    while (!context->IsCancelled()) {
        // The wait is limited so that a cancelled call is noticed after about one poll interval,
        // even if no points arrive.
        std::unique_ptr<KsEyeScanValue> batch = handOff->Take(std::chrono::milliseconds(kEyeScanPollMs));
        if (!batch) {
            // No batch means either that the time ran out or that the scan is over; only the
            // second ends the stream.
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
        // Follows the write, so the hand-off hears that the batch is dealt with only after it has
        // been passed to gRPC.
        handOff->Release();
        if (batch->done)
            break;
    }
    // Later batches of a cancelled stream are refused at once on the message path.
    handOff->Close();
    return grpc::Status::OK;
}

// The refusal check comes before the job is handed on, since sdfJobs is given no part in it. The
// call then runs inside sdfJobs, which writes to the stream, and its status is returned unchanged.
// SdfCreateBus, SdfSwapBus and SdfExport work alike.
grpc::Status KsGrpcServiceHwUnit::SdfExpandBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfExpandBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfExpandBusReply>* writer)
{
    if (Refused(writer))
        return grpc::Status::OK;
    return sdfJobs.SdfExpandBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfCreateBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfCreateBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfCreateBusReply>* writer)
{
    if (Refused(writer))
        return grpc::Status::OK;
    return sdfJobs.SdfCreateBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfSwapBus(grpc::ServerContext* context,
                                             const zelGrpc::SdfSwapBusRequest* request,
                                             grpc::ServerWriter<zelGrpc::SdfSwapBusReply>* writer)
{
    if (Refused(writer))
        return grpc::Status::OK;
    return sdfJobs.SdfSwapBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfExport(grpc::ServerContext* context,
                                            const zelGrpc::SdfExportRequest* request,
                                            grpc::ServerWriter<zelGrpc::SdfExportReply>* writer)
{
    if (Refused(writer))
        return grpc::Status::OK;
    return sdfJobs.SdfExport(context, request, writer);
}

// Only the reply is passed on: neither the request nor the context plays a part in choosing what
// is aborted. It must go to the same sdfJobs object that runs SdfExport.
grpc::Status KsGrpcServiceHwUnit::SdfExportAbort(grpc::ServerContext*, const zelGrpc::SdfExportAbortRequest*,
                                                 zelGrpc::SdfExportAbortReply* reply)
{
    if (Refused(reply))
        return grpc::Status::OK;
    return sdfJobs.SdfExportAbort(reply);
}
