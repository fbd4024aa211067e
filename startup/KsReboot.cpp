/*
 * Asks the director service over gRPC to reboot the box, with blocking calls on the caller's
 * thread. Run takes Connect, Ping and Restart in that order and goes on only while there is no
 * error; the last two use the stub that Connect stores and do not test it. The ping's short
 * deadline lets a director that does not answer fail early, before the longer Restart call.
 */
#include "startup/KsReboot.h"

#include "common/KsErrorCodes.h"
#include "startup/KsStartupLog.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <random>

KsReboot::KsReboot(const KsBoxSettings& settings, QObject* parent)
    : LoggingQObject(parent), settings(settings)
{
}

KsReboot::~KsReboot() = default;

VelRes KsReboot::Run()
{
    emit Log(QString("Programming a system reboot in %1 seconds.").arg(kDelaySeconds), VelLog::Info, false);
    VelRes res = Connect();
    if (!res.HasError())
        res.Append(Ping());
    if (!res.HasError())
        res.Append(Restart());
    if (res.HasError()) {
        LogUnreported(this, res);
        emit Log(QString("Failed to program a system reboot in %1 seconds.").arg(kDelaySeconds),
                 VelLog::CriticalError, false);
    }
    return res;
}

VelRes KsReboot::Connect()
{
    VelRes res;
    // Checked before the channel is made, so the unencrypted credentials below are used with a
    // loopback address only.
    const QString problem = settings.DirectorEndpointProblem();
    if (!problem.isEmpty()) {
        res.AddEntry(KsErr::StartupDirectorChannelCreateFailed, problem);
        return res;
    }
    // gRPC connects lazily: a channel made here does not show that the director is listening. Ping
    // finds that out.
    std::shared_ptr<grpc::Channel> channel =
        grpc::CreateChannel(settings.directorEndpoint.toStdString(), grpc::InsecureChannelCredentials());
    if (channel)
        stub = kdGrpc::KdGrpc::NewStub(channel);
    if (!stub)
        res.AddError(KsErr::StartupDirectorChannelCreateFailed);
    return res;
}

VelRes KsReboot::Ping()
{
    VelRes res;
    std::mt19937 generator(kPingSeed);
    kdGrpc::PingRequest request;
    request.set_pingid(uint32_t(generator()));
    kdGrpc::PingReply reply;
    grpc::ClientContext context;
    // The one second covers the whole call, including the wait for the connection.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
    // A director that does not listen (yet) is waited for until the deadline, not given up at
    // the first refused connection.
    context.set_wait_for_ready(true);
    const grpc::Status status = stub->Ping(&context, request, &reply);
    // An OK status is not enough; the reply must also echo the id that was sent.
    if (!status.ok() || reply.pongid() != request.pingid())
        res.AddError(KsErr::CommPingFailed);
    return res;
}

VelRes KsReboot::Restart()
{
    VelRes res;
    kdGrpc::RestartRequest request;
    request.set_stopserversw(false);
    request.set_restartserversw(false);
    request.set_reboot(true);
    request.set_delay(kDelaySeconds);
    request.set_force(true);
    request.set_requireslogin(false);
    request.set_shutdown(false);

    grpc::ClientContext context;
    // One deadline for the whole stream, not for each reply: with the default of 30000 ms, replies
    // that keep coming do not extend it.
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::milliseconds(settings.directorRestartTimeoutMs));
    std::unique_ptr<grpc::ClientReader<kdGrpc::RestartReply>> reader = stub->Restart(&context, request);
    kdGrpc::RestartReply reply;
    bool any = false;
    bool done = false;
    bool success = false;
    // Read returns false at a normal end and at a failure alike; Finish tells them apart
    // afterwards. Each reply overwrites done and success, so an early reply that is not done does
    // no harm if the last one is done and successful. A stream without replies leaves any false
    // and counts as a failure, even with an OK status.
    while (reader->Read(&reply)) {
        const QString message = QString::fromStdString(reply.message());
        const int32_t type = reply.messagetype();
        // The number comes from another process, so its range is tested before the cast to the
        // enum. An unknown type is logged as an error but does not fail the reboot.
        if (type >= VelLog::Info && type <= VelLog::Broadcast)
            emit Log(message, VelLog::MessageType(type), false);
        else
            emit Log(QString("%1 (unknown message type %2 from the director)").arg(message).arg(type),
                     VelLog::Error, false);
        any = true;
        done = reply.done();
        success = reply.success();
    }
    const grpc::Status status = reader->Finish();
    if (!status.ok()) {
        res.AddEntry(KsErr::CommRebootFailed,
                     QString("The director's Restart stream ended with status %1 (%2).")
                         .arg(int(status.error_code()))
                         .arg(QString::fromStdString(status.error_message())));
    } else if (!any || !done || !success) {
        // Only a last reply that is done and successful says the reboot is programmed.
        res.AddError(KsErr::CommRebootFailed);
    }
    return res;
}
