/*
 * Carries export progress to the call's thread and writes it to the gRPC stream there.
 */
#include "services/internal/ExportSdfKarvo.h"

#include <QMetaObject>

#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

ExportSdfKarvo::ExportSdfKarvo(grpc::ServerContext* context, Writer* writer, QObject* parent)
    : ExportSdfLocal(parent), context(context), writer(writer)
{
}

void ExportSdfKarvo::UpdateProgress()
{
    percent = int(Percent());
    // exchange returns the old flag, so with updates of 10, 20 and 30 before the write runs, one
    // write is posted and it sends 30.
    if (!writePosted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { WriteProgress(); }, Qt::QueuedConnection);
}

void ExportSdfKarvo::WriteProgress()
{
    // Cleared before percent is read, so an update during a slow write posts another write.
    writePosted = false;
    if (streaming && context && context->IsCancelled())
        streaming = false;
    if (streaming) {
        zelGrpc::SdfExportReply reply;
        reply.set_progress(percent);
        streaming = writer->Write(reply);
    }
    if (!streaming)
        Stop();
}
