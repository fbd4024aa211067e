#pragma once

#include "kcom/KComActionEncoder.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/StatusCodeTable.h"

#include <cstdint>
#include <string>

class KComMsg;

// The status-code table and the KCom message encoder onto one probe's host
// TX queue: every encoded frame becomes a host-mailbox message of index 0 and
// type 12 at the end of the queue.
class StatusMsgEncoder
{
public:
    explicit StatusMsgEncoder(HostTxQueue* queue);

    void Lookup(uint32_t code, const std::string& detail, StatusSeverity& severity, std::string& text) const
    {
        table_.Lookup(code, detail, severity, text);
    }
    const StatusCodeTable& Table() const { return table_; }
    HostTxQueue* Queue() const { return queue_; }

    void Encode(const KComMsg& msg) { encoder_.Encode(msg); }

    // A KComSendCallback whose context is a HostTxQueue: appends the frame as
    // a host-mailbox message of index 0 and type 12.
    static int AppendToQueue(void* queue, const uint8_t* bytes, uint32_t length);

private:
    static int AppendFrame(void* context, const uint8_t* bytes, uint32_t length);

    StatusCodeTable table_;
    HostTxQueue* queue_;
    KComMsgEncoder encoder_;
};
