#pragma once

#include "probesw/core/HostTxQueue.h"
#include "probesw/core/StatusCodeTable.h"

#include <cstdint>
#include <string>

// The status-code table and the KCom message encoder onto one probe's host
// TX queue.
class StatusMsgEncoder
{
public:
    explicit StatusMsgEncoder(HostTxQueue* queue);

    void Lookup(uint32_t code, const std::string& detail, int32_t& severity, std::string& text) const
    {
        table_.Lookup(code, detail, severity, text);
    }
    const StatusCodeTable& Table() const { return table_; }
    HostTxQueue* Queue() const { return queue_; }

private:
    StatusCodeTable table_;
    HostTxQueue* queue_;
};
