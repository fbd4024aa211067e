#pragma once

#include "capture/CaptureControl.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/unit/HostMsgHandler.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComCmdDecoder.h"
#include "kcom/KComCmdHandler.h"
#include "kcom/KComMessages.h"
#include "kcom/KComMsgDecoder.h"
#include "kcom/KComReplySender.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The probe behind a capture control, for tests: every command sent through encoder is
// decoded as the probe software decodes it, recorded, and answered on the sending thread the
// way the probe software answers (acknowledgement, data reply), through the message decoder
// and the host-message handler into the capture control's message routing. The answer to an
// operation named in withhold is not sent.
class ScriptedProbe : public KComCmdHandler, public KComReplySender
{
public:
    ScriptedProbe()
        : cmdDecoder(*this, *this), msgEncoder(&ScriptedProbe::DeliverFrame, this),
          msgDecoder(std::make_unique<HostMsgHandler>())
    {
        encoder.SetSendCallback(&ScriptedProbe::ReceiveFrame, this);
        static_cast<HostMsgHandler&>(msgDecoder.Handler()).SetHwMsgCallback(&ScriptedProbe::Route, this);
    }

    // Where the answers go: a capture control's or an engine's message routing.
    void Attach(CaptureControl* value)
    {
        route =
            value ? std::function<void(HwMsg*)>([value](HwMsg* msg) { value->HwMsgHandler(msg); }) : nullptr;
    }
    void AttachRoute(std::function<void(HwMsg*)> value) { route = std::move(value); }

    KComIntf encoder;

    // Guarded by mutex: what arrived and how to answer.
    std::mutex mutex;
    std::vector<std::string> ops;
    std::set<std::string> withhold;
    std::set<std::string> refuse; // answered with a critical entry
    std::set<int32_t> refuseRun;  // capture run actions answered so
    // An entry the handler of the operation adds to its result, marked critical as the probe
    // software marks what it reports; severity is that of the status message it becomes (the
    // probe's status table's), uncoded texts being information.
    std::map<std::string, KComResultEntry> statuses;
    CaptureUnitConfig lastConfig;
    CaptureUnitRun lastRun;
    std::vector<CaptureUnitRun> runs;
    std::map<int32_t, uint64_t> runValue; // the acknowledgement's value, by action
    DataAndTriggerReq lastRanges;
    ::IbertCmd lastIbert;
    ::EyeScanReq lastEyeScan;
    CaptureState state;
    DataAndTriggerReply ranges;
    IbertState ibertState;
    EyeScanStarted eyeScanStarted; // the answer to a start
    using RegisterKey = std::tuple<int32_t, int32_t, int32_t>;
    std::map<RegisterKey, uint32_t> registers;

