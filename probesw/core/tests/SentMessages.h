#pragma once

// What the probe software sent to the server: the host TX queue's messages
// decoded as the server's KCom reader would, and one probe's sender for the
// length of a test.

#include "kcom/KComMessages.h"
#include "kcom/KComMsgDecoder.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/StatusMsgSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sent {

struct Seen
{
    std::string kind; // "generic", "ack", "ackValue", "other"
    uint32_t seqNr = 0;
    int32_t uuid = 0;
    int32_t type = 0;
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

class Recorder : public MsgHandler
{
public:
    explicit Recorder(std::vector<Seen>* out) : out_(out) {}
    void Led(bool) override { Other(); }
    void GenericMsg(uint32_t seqNr, int32_t uuid, int32_t type, int32_t code,
                    const std::string& text) override
    {
        Seen s = Make("generic", seqNr, uuid);
        s.type = type;
        s.code = static_cast<uint32_t>(code);
        s.text = text;
        out_->push_back(s);
    }
    void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) override
    {
        Seen s = Make("ack", seqNr, uuid);
        s.success = success;
        out_->push_back(s);
    }
    void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) override
    {
        Seen s = Make("ackValue", seqNr, uuid);
        s.success = success;
        s.value = value;
        out_->push_back(s);
    }
    void CaptureStateMsg(uint32_t, int32_t, const CaptureState&) override { Other(); }
    void DataAndTriggerMsg(uint32_t, int32_t, const DataAndTriggerReply&) override { Other(); }
    void ProbeRegisterAccess(uint32_t, const ::ProbeRegisterAccess&) override { Other(); }
    void IpRegisterAccess(uint32_t, const ::IpRegisterAccess&) override { Other(); }
    void SystemInfoMsg(uint32_t seqNr, const SystemInfo&) override
    {
        out_->push_back(Make("systemInfo", seqNr));
    }
    void IpInfoMsg(uint32_t, const IpInfo&) override { Other(); }
    void EyeScanStartedMsg(uint32_t, const EyeScanStarted&) override { Other(); }
    void EyeScanValueMsg(const EyeScanValue&) override { Other(); }
    void IbertStateMsg(uint32_t, int32_t, const IbertState&) override { Other(); }
    void ProgramFlashMsg(uint32_t, const ProgramFlashReply&) override { Other(); }

private:
    void Other() { out_->push_back(Make("other")); }
    std::vector<Seen>* out_;
};

// Takes every message out of the queue (as the main loop does) and decodes
// it as the server's KCom reader would.
inline std::vector<Seen> Drain(HostTxQueue& queue)
{
    std::vector<Seen> seen;
    KComMsgDecoder decoder(std::make_unique<Recorder>(&seen));
    while (!queue.empty()) {
        std::unique_ptr<MboxMsg> msg = std::move(queue.front());
        queue.pop_front();
        EXPECT_EQ(msg->getType(), MboxMsg::kTypeKComMsg);
        EXPECT_EQ(msg->getIndex(), 0);
        EXPECT_NE(dynamic_cast<HostMboxMsg*>(msg.get()), nullptr);
        decoder.Decode(msg->Payload().data(), msg->PayloadSize());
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
