#pragma once

#include "hwlink/core/WorkerLoop.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/unit/KComHwMsgDecoder.h"

#include <QObject>

class HostMboxDrvSw;
class HwMsg;

// Takes the probe software's KCom messages out of the host mailbox on "KComThread", decodes
// them into hardware messages and hands each to its sink, on this thread. Runs until a stop
// request and a wake-up of the mailbox's receiver.
class KComReader : public QObject
{
    Q_OBJECT
public:
    // Neither the mailbox nor the sink is owned; without a sink the messages are dropped.
    KComReader(HostMboxDrvSw* hostMbox, HwMsgSink* sink);

    WorkerLoop& getLoop() { return loop; }

public slots:
    void Run();

private:
    static void HandOn(void* context, HwMsg* msg);

    HostMboxDrvSw* hostMbox;
    HwMsgSink* sink;
    WorkerLoop loop; // active while Run runs; its stop flag is the stop request
    KComHwMsgDecoder decoder;
};
