/*
 * Runs bus operations and exports on sample files and streams their progress over gRPC. The three
 * bus calls share RunBusJob, which maps the client path, starts the job through a callable,
 * streams until the job ends and sends the final reply. SdfExport follows the same steps, but runs
 * its job on its own thread and publishes it in exportJob, where SdfExportAbort finds it. In both
 * flows errors are collected in one VelRes, which goes to SetLastError and decides the success
 * flag.
 */
#include "services/internal/KsGrpcSdfJobs.h"

#include "sdf/bus/SdfBusJob.h"
#include "sdf/bus/SdfExportJob.h"
#include "services/KsClientPath.h"
#include "services/KsGrpcServiceBase.h"
#include "services/internal/ExportSdfKarvo.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <memory>

namespace {

// Milliseconds that one wait on a bus job may take, and so the pace of its progress replies.
constexpr int kProgressMs = 100;
// The export's own failure code (-1), for requests that it cannot run.
constexpr quint32 kErrorRequest = 0xFFFFFFFF;

QString Text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// The entries with every server path below the home root in the client's form.
VelRes InClientTerms(const VelRes& res)
{
    // The slash at the end keeps a longer sibling name from matching. With a root of /srv/data,
    // "/srv/data/a.sdf" becomes "HOME/a.sdf", while "/srv/data2/a.sdf" stays as it is.
    const QString root = KsHomeRoot() + QLatin1Char('/');
    VelRes out;
    for (int i = 0; i < res.Count(); ++i) {
        const VelResEntry* entry = res.At(i);
        out.AddEntry(entry->getCode(), entry->getText().replace(root, QStringLiteral("HOME/")),
                     entry->getSeverity(), entry->getShowDialog());
    }
    return out;
}

// Until the job has ended: a wait of at most 100 ms on it, then a reply with its progress.
template <typename Reply>
void StreamProgress(grpc::ServerContext* context, SdfBusJob& job, grpc::ServerWriterInterface<Reply>* writer)
{
    bool streaming = true;
    // A job that ends within the first wait sends no progress from here, just the caller's final
    // reply.
    while (!job.Wait(kProgressMs)) {
        if (streaming && context && context->IsCancelled())
            streaming = false;
        // Once the client has gone the loop goes on waiting without writing. It must not return
        // early, because the job is a local of the caller and is still running.
        if (!streaming)
            continue;
        Reply reply;
        reply.set_progress(job.Progress());
        // Write returns false once the stream is closed, which turns off all further progress
        // replies.
        streaming = writer->Write(reply);
    }
}

// start starts the job's operation; newIds puts what it created into the final reply.
template <typename Reply, typename Start, typename NewIds>
grpc::Status RunBusJob(KsGrpcServiceBase* service, grpc::ServerContext* context, const std::string& fileName,
                       grpc::ServerWriterInterface<Reply>* writer, Start start, NewIds newIds)
{
    VelRes res;
    Reply final;
    // A path that cannot be mapped creates no job; its entries go straight to the last error and
    // the final reply reports failure.
    const VelResV<QString> path = MapClientPathToServer(Text(fileName));
    if (path.HasError()) {
        res.Append(path);
    } else {
        SdfBusJob job(path.getValue());
        start(job);
        StreamProgress(context, job, writer);
        res.Append(InClientTerms(job.Result()));
        // After an error the id fields of the final reply keep their defaults.
        if (!res.HasError())
            newIds(job, final);
    }
    // Before the final reply, so that a LastError right after it sees these entries.
    if (res.HasError())
        service->SetLastError(res);
    final.set_progress(100);
    final.set_success(!res.HasError());
    writer->Write(final);
    return grpc::Status::OK;
}

// The request's settings on the job; entries for those that the export cannot run.
VelRes Configure(SdfExportJob& job, const zelGrpc::SdfExportRequest& request, const QString& serverPath)
{
    using Request = zelGrpc::SdfExportRequest;
    // Entries are collected without returning early, so a request with both a bad format and a bad
    // radix reports both. The caller runs the export only when no error came back.
    VelRes res;
    ExportSdfLocal* exportSdf = job.GetExport();
    switch (request.fileformat()) {
    case Request::Csv:
        exportSdf->SetFormat(Export::Csv);
        break;
    case Request::CsvDiff:
        exportSdf->SetFormat(Export::CsvOfChanges);
        break;
    case Request::Vcd:
        exportSdf->SetFormat(Export::Vcd);
        break;
    default: {
        // A format the protocol knows but this switch does not handle is reported by name. For a
        // number outside the enum the generated function returns an empty string, so the number
        // itself is shown.
        const std::string& name = Request::FileFormat_Name(request.fileformat());
        res.AddEntry(kErrorRequest,
                     QStringLiteral("The export format %1 has no writer.")
                         .arg(name.empty() ? QString::number(request.fileformat()) : Text(name)));
        break;
    }
    }
    // The request's numbers are the export's.
    if (Request::Radix_IsValid(request.radix()))
        exportSdf->SetRadix(request.radix());
    else
        res.AddEntry(kErrorRequest,
                     QStringLiteral("The radix %1 is not one of the export's.").arg(request.radix()));
    // Unlike a bad radix, an unknown range type is no error: it falls back to 0.
    exportSdf->SetRangeType(Request::RangeType_IsValid(request.rangetype()) ? request.rangetype() : 0);
    switch (request.selectedsignals()) {
    case Request::VisibleSignals:
    case Request::SelectedSignals: {
        exportSdf->SetSignalSelection(request.selectedsignals() == Request::VisibleSignals
                                          ? ExportSdf::VisibleSignals
                                          : ExportSdf::SelectedSignals);
        // The ids are handed over for visible and selected signals alike; only the selection mode
        // differs.
        job.SetSignalIds(
            QList<int32_t>(request.selectedsignalids().begin(), request.selectedsignalids().end()));
        break;
    }
    // Any other value, including one outside the enum, exports all signals and leaves the ids of
    // the request unused.
    default:
        exportSdf->SetSignalSelection(ExportSdf::AllSignals);
        break;
    }
    // Splits the path of the sample file, so the output goes to its folder: "/d/run/a.sdf" gives
    // folder "/d/run" and name "a.sdf".
    const QFileInfo file(serverPath);
    exportSdf->SetOutputFolder(file.path());
    exportSdf->SetOutputName(file.fileName());
    job.SetFileName(serverPath);
    job.SetRanges(Text(request.ranges()));
    return res;
}

} // namespace

