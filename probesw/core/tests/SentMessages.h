#pragma once

// What the probe software sent to the server: the host TX queue's messages
// decoded as the server's KCom reader would, and one probe's sender for the
// length of a test.

#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/tests/support/ProbeMsgLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sent {

struct Seen
{
    std::string kind; // "generic", "ack", "ackValue", "systemInfo", "other"
    uint32_t seqNr = 0;
    int32_t uuid = 0;
    StatusSeverity type = StatusSeverity::None;
    uint32_t code = 0;
    std::string text;
    bool success = false;
    int64_t value = 0;
};

inline Seen Make(const std::string& kind, uint32_t seqNr = 0, int32_t uuid = 0)
{
    Seen s;
    s.kind = kind;
    s.seqNr = seqNr;
    s.uuid = uuid;
    return s;
}

// Takes every message out of the queue (as the main loop does) and decodes
// it as the server's KCom reader would.
inline std::vector<Seen> Drain(HostTxQueue& queue)
{
    ProbeMsgLog log;
    while (!queue.empty()) {
        std::unique_ptr<MboxMsg> msg = std::move(queue.front());
        queue.pop_front();
        EXPECT_EQ(msg->getType(), MboxMsg::kTypeKComMsg);
        EXPECT_EQ(msg->getIndex(), 0);
        EXPECT_NE(dynamic_cast<HostMboxMsg*>(msg.get()), nullptr);
        log.Feed(msg->Payload().data(), msg->PayloadSize());
    }
    std::vector<Seen> seen;
    for (const ProbeMsg& m : log.All()) {
        const char* kind = m.kind == "Generic"       ? "generic"
                           : m.kind == "CmdAck"      ? "ack"
                           : m.kind == "CmdAckValue" ? "ackValue"
                           : m.kind == "SystemInfo"  ? "systemInfo"
                                                     : "other";
        // Of the other kinds only the kind is kept.
        Seen s = Make(kind);
        if (s.kind != "other") {
            s.seqNr = m.seqNr;
            s.uuid = m.uuid;
            s.type = m.type;
            s.code = m.code;
            s.text = m.text;
            s.success = m.success;
            s.value = m.value;
        }
        seen.push_back(s);
    }
    return seen;
}

// One probe's sender for the length of a test.
struct SenderScope
{
    SenderScope() : sender(StatusMsgSender::Instance(&queue)) {}
    ~SenderScope() { StatusMsgSender::Release(&queue); }
    HostTxQueue queue;
    StatusMsgSender* sender;
};

} // namespace sent

using sent::Drain;
using sent::Seen;
using sent::SenderScope;
