#pragma once

#include "hwlink/msg/KComHwMsgDecoder.h"
#include "hwlink/core/WorkerLoop.h"

#include <QObject>

class HostMboxDrvSw;
class HwMsg;

// Takes the probe software's KCom messages out of the host mailbox on "KComThread", decodes
// them into hardware messages and emits each; every receiver is connected directly, and the
// message is deleted when the emission returns. Runs until a stop request and a wake-up of
// the mailbox's receiver.
class KComReader : public QObject
{
    Q_OBJECT
public:
    // The mailbox is not owned.
    explicit KComReader(HostMboxDrvSw* hostMbox);

    WorkerLoop& getLoop() { return loop; }

signals:
    void HwMsgSignal(HwMsg* msg);

public slots:
    void Run();

private:
    static void Emit(void* context, HwMsg* msg);

    HostMboxDrvSw* hostMbox;
    WorkerLoop loop; // active while Run runs; its stop flag is the stop request
    KComHwMsgDecoder decoder;
};
