#pragma once

#include "TestBytes.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComCmdDecoder.h"
#include "kcom/KComCmdHandler.h"
#include "kcom/KComMessages.h"
#include "kcom/KComMsgDecoder.h"
#include "kcom/KComReplySender.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The payload's own document, for comparing what arrived with what was sent.
template <class P> Bytes PayloadBytes(const P& payload)
{
    // Encode adds the payload under its own key, so the result is a document around that element,
    // the same form the payload has inside a command.
    BsonWriter w;
    payload.Encode(w);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    w.GetBuffer(&p, &n);
    // Copies the bytes out, because the writer that produced them is destroyed on return.
    return Bytes(p, p + n);
}

// Records every call with the payload document it received and answers with
// the result the test configured for that operation (empty by default).
class RecordingCmdHandler : public KComCmdHandler
{
public:
    // The sequence number is filled in for Led, SendDebug and the two register accesses. For other
    // operations it stays 0, which says nothing about the number in the frame.
    struct Call
    {
        std::string op;
        Bytes payload;
        uint32_t seqNr = 0;
    };
    std::vector<Call> calls;
    // Read with the index operator, which inserts an empty result for an operation the test did
    // not configure.
    std::map<std::string, KComResult> results; // by operation name
    uint64_t runValue = 0;
    CaptureState state;
    DataAndTriggerReply dataAndTrigger;
    SystemInfo systemInfo;
    IpInfo ipInfo;
    IbertState ibertState;
    ::CreateLink lastCreateLink;

    void Led(uint32_t seqNr, bool enable) override
    {
        // There is no payload object to encode, so the flag becomes part of the operation name.
        calls.push_back({enable ? "Led 1" : "Led 0", {}, seqNr});
    }
    void SendDebug(uint32_t seqNr, const std::string& text) override
    {
        calls.push_back({"SendDebug " + text, {}, seqNr});
    }
    KComResult CreateLink(const ::CreateLink& p) override
    {
        // Keeps the decoded object beside its bytes, for tests that need to read single fields.
        lastCreateLink = p;
        return Record("CreateLink", p);
    }
    // Within this class the plain name refers to the method, so the payload type of the same name
    // needs the leading colons.
    KComResult DeleteLink(const ::DeleteLink& p) override { return Record("DeleteLink", p); }
    KComResult CaptureConfig(const CaptureUnitConfig& p) override { return Record("CaptureConfig", p); }
    KComResultV<uint64_t> CaptureRun(const CaptureUnitRun& p) override
    {
        return WithValue(Record("CaptureRun", p), runValue);
    }
    KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq& p) override
    {
        // The state is returned whatever the result says, even with a critical entry. Leaving it
        // out of the answer is therefore visibly the decoder's decision.
        return WithValue(Record("CaptureStateReq", p), state);
    }
    KComResult DeleteCapture(const ::DeleteCapture& p) override { return Record("DeleteCapture", p); }
    KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq& p) override
    {
        return WithValue(Record("DataAndTrigger", p), dataAndTrigger);
    }
    KComResult ProbeRegisterAccess(const ::ProbeRegisterAccess& p) override
    {
        KComResult r = Record("ProbeRegisterAccess", p);
        // Record has just appended this call with the number 0, so the last element is the one to
        // complete. The assignment has to come after Record.
        calls.back().seqNr = p.getSeqNr();
        return r;
    }
    KComResult IpRegisterAccess(const ::IpRegisterAccess& p) override
    {
        KComResult r = Record("IpRegisterAccess", p);
        calls.back().seqNr = p.getSeqNr();
        return r;
    }
    KComResult AllocateLinkMemory(const MemoryAllocation& p) override
    {
        return Record("AllocateLinkMemory", p);
    }
    KComResult AllocateUnitMemory(const MemoryAllocation& p) override
    {
        return Record("AllocateUnitMemory", p);
    }
    KComResultV<SystemInfo> GetSystemInfo() override
    {
        // This operation takes no payload, so it makes its entry directly instead of going through
        // Record.
        calls.push_back({"GetSystemInfo", {}, 0});
        return WithValue(results["GetSystemInfo"], systemInfo);
    }
    KComResult HwUuids(const ::HwUuids& p) override { return Record("HwUuids", p); }
    KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq& p) override
    {
        return WithValue(Record("IpInfoReq", p), ipInfo);
    }
    KComResult DiagnosticMode(const ::DiagnosticMode& p) override { return Record("DiagnosticMode", p); }
    KComResult EyeScanReq(const ::EyeScanReq& p) override { return Record("EyeScanReq", p); }
    KComResult IbertCmd(const ::IbertCmd& p) override { return Record("IbertCmd", p); }
    KComResultV<IbertState> IbertStateReq(const ::IbertStateReq& p) override
    {
        return WithValue(Record("IbertStateReq", p), ibertState);
    }
    KComResult ProgramFlash(const ::ProgramFlash& p) override { return Record("ProgramFlash", p); }

