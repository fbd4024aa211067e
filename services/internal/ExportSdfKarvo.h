#pragma once

#include "proto/ZelGrpc.pb.h"
#include "sdf/export/ExportSdfLocal.h"

#include <atomic>

namespace grpc {
class ServerContext;
template <class W> class ServerWriterInterface;
} // namespace grpc

// The export of one SdfExport call, streaming its progress to the client.
//
// The export's progress timer runs on the main thread; there UpdateProgress only notes the
// percentage and posts one write to this object, which lives on the call's own thread. That
// thread turns its event loop while the export runs and writes the replies, so a client that
// reads slowly holds up its own call and never the main thread. Once the client has gone
// (cancelled, or a write failed) no more replies are written and the export is stopped.
class ExportSdfKarvo : public ExportSdfLocal
{
    Q_OBJECT
public:
    using Writer = grpc::ServerWriterInterface<zelGrpc::SdfExportReply>;

    // Create it on the call's thread. context may be null: then only a failed write tells
    // that the client has gone.
    ExportSdfKarvo(grpc::ServerContext* context, Writer* writer, QObject* parent = nullptr);

    void UpdateProgress() override;

private:
    void WriteProgress();

    grpc::ServerContext* context;
    Writer* writer;
    std::atomic<int> percent{0};
    // Set while a write is posted and not yet done: a client that reads slowly gets the
    // latest percentage, not a queue of old ones.
    std::atomic<bool> writePosted{false};
    bool streaming = true; // the call's thread only
};
