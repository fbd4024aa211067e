#pragma once

#include "base/VelLog.h"
#include "hwlink/pcie/PciCmdEngine.h"

#include <memory>

class VelCmd;
class VelCmdHandler;
class VelCmdQueue;

// The command engine of the box's PCIe side: a queue ("KsEngine - cmdQueue") whose chain takes
// none of the hardware commands that the channels produce, so that each travels on, owned, to
// the sink from the queue's worker thread. It has no gRPC server.
class KsEnginePci : public PciCmdEngine
{
    Q_OBJECT
public:
    explicit KsEnginePci(QObject* parent = nullptr);
    // Runs what is still queued, then stops the worker.
    ~KsEnginePci() override;

    // Makes the PCIe link build this engine.
    static void Install();

    void TakeCmd(std::unique_ptr<HwCmd> cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    // On the worker.
    void Forward(std::unique_ptr<VelCmd> cmd);

    std::unique_ptr<VelCmdHandler> head;
    std::unique_ptr<VelCmdQueue> queue;
};
