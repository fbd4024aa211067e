#pragma once

#include "base/VelRes.h"
#include "proto/ZelGrpc.pb.h"

#include <QObject>
#include <QSemaphore>

#include <atomic>

#include "services/KsGrpcGetFile.h"

// Sends the compressed chunks of one file, strictly in file order, on the "WriteWorker"
// thread, while the download's pool thread goes on reading.
class WriteWorker : public QObject
{
    Q_OBJECT
public:
    WriteWorker(KsGrpcGetFile* owner, KsGrpcGetFile::Writer* writer);

    bool isFinished() const { return finished.load(); }
    void WaitFinished() { done.acquire(); }
    // Failures of the chunks sent; read after WaitFinished.
    VelRes getResult() const { return result; }

public slots:
    void WriteThread();

private:
    KsGrpcGetFile* owner;
    KsGrpcGetFile::Writer* writer;
    zelGrpc::DownloadFileReply reply;
    QSemaphore done{0};
    std::atomic<bool> finished{false};
    qint64 bytesSent = 0; // uncompressed
    VelRes result;
};
