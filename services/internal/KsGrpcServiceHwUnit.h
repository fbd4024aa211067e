#pragma once

#include "services/KsGrpcService.h"
#include "services/internal/KsGrpcSdfJobs.h"

#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>

class CcResources;
class HwCmdMmrAccess;
class ResourceManagement;

// The service of each hardware-unit engine (capture ports 6001 to 7023).
class KsGrpcServiceHwUnit : public KsGrpcService
{
    Q_OBJECT
public:
    // How long an eye-scan value stream waits for a batch before it looks at its client again.
    static constexpr int kEyeScanPollMs = 100;

    KsGrpcServiceHwUnit(int port, QObject* parent);

    void setResourceManagement(ResourceManagement* value) { resourceManagement = value; }
    ResourceManagement* getResourceManagement() const { return resourceManagement; }
    // The lookups of logical units, capture units and links; not owned.
    void setResources(CcResources* value) { resources = value; }
    // The port's session was given up: from now on every RPC but LastError answers with why
    // (success false where the reply has the flag, why as the last error) and queues nothing.
    // From any thread.
    void RefuseEverything(const VelRes& why);

    // Register accesses on the unit.
    grpc::Status MmrAccess(grpc::ServerContext* context, const zelGrpc::MmrAccessRequest* request,
                           zelGrpc::MmrAccessReply* reply) override;
    grpc::Status MmrAccesProbe(grpc::ServerContext* context, const zelGrpc::MmrAccesProbeRequest* request,
                               zelGrpc::MmrAccesProbeReply* reply) override;
    grpc::Status MmrAccesIp(grpc::ServerContext* context, const zelGrpc::MmrAccesIpRequest* request,
                            zelGrpc::MmrAccesIpReply* reply) override;

    // A logical unit's project file and the memory split of its link: resource management's.
    grpc::Status SendProjectFile(grpc::ServerContext* context, const zelGrpc::SendProjectFileRequest* request,
                                 zelGrpc::SendProjectFileReply* reply) override;
    grpc::Status CloseProjectFile(grpc::ServerContext* context,
                                  const zelGrpc::CloseProjectFileRequest* request,
                                  zelGrpc::CloseProjectFileReply* reply) override;
    grpc::Status LinkMemoryAllocation(grpc::ServerContext* context,
                                      const zelGrpc::LinkMemoryAllocationRequest* request,
                                      zelGrpc::LinkMemoryAllocationReply* reply) override;

    // What a capture unit offers.
    grpc::Status CaptureFeatures(grpc::ServerContext* context, const zelGrpc::CaptureFeaturesRequest* request,
                                 zelGrpc::CaptureFeaturesReply* reply) override;
    grpc::Status CaptureRanges(grpc::ServerContext* context, const zelGrpc::CaptureRangesRequest* request,
                               zelGrpc::CaptureRangesReply* reply) override;

    // A capture's life: configuration, start and stop, download, encoding, state, delete.
    grpc::Status SetCaptureConfig(grpc::ServerContext* context,
                                  const zelGrpc::SetCaptureConfigRequest* request,
                                  zelGrpc::SetCaptureConfigReply* reply) override;
    grpc::Status GetCaptureConfig(grpc::ServerContext* context,
                                  const zelGrpc::GetCaptureConfigRequest* request,
                                  zelGrpc::GetCaptureConfigReply* reply) override;
    grpc::Status CaptureStartStop(grpc::ServerContext* context,
                                  const zelGrpc::CaptureStartStopRequest* request,
                                  zelGrpc::CaptureStartStopReply* reply) override;
    grpc::Status DownloadStartStop(grpc::ServerContext* context,
                                   const zelGrpc::DownloadStartStopRequest* request,
                                   zelGrpc::DownloadStartStopReply* reply) override;
    // Whatever the request says, aborts the encoding: it starts by itself after a download.
    grpc::Status EncodeStartStop(grpc::ServerContext* context, const zelGrpc::EncodeStartStopRequest* request,
                                 zelGrpc::EncodeStartStopReply* reply) override;
    grpc::Status CaptureState(grpc::ServerContext* context, const zelGrpc::CaptureStateRequest* request,
                              zelGrpc::CaptureStateReply* reply) override;
    grpc::Status DeleteCapture(grpc::ServerContext* context, const zelGrpc::DeleteCaptureRequest* request,
                               zelGrpc::DeleteCaptureReply* reply) override;

    // The server path of a capture's samples file: name in the session's folder of the user's
    // home ("<userHome>/<session>/<logical unit>/<name>"). Refused (a 0x90050001 entry): an
    // empty name, an absolute one, one with a ".." component or a NUL character, and one
    // whose folder leads outside the home root.
    static VelResV<QString> SamplesFilePath(const QString& userHome, quint32 sessionUuid,
                                            quint32 logicalUnitUuid, const QString& name);