KsGrpcSdfJobs::KsGrpcSdfJobs(KsGrpcServiceBase* service) : service(service) {}

grpc::Status KsGrpcSdfJobs::SdfExpandBus(grpc::ServerContext* context,
                                         const zelGrpc::SdfExpandBusRequest* request,
                                         grpc::ServerWriterInterface<zelGrpc::SdfExpandBusReply>* writer)
{
    // The lambdas may use the request pointer because RunBusJob calls them before it returns. Ids
    // are cast to unsigned for the job and back to int32_t for the reply.
    return RunBusJob(
        service, context, request->filename(), writer,
        [request](SdfBusJob& job) { job.ExpandBus(uint32_t(request->busid())); },
        [](const SdfBusJob& job, zelGrpc::SdfExpandBusReply& reply) {
            for (uint32_t id : job.NewIds())
                reply.add_newbusid(int32_t(id));
        });
}

grpc::Status KsGrpcSdfJobs::SdfCreateBus(grpc::ServerContext* context,
                                         const zelGrpc::SdfCreateBusRequest* request,
                                         grpc::ServerWriterInterface<zelGrpc::SdfCreateBusReply>* writer)
{
    return RunBusJob(
        service, context, request->filename(), writer,
        [request](SdfBusJob& job) {
            job.CreateBus(QList<uint32_t>(request->signalid().begin(), request->signalid().end()));
        },
        [](const SdfBusJob& job, zelGrpc::SdfCreateBusReply& reply) {
            reply.set_newbusid(int32_t(job.NewBusId()));
        });
}

grpc::Status KsGrpcSdfJobs::SdfSwapBus(grpc::ServerContext* context,
                                       const zelGrpc::SdfSwapBusRequest* request,
                                       grpc::ServerWriterInterface<zelGrpc::SdfSwapBusReply>* writer)
{
    return RunBusJob(
        service, context, request->filename(), writer,
        [request](SdfBusJob& job) { job.SwapBus(uint32_t(request->busid())); },
        [](const SdfBusJob& job, zelGrpc::SdfSwapBusReply& reply) {
            reply.set_newbusid(int32_t(job.NewBusId()));
        });
}

grpc::Status KsGrpcSdfJobs::SdfExport(grpc::ServerContext* context, const zelGrpc::SdfExportRequest* request,
                                      grpc::ServerWriterInterface<zelGrpc::SdfExportReply>* writer)
{
    // Made here, so that the export's progress writes reach this thread.
    auto job = std::make_unique<SdfExportJob>(new ExportSdfKarvo(context, writer));
    {
        // Published before the job runs, so that SdfExportAbort on another thread can reach it. A
        // second export replaces the pointer, and an abort then reaches that newer one.
        QMutexLocker lock(&exportMutex);
        exportJob = job.get();
    }
    VelRes res;
    bool aborted = false;
    const VelResV<QString> path = MapClientPathToServer(Text(request->sdffile()));
    if (path.HasError()) {
        res.Append(path);
    } else {
        res.Append(Configure(*job, *request, path.getValue()));
        // Run blocks this thread until the export is over and reports through aborted whether it
        // was cut short. An abort and an error reach the client in separate fields.
        if (!res.HasError())
            res.Append(InClientTerms(job->Run(&aborted)));
    }
    if (res.HasError())
        service->SetLastError(res);

    zelGrpc::SdfExportReply final;
    final.set_progress(100);
    final.set_outputfile(MapServerPathToClient(job->OutputFileName()).toStdString());
    final.set_aborted(aborted);
    final.set_success(!res.HasError());
    writer->Write(final);

    // The pointer is cleared under the lock before the job is destroyed. SdfExportAbort therefore
    // either finishes its Abort call on a live job first or no longer finds this one.
    QMutexLocker lock(&exportMutex);
    // A later export may have taken the place over: then it stays that one's.
    if (exportJob == job.get())
        exportJob = nullptr;
    job.reset();
    return grpc::Status::OK;
}

grpc::Status KsGrpcSdfJobs::SdfExportAbort(zelGrpc::SdfExportAbortReply* reply)
{
    {
        // The lock is held during Abort so that the job cannot be destroyed meanwhile. With no
        // export running nothing happens, and the reply still says success.
        QMutexLocker lock(&exportMutex);
        if (exportJob)
            exportJob->Abort();
    }
    reply->set_success(true);
    return grpc::Status::OK;
}
