/*
 * Builds command frames and passes them to one transport function. Typed commands go through the
 * encoder, which reaches the transport by way of Forward. The LED and debug commands are framed by
 * CmdFrame and leave through SendFrame.
 */
#include "probesw/core/tests/support/ProbeCmdSender.h"

#include "kcom/BsonWriter.h"

namespace {

// {"cmd": {"id": id, "seqNr": seqNr, ...fields}}
template <class Fields> std::vector<uint8_t> CmdFrame(int32_t id, uint32_t seqNr, Fields&& fields)
{
    BsonWriter inner;
    inner.AppendInt32("id", id);
    // BSON's int32 is signed, so a seqNr from 0x80000000 up goes out negative with the same 32
    // bits.
    inner.AppendInt32("seqNr", static_cast<int32_t>(seqNr));
    fields(inner);
    BsonWriter outer;
    outer.AppendDocument("cmd", kBsonDocument, inner);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    outer.GetBuffer(&bytes, &length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

} // namespace

ProbeCmdSender::ProbeCmdSender(Transport transport) : transport_(std::move(transport))
{
    encoder_.SetSendCallback(&ProbeCmdSender::Forward, this);
}

int ProbeCmdSender::Forward(void* context, const uint8_t* bytes, uint32_t length)
{
    static_cast<ProbeCmdSender*>(context)->transport_(bytes, length);
    // Transport returns nothing, so a failed delivery cannot be reported to the encoder.
    return 0;
}

void ProbeCmdSender::SendLed(uint32_t seqNr, bool enable)
{
    SendFrame(CmdFrame(kKComCmdLed, seqNr, [&](BsonWriter& w) { w.AppendBool("enable", enable ? 1 : 0); }));
}

void ProbeCmdSender::SendDebug(uint32_t seqNr, const std::string& text)
{
    // c_str() ends at the first zero byte, so text is cut there.
    SendFrame(
        CmdFrame(kKComCmdSendDebug, seqNr, [&](BsonWriter& w) { w.AppendString("cmd", text.c_str()); }));
}

void ProbeCmdSender::SendFrame(const std::vector<uint8_t>& frame)
{
    transport_(frame.data(), static_cast<uint32_t>(frame.size()));
}
