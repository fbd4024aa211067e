/*
 * Moves hardware commands from the thread that delivers them to a queue's worker, where Forward
 * gives each to the sink set at that moment, or ends it when there is none.
 */
#include "services/KsEnginePci.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "hwlink/msg/HwCmd.h"

KsEnginePci::KsEnginePci(QObject* parent)
    : PciCmdEngine(parent), head(std::make_unique<VelCmdHandler>(nullptr))
{
    queue = std::make_unique<VelCmdQueue>(head.get(),
                                          [this](std::unique_ptr<VelCmd> cmd) { Forward(std::move(cmd)); });
    queue->setObjectName("KsEngine - cmdQueue");
    connect(queue.get(), SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)));
}

KsEnginePci::~KsEnginePci()
{
    // The worker uses the chain and calls Forward on this object, so the queue is closed and
    // destroyed while both still exist.
    queue->Close();
    queue.reset();
    head.reset();
}

void KsEnginePci::Install()
{
    PciCmdEngine::SetFactory([]() -> PciCmdEngine* { return new KsEnginePci; });
}

void KsEnginePci::TakeCmd(std::unique_ptr<HwCmd> cmd)
{
    queue->Add(std::move(cmd));
}

void KsEnginePci::Forward(std::unique_ptr<VelCmd> cmd)
{
    // Only hardware commands are queued here: anything else is dropped, which releases its
    // caller.
    HwCmd* const checked = dyn_cast<HwCmd>(cmd.get());
    if (!checked) {
        VelCmd::End(std::move(cmd));
        return;
    }
    // The cast succeeded, so ownership passes from cmd to hwCmd; without the release both would
    // delete the same command.
    cmd.release();
    std::unique_ptr<HwCmd> hwCmd(checked);
    if (HwCmdSink* sink = getSink())
        sink->TakeCmd(std::move(hwCmd));
    else
        VelCmd::End(std::move(hwCmd));
}
