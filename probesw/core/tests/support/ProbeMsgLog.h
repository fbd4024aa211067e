#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComMsgDecoder.h"
#include "kcom/RegisterAccess.h"
#include "kcom/StatusSeverity.h"
#include "kcom/SystemInfo.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One message the probe software sent, decoded as the server's KCom reader
// decodes it. kind is the message's name: "Generic", "CmdAck",
// "CmdAckValue", "Led", or the payload message's kind ("SystemInfo",
// "ProbeRegisterAccess", "DataAndTrigger", ...). Only the fields of its kind
// are filled.
struct ProbeMsg
{
    std::string kind;
    uint32_t seqNr = 0;
    int32_t uuid = 0;
    StatusSeverity type = StatusSeverity::None; // Generic
    uint32_t code = 0;
    std::string text;
    bool success = false; // CmdAck, CmdAckValue, ProgramFlash
    int64_t value = 0;    // CmdAckValue
    SystemInfo systemInfo;
    DataAndTriggerReply dataAndTrigger;
    ProbeRegisterAccess probeAccess;
    IpRegisterAccess ipAccess;
    CaptureState captureState;
    IpInfo ipInfo;
    IbertState ibertState;
    EyeScanStarted eyeScanStarted; // uuid: the payload's
    EyeScanValue eyeScanValue;     // uuid: the payload's
};

// Every message frame the probe software sent, in arrival order, for tests
// to wait on and look at. Frames come in from any thread (the bench's
// reader, or a test's own transport); waits are bounded by their time-outs.
class ProbeMsgLog
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    ProbeMsgLog();
    ProbeMsgLog(const ProbeMsgLog&) = delete;
    ProbeMsgLog& operator=(const ProbeMsgLog&) = delete;

    // Decodes one KCom message frame and records what it holds, then hands the frame on to
    // the tap, when there is one.
    void Feed(const uint8_t* bytes, uint32_t length);
    // Before frames come: a second receiver of every frame, for a test that runs the server's
    // own reader behind the probe software. Called on the feeding thread, without the lock.
    using Tap = std::function<void(const uint8_t* bytes, uint32_t length)>;
    void SetTap(Tap tap) { tap_ = std::move(tap); }

    std::vector<ProbeMsg> All() const;
    std::vector<ProbeMsg> WithSeqNr(uint32_t seqNr) const;
    std::size_t Count() const;
    void Clear();

    // Waits until the messages so far satisfy the predicate; false after the
    // time-out.
    bool WaitUntil(const std::function<bool(const std::vector<ProbeMsg>&)>& done,
                   std::chrono::milliseconds timeout = kDefaultWait) const;
    // The first message of that kind (and sequence number, unless any), once
    // it is there.
    std::optional<ProbeMsg> WaitFor(const std::string& kind, std::optional<uint32_t> seqNr = std::nullopt,
                                    std::chrono::milliseconds timeout = kDefaultWait) const;
    // The first message matching the predicate.
    std::optional<ProbeMsg> WaitFor(const std::function<bool(const ProbeMsg&)>& match,
                                    std::chrono::milliseconds timeout = kDefaultWait) const;

    // Codes of the Generic messages among msgs, in order.
    static std::vector<uint32_t> Codes(const std::vector<ProbeMsg>& msgs);

private:
    class Recorder;
    void Add(ProbeMsg msg);

    mutable std::mutex mutex_; // guards msgs_ and the decoder (Feed may come from several threads)
    mutable std::condition_variable changed_;
    std::vector<ProbeMsg> msgs_;
    std::unique_ptr<KComMsgDecoder> decoder_;
    Tap tap_; // set before the first frame, read only afterwards
};
