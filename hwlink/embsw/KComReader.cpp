#include "hwlink/embsw/KComReader.h"

#include "hwlink/msg/HwMsg.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostMboxMsg.h"

KComReader::KComReader(HostMboxDrvSw* hostMbox) : hostMbox(hostMbox)
{
    setObjectName("KComReader");
    decoder.SetHwMsgCallback(&KComReader::Emit, this);
}

void KComReader::Emit(void* context, HwMsg* msg)
{
    emit static_cast<KComReader*>(context)->HwMsgSignal(msg);
    delete msg;
}

void KComReader::Run()
{
    loop.Enter();
    while (!loop.StopRequested()) {
        HostMboxMsg msg;
        hostMbox->HostReceive(msg);
        if (loop.StopRequested())
            break;
        if (msg.PayloadSize() > 0)
            decoder.Decode(msg.Payload().data(), msg.PayloadSize());
    }
    loop.Leave();
}
