/*
 * Each non-empty payload taken from the host mailbox goes to the decoder, which calls HandOn for
 * each message it makes; Run repeats this until it is stopped.
 */
#include "hwlink/embsw/KComReader.h"

#include "hwlink/msg/HwMsg.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostMboxMsg.h"

KComReader::KComReader(HostMboxDrvSw* hostMbox, HwMsgSink* sink) : hostMbox(hostMbox), sink(sink)
{
    setObjectName("KComReader");
    decoder.SetHwMsgCallback(&KComReader::HandOn, this);
}

void KComReader::HandOn(void* context, HwMsg* msg)
{
    // The decoder made the message for us to own.
    std::unique_ptr<HwMsg> owned(msg);
    if (HwMsgSink* sink = static_cast<KComReader*>(context)->sink)
        sink->TakeMsg(std::move(owned));
}

void KComReader::Run()
{
    loop.Enter();
    while (!loop.StopRequested()) {
        HostMboxMsg msg;
        hostMbox->HostReceive(msg);
        // A wake-up can end the receive without a message, so the stop request is tested again
        // first.
        if (loop.StopRequested())
            break;
        if (msg.PayloadSize() > 0)
            decoder.Decode(msg.Payload().data(), msg.PayloadSize());
    }
    loop.Leave();
}