    // Transceiver tests on the link of a logical unit.
    grpc::Status IbertConfig(grpc::ServerContext* context, const zelGrpc::IbertConfigRequest* request,
                             zelGrpc::IbertConfigReply* reply) override;
    grpc::Status IbertControl(grpc::ServerContext* context, const zelGrpc::IbertControlRequest* request,
                              zelGrpc::IbertControlReply* reply) override;
    grpc::Status IbertState(grpc::ServerContext* context, const zelGrpc::IbertStateRequest* request,
                            zelGrpc::IbertStateReply* reply) override;
    grpc::Status EyeScanControl(grpc::ServerContext* context, const zelGrpc::EyeScanControlRequest* request,
                                zelGrpc::EyeScanControlReply* reply) override;
    // Streams a channel's values from the scan's start to its last batch, or until the client
    // goes away or the server stops.
    grpc::Status EyeScanValue(grpc::ServerContext* context, const zelGrpc::EyeScanValueRequest* request,
                              grpc::ServerWriter<zelGrpc::EyeScanValueReply>* writer) override;

    // Sample-file jobs: bus operations and exports, without the command queue.
    grpc::Status SdfExpandBus(grpc::ServerContext* context, const zelGrpc::SdfExpandBusRequest* request,
                              grpc::ServerWriter<zelGrpc::SdfExpandBusReply>* writer) override;
    grpc::Status SdfCreateBus(grpc::ServerContext* context, const zelGrpc::SdfCreateBusRequest* request,
                              grpc::ServerWriter<zelGrpc::SdfCreateBusReply>* writer) override;
    grpc::Status SdfSwapBus(grpc::ServerContext* context, const zelGrpc::SdfSwapBusRequest* request,
                            grpc::ServerWriter<zelGrpc::SdfSwapBusReply>* writer) override;
    grpc::Status SdfExport(grpc::ServerContext* context, const zelGrpc::SdfExportRequest* request,
                           grpc::ServerWriter<zelGrpc::SdfExportReply>* writer) override;
    grpc::Status SdfExportAbort(grpc::ServerContext* context, const zelGrpc::SdfExportAbortRequest* request,
                                zelGrpc::SdfExportAbortReply* reply) override;

private:
    // True, with the refusal as the last error, once the port refuses everything.
    bool Refusing();
    template <class Reply> bool Refused(Reply* reply)
    {
        if (!Refusing())
            return false;
        reply->set_success(false);
        return true;
    }
    // The same for a sample-file job's stream: its one reply, of progress 100.
    template <class Reply> bool Refused(grpc::ServerWriter<Reply>* writer)
    {
        if (!Refusing())
            return false;
        Reply final;
        final.set_progress(100);
        final.set_success(false);
        writer->Write(final);
        return true;
    }

    // The capture unit of the pair and the link that carries it; a failure is kept for
    // LastError and false is returned.
    bool LookUpCaptureUnit(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& captureUnitUuid,
                           quint32& linkUuid);
    // The capture unit of the pair alone; as above.
    bool LookUpCaptureUnitOnly(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& captureUnitUuid);
    // Looks the capture unit up (and the link that carries it, withLink), then queues the
    // command that make builds from their uuids and waits; true when the result holds no
    // error. false, with the lookup's failure kept, when the lookup fails.
    bool RunCaptureCmd(
        quint32 logicalUnitUuid, quint32 captureUnitIndex, bool withLink,
        const std::function<std::unique_ptr<KsCmd>(quint32 captureUnitUuid, quint32 linkUuid)>& make);
    // The unit link of the logical unit; as above.
    bool LookUpLink(quint32 logicalUnitUuid, quint32& linkUuid);
    // The logical unit's capture units mapped, by position, to the segments' sizes; as above
    // when the logical unit is unknown or the request names more segments than it has
    // capture units.
    template <class Segments>
    bool MemConfigOf(quint32 logicalUnitUuid, const Segments& segments, QMap<quint32, quint32>& memConfig);
    // A probe or IP register access of an MmrAcces message, logged first under head; target
    // names the registers. A read's value is the reply's one data entry.
    template <class Reply>
    void RunAccess(const QString& head, const zelGrpc::MmrAcces& access,
                   const std::function<void(HwCmdMmrAccess&)>& target, Reply* reply);
    // Queues and waits; true when the result holds no error.
    bool Execute(std::unique_ptr<KsCmd> cmd, VelRes& res);

    ResourceManagement* resourceManagement = nullptr;
    CcResources* resources = nullptr;
    KsGrpcSdfJobs sdfJobs{this};
    std::atomic<bool> refusing{false};
    QMutex refusalMutex; // guards refusal
    VelRes refusal;
};