    int Count(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& o : ops)
            n += o == op ? 1 : 0;
        return n;
    }

    // A message of the probe's own, as the message path delivers it.
    void Send(const KComMsg& msg) { SendAction(msg); }

    // KComCmdHandler
    void Led(uint32_t, bool) override {}
    void SendDebug(uint32_t, const std::string&) override {}
    KComResult CreateLink(const ::CreateLink&) override { return Note("CreateLink"); }
    KComResult DeleteLink(const ::DeleteLink&) override { return Note("DeleteLink"); }
    KComResult CaptureConfig(const CaptureUnitConfig& p) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastConfig = p;
        return NoteLocked("CaptureConfig");
    }
    KComResultV<uint64_t> CaptureRun(const CaptureUnitRun& p) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastRun = p;
        runs.push_back(p);
        KComResult result = NoteLocked("CaptureRun");
        if (refuseRun.count(p.getAction()) != 0)
            result.Add(1, "refused", StatusSeverity::Critical);
        return With<uint64_t>(result, runValue[p.getAction()]);
    }
    KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return With(NoteLocked("CaptureStateReq"), state);
    }
    KComResult DeleteCapture(const ::DeleteCapture&) override { return Note("DeleteCapture"); }
    KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq& p) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastRanges = p;
        return With(NoteLocked("DataAndTrigger"), ranges);
    }
    // Registers by (bank, index, address); a read is answered with the stored value.
    KComResult ProbeRegisterAccess(const ::ProbeRegisterAccess& p) override
    {
        KComMsg_ProbeRegisterAccess reply;
        KComResult result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = NoteLocked("ProbeRegisterAccess");
            const RegisterKey key{p.getBank(), p.getIndex(), p.getAddr()};
            if (p.getType() != 0) {
                for (const RegisterAccessData& d : p.getData())
                    registers[key] = (registers[key] & ~d.getMask()) | (d.getValue() & d.getMask());
                return result;
            }
            reply.Payload() = p;
            reply.Payload().ResizeData(0);
            reply.Payload().AddData(registers[key], 0);
            reply.setSequenceNr(p.getSeqNr());
        }
        SendAction(reply);
        return result;
    }
    KComResult IpRegisterAccess(const ::IpRegisterAccess&) override { return Note("IpRegisterAccess"); }
    KComResult AllocateLinkMemory(const MemoryAllocation&) override { return Note("AllocateLinkMemory"); }
    KComResult AllocateUnitMemory(const MemoryAllocation&) override { return Note("AllocateUnitMemory"); }
    KComResultV<SystemInfo> GetSystemInfo() override { return With(Note("GetSystemInfo"), SystemInfo()); }
    KComResult HwUuids(const ::HwUuids&) override { return Note("HwUuids"); }
    KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq&) override { return With(Note("IpInfoReq"), IpInfo()); }
    KComResult DiagnosticMode(const ::DiagnosticMode&) override { return Note("DiagnosticMode"); }
    KComResult EyeScanReq(const ::EyeScanReq& p) override
    {
        bool started = false;
        KComMsg_EyeScanStarted msg;
        KComResult result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastEyeScan = p;
            result = NoteLocked("EyeScanReq");
            // A refused start is answered with its status alone.
            started = p.getStart() && !silenced && !result.IsCritical();
            msg.Payload() = eyeScanStarted;
        }
        if (started)
            SendAction(msg);
        return result;
    }
    KComResult IbertCmd(const ::IbertCmd& p) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastIbert = p;
        return NoteLocked("IbertCmd");
    }
    KComResultV<IbertState> IbertStateReq(const ::IbertStateReq&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return With(NoteLocked("IbertStateReq"), ibertState);
    }
    KComResult ProgramFlash(const ::ProgramFlash&) override { return Note("ProgramFlash"); }

    // KComReplySender
    // One status message per entry, as the probe's status sender sends them.
    void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) override
    {
        for (const KComResultEntry& entry : entries) {
            KComMsg_Generic msg;
            msg.setSequenceNr(seqNr);
            msg.setUuid(uuid);
            msg.setCode(int32_t(entry.code));
            msg.setText(entry.text);
            msg.setType(StatusType(entry.code));
            SendAction(msg);
        }
    }
    void SendAction(const KComMsg& msg) override
    {
        if (!silenced)
            msgEncoder.Encode(msg);
    }

private:
    KComResult Note(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return NoteLocked(op);
    }
    // The command's answer follows the handler's return; a withheld one is dropped there.
    KComResult NoteLocked(const std::string& op)
    {
        ops.push_back(op);
        silenced = withhold.count(op) != 0;
        KComResult result;
        if (refuse.count(op) != 0)
            result.Add(1, "refused", StatusSeverity::Critical);
        const auto status = statuses.find(op);
        if (status != statuses.end())
            result.Add(status->second.code, status->second.text, StatusSeverity::Critical);
        return result;
    }
    StatusSeverity StatusType(uint32_t code)
    {
        if (code == 0)
            return StatusSeverity::Info;
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& status : statuses) {
            if (status.second.code == code)
                return status.second.severity;
        }
        return StatusSeverity::Error;
    }
    template <class T> static KComResultV<T> With(const KComResult& r, const T& value)
    {
        KComResultV<T> result;
        result.entries = r.entries;
        result.value = value;
        return result;
    }

    static int ReceiveFrame(void* context, const uint8_t* bytes, uint32_t length)
    {
        auto* self = static_cast<ScriptedProbe*>(context);
        self->silenced = false;
        self->cmdDecoder.Decode(bytes, length);
        self->silenced = false;
        return 0;
    }
    static int DeliverFrame(void* context, const uint8_t* bytes, uint32_t length)
    {
        static_cast<ScriptedProbe*>(context)->msgDecoder.Decode(bytes, length);
        return 0;
    }
    static void Route(void* context, HwMsg* msg)
    {
        auto* self = static_cast<ScriptedProbe*>(context);
        if (self->route)
            self->route(msg);
        delete msg;
    }

    std::function<void(HwMsg*)> route;
    std::atomic<bool> silenced{false}; // the command being decoded is not answered
    KComCmdDecoder cmdDecoder;
    KComMsgEncoder msgEncoder;
    KComMsgDecoder msgDecoder;
};
