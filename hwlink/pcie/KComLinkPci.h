#pragma once

#include "hwlink/unit/KComLink.h"

class PciCmdEngine;
class PciIntf;
class ProbeMsgQueue;

// The link of the box: detects the boards and opens one channel per board. The hardware
// messages of every channel go to the sink through one re-emission queue, on its thread
// "ProbeMsgQueueWorker"; the sample-data commands are queued into the PCIe command engine and
// go to the sink from its worker.
class KComLinkPci : public KComLink, private HwSink
{
    Q_OBJECT
public:
    explicit KComLinkPci(QObject* parent = nullptr);
    // The PCIe interface first (its channels stop sending), then the queue, then the engine.
    ~KComLinkPci() override;

    VelRes Open() override;

    // Null until Open.
    PciIntf* getPciIntf() const { return pci; }
    ProbeMsgQueue* getMsgQueue() const { return msgQueue; }
    PciCmdEngine* getEngine() const { return engine; }

private:
    // What the channels hand on: messages into the queue, commands into the engine.
    void TakeMsg(std::unique_ptr<HwMsg> msg) override;
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override;
    // Logs the result's text once, marking its entries reported; true when it holds an error.
    bool Failed(VelRes& res);

    PciIntf* pci = nullptr;
    PciCmdEngine* engine = nullptr;
    ProbeMsgQueue* msgQueue = nullptr;
};
