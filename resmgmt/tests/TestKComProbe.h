#pragma once

#include "hwlink/core/KComIntf.h"
#include "kcom/KComCmdDecoder.h"
#include "kcom/KComCmdHandler.h"
#include "kcom/KComReplySender.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class HwMsg;

// One KCom command as the probe side decoded it.
struct ProbeCmd
{
    int32_t id = 0;
    uint32_t seqNr = 0;
    CreateLink create;
    MemoryAllocation memory;
    DiagnosticMode mode;
    int32_t uuid = 0; // DeleteLink, IpInfoReq
};

// The far side of a unit's KCom encoder for the link tests: every frame is decoded as the
// probe software decodes it (on the sending thread), recorded, and answered the way the probe
// software answers (an acknowledgement, or the IP information); the answers travel back as
// message frames, decoded into hardware messages on a thread of their own ("KComThread"),
// and are handed to the receiver there, as the KCom reader would.
//
// With a forward transport the probe software answers instead: every frame is still decoded
// and recorded, but the knobs play no part and nothing is answered here; the frame goes on to
// the transport, and the message frames of the probe software come back through FromProbe.
class TestKComProbe : public KComCmdHandler, public KComReplySender
{
public:
    TestKComProbe();
    ~TestKComProbe() override;

    KComIntf encoder;
    void setReceiver(std::function<void(HwMsg*)> value);
    using Transport = std::function<void(const uint8_t* bytes, uint32_t length)>;
    // Before the first command.
    void ForwardTo(Transport transport) { forward = std::move(transport); }
    // A message frame of the probe software, from any thread.
    void FromProbe(const uint8_t* bytes, uint32_t length) { Collect(this, bytes, length); }

    // Knobs, before the command is sent.
    std::atomic<bool> createSucceeds{true};
    std::atomic<bool> modeSucceeds{true};
    std::atomic<bool> ipAnswers{true};
    // Commands (by id) that get no answer at all.
    void Silence(int32_t commandId);
    // As the probe sends it: 32 hexadecimal digits (the server reads them in uuid form).
    std::string ipUuid = "00112233445566778899aabbccddeeff";
    uint16_t ecoId = 7;
    // Before the creation's acknowledgement: the refusal because a channel is another link's.
    std::atomic<bool> channelAssigned{false};
    // A link event (its status code) about the link, sent before the mode command's
    // acknowledgement, as a probe software that synchronises at once may send it; 0 none.
    std::atomic<uint32_t> eventBeforeModeAck{0};

    std::vector<ProbeCmd> Commands() const;
    // Waits until at least n commands came.
    bool WaitForCommands(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // A status message of the probe software about a link (uuid), on the message thread.
    void SendGeneric(uint32_t uuid, uint32_t code, uint32_t seqNr = 0,
                     StatusSeverity severity = StatusSeverity::Error);
    // Waits until every answer so far has been handed to the receiver.
    bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // KComCmdHandler
    void Led(uint32_t, bool) override {}
    void SendDebug(uint32_t, const std::string&) override {}
    KComResult CreateLink(const ::CreateLink& request) override;
    KComResult DeleteLink(const ::DeleteLink& request) override;
    KComResult CaptureConfig(const CaptureUnitConfig&) override { return {}; }
    KComResultV<uint64_t> CaptureRun(const CaptureUnitRun&) override { return {}; }
    KComResultV<CaptureState> CaptureStateReq(const ::CaptureStateReq&) override { return {}; }
    KComResult DeleteCapture(const ::DeleteCapture&) override { return {}; }
    KComResultV<DataAndTriggerReply> DataAndTrigger(const DataAndTriggerReq&) override { return {}; }
    KComResult ProbeRegisterAccess(const ::ProbeRegisterAccess&) override { return {}; }
    KComResult IpRegisterAccess(const ::IpRegisterAccess&) override { return {}; }
    KComResult AllocateLinkMemory(const MemoryAllocation& request) override;
    KComResult AllocateUnitMemory(const MemoryAllocation& request) override;
    KComResultV<SystemInfo> GetSystemInfo() override { return {}; }
    KComResult HwUuids(const ::HwUuids&) override { return {}; }
    KComResultV<IpInfo> IpInfoReq(const ::IpInfoReq& request) override;
    KComResult DiagnosticMode(const ::DiagnosticMode& request) override;
    KComResult EyeScanReq(const ::EyeScanReq&) override { return {}; }
    KComResult IbertCmd(const ::IbertCmd&) override { return {}; }
    KComResultV<IbertState> IbertStateReq(const ::IbertStateReq&) override { return {}; }
    KComResult ProgramFlash(const ::ProgramFlash&) override { return {}; }

    // KComReplySender
    void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) override;
    void SendAction(const KComMsg& msg) override;

private:
    static int Receive(void* context, const uint8_t* bytes, uint32_t length);
    static int Collect(void* context, const uint8_t* bytes, uint32_t length);
    static void Deliver(void* context, HwMsg* msg);
    void Record(ProbeCmd cmd);
    KComResult Refused(bool refused) const;
    void Run();

    KComCmdDecoder decoder{*this, *this};
    uint32_t currentSeqNr = 0; // of the command being decoded, on the sending thread
    Transport forward;         // set before the first command, read only afterwards

    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable changed;
    std::vector<ProbeCmd> commands;
    std::set<int32_t> silent;
    std::deque<std::vector<uint8_t>> frames;
    size_t delivering = 0;
    bool stop = false;
    std::function<void(HwMsg*)> receiver;
    std::thread thread; // "KComThread": frames to hardware messages
};