private:
    // Appends the call first and then looks up the configured result, so a call is counted even
    // when its result is a failure.
    template <class P> KComResult Record(const std::string& op, const P& payload)
    {
        calls.push_back({op, PayloadBytes(payload), 0});
        return results[op];
    }
    template <class T> static KComResultV<T> WithValue(const KComResult& r, const T& value)
    {
        KComResultV<T> out;
        // Assigns only the base part, that is the entries and the uuid, and leaves the value to be
        // set separately on the next line.
        static_cast<KComResult&>(out) = r;
        out.value = value;
        return out;
    }
};

// Writes every answer as one line, and keeps the data messages' frames.
class RecordingSender : public KComReplySender
{
public:
    // Holds a line for entries as well as messages, while frames grows only with messages, so
    // their indexes can differ: a failed acknowledgement with entries gives two lines but one
    // frame.
    std::vector<std::string> log;
    std::vector<Bytes> frames;

    void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) override
    {
        if (entries.empty())
            return; // the status sender sends nothing for a result without entries
        std::string line = "Msgs " + std::to_string(seqNr) + " " + std::to_string(uuid);
        for (const KComResultEntry& e : entries)
            line += " " + std::to_string(static_cast<int32_t>(e.severity));
        log.push_back(line);
    }
    void SendAction(const KComMsg& msg) override
    {
        std::string line = "Msg 0x" + Hex(msg.getId()) + " " + std::to_string(msg.getSequenceNr()) + " " +
                           std::to_string(msg.getUuid());
        // Adds the outcome for the three message kinds that have one, for example "Msg 0x1003 3 13
        // ok 4096". Other messages keep the bare line, such as "Msg 0x2001 4 0".
        if (const auto* v = dynamic_cast<const KComMsg_CmdAckValue*>(&msg))
            line += std::string(v->getSuccess() ? " ok " : " fail ") + std::to_string(v->getValue());
        else if (const auto* a = dynamic_cast<const KComMsg_CmdAck*>(&msg))
            line += a->getSuccess() ? " ok" : " fail";
        else if (const auto* f = dynamic_cast<const KComMsg_ProgramFlash*>(&msg))
            line += f->Payload().getSuccess() ? " ok" : " fail";
        log.push_back(line);
        Bytes frame;
        // The lambda captures nothing and reaches the local frame through the context pointer. The
        // frame is stored right after Encode, so the callback has to run within that call.
        KComMsgEncoder encoder(
            [](void* ctx, const uint8_t* b, uint32_t n) {
                static_cast<Bytes*>(ctx)->assign(b, b + n);
                return 0;
            },
            &frame);
        encoder.Encode(msg);
        frames.push_back(frame);
    }

private:
    static std::string Hex(int32_t id)
    {
        char buf[16];
        // The format pads to at least four digits, which matches literals like 0x1002. Even eight
        // digits and the terminator fit the buffer.
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
        return buf;
    }
};

// Records every message call with the payload document it received.
class RecordingMsgHandler : public MsgHandler
{
public:
    // The extra text holds arguments that do not come as a payload document, such as the success
    // flag and the value of an acknowledgement.
    struct Call
    {
        std::string op;
        Bytes payload;
        uint32_t seqNr = 0;
        int32_t uuid = 0;
        std::string extra;
    };
    // A reference, because the message decoder takes ownership of the handler and the test still
    // needs the list. The vector must outlive the handler.
    std::vector<Call>& calls;
    explicit RecordingMsgHandler(std::vector<Call>& out) : calls(out) {}

