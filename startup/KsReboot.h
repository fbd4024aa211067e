#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "proto/KdGrpc.grpc.pb.h"
#include "startup/KsBoxSettings.h"

#include <memory>

// Asks the box's director service to reboot the box a few seconds later: connects, checks
// with a ping that the director answers, sends the Restart request and logs every reply the
// director streams back. The stream must end with an OK status and a last reply that is done
// and successful, within a deadline.
class KsReboot : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr int kDelaySeconds = 3;
    // Seeds the ping-id generator, so every ping carries the same id.
    static constexpr unsigned kPingSeed = 4999;

    KsReboot(const KsBoxSettings& settings, QObject* parent);
    ~KsReboot() override;

    VelRes Run();
    VelRes Connect();
    VelRes Ping();
    VelRes Restart();

private:
    KsBoxSettings settings;
    std::unique_ptr<kdGrpc::KdGrpc::Stub> stub; // made by Connect; owns the channel
};
