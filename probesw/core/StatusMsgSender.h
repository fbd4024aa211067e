#pragma once

#include "kcom/KComReplySender.h"
#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/StatusMsgEncoder.h"
#include "probesw/core/VelResMsg.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KComMsg_Generic;

// The one way the probe software tells the server about coded results and
// command acknowledgements: it turns messages into KCom messages queued on the
// probe's host TX queue. It also owns the probe's delay service.
//
// There is one sender per probe-software instance, keyed by the probe's TX
// queue, never one per process: two probes never share a sender, and
// releasing one probe's sender leaves the other's untouched.
//
// Instance(queue) creates the sender of that queue on first use and binds it
// to the calling thread; Instance() returns the sender bound to the calling
// thread. The hardware link calls Instance(queue) before it builds the
// probe's drivers, and the probe-software thread calls it once at its start,
// so every later Instance() on either thread reaches that probe's sender.
class StatusMsgSender : public KComReplySender
{
public:
    static StatusMsgSender* Instance(HostTxQueue* queue);
    // Null when no live sender is bound to the calling thread.
    static StatusMsgSender* Instance();
    // Deletes the sender of that queue (after the probe-software thread has
    // stopped). Other probes' senders stay.
    static void Release(HostTxQueue* queue);
    static std::size_t LiveCount();

    EmbSwDelay& Delay() { return delay_; }
    StatusMsgEncoder& Encoder() { return *encoder_; }
    HostTxQueue* Queue() const { return queue_; }

    // One Generic message per message of the result, in order; then the
    // result's messages are cleared.
    void SendMsgs(VelResMsg& result);
    // The messages at once, tagged with the uuid of what they are about (a
    // link, a capture) and sequence number 0.
    void SendTagged(int32_t uuid, const VelResStd& msgs);
    // One Generic message (sequence number and uuid 0).
    void SendMsg(uint32_t code, const std::string& detail);
    // The result's messages, then the acknowledgement.
    void SendCmdAck(VelResMsg& result, bool success);
    // Success is decided before anything is sent: no critical message.
    void SendCmdAckValue(VelResMsg& result, const int64_t* value);
    // Any other KCom message; the caller keeps its message.
    void SendAction(const KComMsg& msg) override;
    // The command decoder's form of SendMsgs.
    void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) override;
    // The delay service's self-test of timers 0 and 1.
    VelResStd TimerSelfTest();

    StatusMsgSender(const StatusMsgSender&) = delete;
    StatusMsgSender& operator=(const StatusMsgSender&) = delete;
    ~StatusMsgSender() override;

private:
    StatusMsgSender(HostTxQueue* queue, uint64_t id);
    void SendGeneric(KComMsg_Generic& generic, uint32_t code, const std::string& text);

    EmbSwDelay delay_;
    std::unique_ptr<StatusMsgEncoder> encoder_;
    HostTxQueue* queue_;
    uint64_t id_;
};
