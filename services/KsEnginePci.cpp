#include "services/KsEnginePci.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "hwlink/HwCmd.h"
#include "hwlink/PciCmdHandler.h"

KsEnginePci::KsEnginePci(QObject* parent)
    : PciCmdEngine(parent), head(new VelCmdHandler(nullptr)), pciCmdHandler(new PciCmdHandler(this))
{
    head->AddHandler(pciCmdHandler);
    connect(pciCmdHandler, &PciCmdHandler::HwCmdSignal, this, &PciCmdEngine::HwCmdSignal,
            Qt::DirectConnection);
    // A command that no handler takes ends like the others.
    queue = new VelCmdQueue(head);
    queue->setObjectName("KsEngine - cmdQueue");
    connect(queue, SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)));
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
    queue->Add(std::unique_ptr<VelCmd>(cmd));
}
