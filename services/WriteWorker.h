#pragma once

#include "base/VelRes.h"
#include "base/VelWorker.h"
#include "proto/ZelGrpc.pb.h"
#include "services/KsGrpcGetFile.h"

// Sends the compressed chunks of one file, strictly in file order, on the "WriteWorker"
// thread, while the download's thread goes on reading: one item of the send order for
// each opening of its gate. After the last chunk, an abort, a failure or a lost client it
// takes nothing more and tells the download so.
class WriteWorker : public VelWorker
{
public:
    WriteWorker(KsGrpcGetFile* owner, KsGrpcGetFile::Writer* writer);
    ~WriteWorker() override;

    // Failures of the chunks sent; read once the download has learnt that the sender ended.
    VelRes getResult() const { return result; }

protected:
    void Work() override;

private:
    // Sends the first item of the send order; false when nothing more is to be sent.
    bool SendFirst();

    KsGrpcGetFile* owner;
    KsGrpcGetFile::Writer* writer;
    zelGrpc::DownloadFileReply reply;
    bool ended = false;   // the worker's thread only
    qint64 bytesSent = 0; // uncompressed
    VelRes result;
};