    void Led(bool enable) override { calls.push_back({"Led", {}, 0, 0, enable ? "1" : "0"}); }
    void GenericMsg(uint32_t seqNr, int32_t uuid, StatusSeverity type, int32_t code,
                    const std::string& text) override
    {
        calls.push_back(
            {"Generic",
             {},
             seqNr,
             uuid,
             std::to_string(static_cast<int32_t>(type)) + " " + std::to_string(code) + " " + text});
    }
    void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) override
    {
        calls.push_back({"CmdAck", {}, seqNr, uuid, success ? "1" : "0"});
    }
    void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) override
    {
        calls.push_back({"CmdAckValue", {}, seqNr, uuid, (success ? "1 " : "0 ") + std::to_string(value)});
    }
    void CaptureStateMsg(uint32_t s, int32_t u, const CaptureState& p) override
    {
        Rec("CaptureState", s, u, p);
    }
    void DataAndTriggerMsg(uint32_t s, int32_t u, const DataAndTriggerReply& p) override
    {
        Rec("DataAndTrigger", s, u, p);
    }
    void ProbeRegisterAccess(uint32_t s, const ::ProbeRegisterAccess& p) override
    {
        // The callback passes no uuid for this message, so 0 is recorded as a placeholder.
        Rec("ProbeRegisterAccess", s, 0, p);
    }
    void IpRegisterAccess(uint32_t s, const ::IpRegisterAccess& p) override
    {
        Rec("IpRegisterAccess", s, 0, p);
    }
    void SystemInfoMsg(uint32_t s, const SystemInfo& p) override { Rec("SystemInfo", s, 0, p); }
    void IpInfoMsg(uint32_t s, const IpInfo& p) override
    {
        // Recorded as two fields in text form rather than as payload bytes, so comparisons for
        // this message go through the extra text.
        calls.push_back({"IpInfo", {}, s, 0, p.getIpUuid() + " " + std::to_string(p.GetEcoId())});
    }
    void EyeScanStartedMsg(uint32_t s, const EyeScanStarted& p) override { Rec("EyeScanStarted", s, 0, p); }
    void EyeScanValueMsg(const EyeScanValue& p) override { Rec("EyeScanValue", 0, 0, p); }
    void IbertStateMsg(uint32_t s, int32_t u, const IbertState& p) override { Rec("IbertState", s, u, p); }
    void ProgramFlashMsg(uint32_t s, const ProgramFlashReply& p) override { Rec("ProgramFlash", s, 0, p); }

private:
    template <class P> void Rec(const char* op, uint32_t s, int32_t u, const P& p)
    {
        calls.push_back({op, PayloadBytes(p), s, u, ""});
    }
};

// The probe side of one probe: commands encoded by the server's encoder go
// straight into the command decoder.
struct ProbeSide
{
    // Handler and sender have to be declared before the decoder, since members are initialised in
    // declaration order and the decoder is constructed from them.
    RecordingCmdHandler handler;
    RecordingSender sender;
    KComCmdDecoder decoder{handler, sender};
    KComCmdEncoder encoder;
    KComDecodeStatus lastStatus = KComDecodeStatus::Ignored;
    Bytes lastFrame;

    ProbeSide()
    {
        // The encoder is given the address of this object, so a ProbeSide has to stay where it was
        // constructed while its encoder is in use.
        encoder.SetSendCallback(
            [](void* ctx, const uint8_t* b, uint32_t n) {
                auto* self = static_cast<ProbeSide*>(ctx);
                self->lastFrame.assign(b, b + n);
                self->lastStatus = self->decoder.Decode(b, n);
                // Reports success to the encoder whatever the decoder returned; a test has to look
                // at lastStatus for the decoding result.
                return 0;
            },
            this);
    }
    // Decodes a ready-made frame and bypasses the encoder, so it updates lastStatus but leaves
    // lastFrame as it was.
    KComDecodeStatus Feed(const Bytes& frame)
    {
        return lastStatus = decoder.Decode(frame.data(), static_cast<uint32_t>(frame.size()));
    }
};

// The server side: message frames into the message decoder.
struct HostSide
{
    // Declared ahead of the decoder, whose handler refers to it; this also means it is destroyed
    // after the decoder.
    std::vector<RecordingMsgHandler::Call> calls;
    KComMsgDecoder decoder{std::make_unique<RecordingMsgHandler>(calls)};
    KComMsgEncoder encoder;
    KComDecodeStatus lastStatus = KComDecodeStatus::Ignored;
    Bytes lastFrame;

    HostSide()
    {
        // Mirrors the probe side: a message given to this encoder is saved and decoded at once,
        // and its effect appears in calls.
        encoder.SetSendCallback(
            [](void* ctx, const uint8_t* b, uint32_t n) {
                auto* self = static_cast<HostSide*>(ctx);
                self->lastFrame.assign(b, b + n);
                self->lastStatus = self->decoder.Decode(b, n);
                return 0;
            },
            this);
    }
    KComDecodeStatus Feed(const Bytes& frame)
    {
        return lastStatus = decoder.Decode(frame.data(), static_cast<uint32_t>(frame.size()));
    }
};

// Builds {tag: inner} from elements written by fill.
inline Bytes Frame(const char* tag, const std::function<void(BsonWriter&)>& fill)
{
    BsonWriter inner;
    // The inner document has to be complete before it is appended to the outer one, so fill runs
    // first. If it writes nothing, the tag holds an empty document.
    fill(inner);
    BsonWriter outer;
    outer.AppendDocument(tag, kBsonDocument, inner);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    outer.GetBuffer(&p, &n);
    return Bytes(p, p + n);
}
