#pragma once

#include "base/VelLog.h"
#include "hwlink/pcie/PciCmdEngine.h"

class PciCmdHandler;
class VelCmdHandler;
class VelCmdQueue;

// The command engine of the box's PCIe side: a queue ("KsEngine - cmdQueue") whose chain is a
// head handler and the PCIe command handler, so that every hardware command the channels
// produce travels on from the queue's worker thread. It has no gRPC server. A command that no
// handler takes is deleted.
class KsEnginePci : public PciCmdEngine
{
    Q_OBJECT
public:
    explicit KsEnginePci(QObject* parent = nullptr);
    // Runs what is still queued, then stops the worker.
    ~KsEnginePci() override;

    // Makes the PCIe link build this engine.
    static void Install();

    void QueueCmd(HwCmd* cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    VelCmdHandler* head;
    VelCmdQueue* queue;
    PciCmdHandler* pciCmdHandler; // child of this engine, the only child of head
};
