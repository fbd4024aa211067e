#include "services/KsEnginePci.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/pcie/PciCmdHandler.h"

KsEnginePci::KsEnginePci(QObject* parent)
    : PciCmdEngine(parent), head(new VelCmdHandler(nullptr)), pciCmdHandler(new PciCmdHandler(this))
{
    head->AddHandler(pciCmdHandler);
    connect(pciCmdHandler, &PciCmdHandler::HwCmdSignal, this, &PciCmdEngine::HwCmdSignal,
            Qt::DirectConnection);
    queue = new VelCmdQueue(head, true);
    queue->setObjectName("KsEngine - cmdQueue");
    connect(queue, SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)));
    // Forwarded on the worker thread; nothing else wants an unhandled command.
    connect(
        queue, &VelCmdQueue::VelCmdSignal, this, [](VelCmd* cmd) { delete cmd; }, Qt::DirectConnection);
}

KsEnginePci::~KsEnginePci()
{
    delete queue;
    queue = nullptr;
    delete head;
    head = nullptr;
}

void KsEnginePci::Install()
{
    PciCmdEngine::SetFactory([]() -> PciCmdEngine* { return new KsEnginePci; });
}

void KsEnginePci::QueueCmd(HwCmd* cmd)
{
    queue->Add(cmd);
}
