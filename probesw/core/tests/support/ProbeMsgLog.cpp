/*
 * Keeps a record of decoded messages that test threads can search and block on. Feed runs a frame
 * through the decoder, which calls the Recorder handler for that message; the handler builds a
 * ProbeMsg and Add appends it. Feed then wakes the waiters and calls the tap. Readers take the
 * same mutex and return copies, so later frames or a Clear do not change what a test already
 * holds.
 */
#include "probesw/core/tests/support/ProbeMsgLog.h"

#include "kcom/MsgHandler.h"

// Turns the decoder's callbacks into ProbeMsg entries. It runs inside Decode while Feed holds the
// log's mutex, so a handler must not call a log method that locks.
class ProbeMsgLog::Recorder : public MsgHandler
{
public:
    explicit Recorder(ProbeMsgLog& log) : log_(log) {}

    void Led(bool enable) override
    {
        // The callback brings no sequence number or uuid, so both are 0, and success carries the
        // LED state.
        ProbeMsg m = Make("Led", 0, 0);
        m.success = enable;
        log_.Add(std::move(m));
    }
    void GenericMsg(uint32_t seqNr, int32_t uuid, StatusSeverity type, int32_t code,
                    const std::string& text) override
    {
        ProbeMsg m = Make("Generic", seqNr, uuid);
        m.type = type;
        // The signed code is kept as its unsigned bit pattern: -65536 is stored as 0xFFFF0000.
        m.code = static_cast<uint32_t>(code);
        m.text = text;
        log_.Add(std::move(m));
    }
    void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) override
    {
        ProbeMsg m = Make("CmdAck", seqNr, uuid);
        m.success = success;
        log_.Add(std::move(m));
    }
    void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) override
    {
        ProbeMsg m = Make("CmdAckValue", seqNr, uuid);
        m.success = success;
        m.value = value;
        log_.Add(std::move(m));
    }
    void CaptureStateMsg(uint32_t seqNr, int32_t uuid, const CaptureState& p) override
    {
        ProbeMsg m = Make("CaptureState", seqNr, uuid);
        m.captureState = p;
        log_.Add(std::move(m));
    }
    void DataAndTriggerMsg(uint32_t seqNr, int32_t uuid, const DataAndTriggerReply& p) override
    {
        ProbeMsg m = Make("DataAndTrigger", seqNr, uuid);
        m.dataAndTrigger = p;
        log_.Add(std::move(m));
    }
    // Inside the class the method's name hides the payload type of the same name, hence the
    // leading :: on the parameter.
    void ProbeRegisterAccess(uint32_t seqNr, const ::ProbeRegisterAccess& p) override
    {
        ProbeMsg m = Make("ProbeRegisterAccess", seqNr, 0);
        m.probeAccess = p;
        log_.Add(std::move(m));
    }
    void IpRegisterAccess(uint32_t seqNr, const ::IpRegisterAccess& p) override
    {
        ProbeMsg m = Make("IpRegisterAccess", seqNr, 0);
        m.ipAccess = p;
        log_.Add(std::move(m));
    }
    void SystemInfoMsg(uint32_t seqNr, const SystemInfo& p) override
    {
        ProbeMsg m = Make("SystemInfo", seqNr, 0);
        m.systemInfo = p;
        log_.Add(std::move(m));
    }
    void IpInfoMsg(uint32_t seqNr, const IpInfo& p) override
    {
        ProbeMsg m = Make("IpInfo", seqNr, 0);
        m.ipInfo = p;
        log_.Add(std::move(m));
    }
    void EyeScanStartedMsg(uint32_t seqNr, const EyeScanStarted& p) override
    {
        ProbeMsg m = Make("EyeScanStarted", seqNr, p.getUuid());
        m.eyeScanStarted = p;
        log_.Add(std::move(m));
    }
    void EyeScanValueMsg(const EyeScanValue& p) override
    {
        // No sequence number comes with a value, so a wait for one must go by kind or uuid.
        ProbeMsg m = Make("EyeScanValue", 0, p.getUuid());
        m.eyeScanValue = p;
        log_.Add(std::move(m));
    }
    void IbertStateMsg(uint32_t seqNr, int32_t uuid, const IbertState& p) override
    {
        ProbeMsg m = Make("IbertState", seqNr, uuid);
        m.ibertState = p;
        log_.Add(std::move(m));
    }
    void ProgramFlashMsg(uint32_t seqNr, const ProgramFlashReply& p) override
    {
        ProbeMsg m = Make("ProgramFlash", seqNr, 0);
        m.success = p.getSuccess();
        log_.Add(std::move(m));
    }

private:
    static ProbeMsg Make(const char* kind, uint32_t seqNr, int32_t uuid)
    {
        ProbeMsg m;
        m.kind = kind;
        m.seqNr = seqNr;
        m.uuid = uuid;
        return m;
    }

    ProbeMsgLog& log_;
};

// The decoder owns the recorder, which refers back to this log, so a log cannot be copied or moved
// without leaving that reference on the old object.
ProbeMsgLog::ProbeMsgLog() : decoder_(std::make_unique<KComMsgDecoder>(std::make_unique<Recorder>(*this))) {}

void ProbeMsgLog::Feed(const uint8_t* bytes, uint32_t length)
{
    // The recorder adds under the lock this holds; Add only appends.
    std::unique_lock<std::mutex> lock(mutex_);
    decoder_->Decode(bytes, length);
    // Released before the wake-up and the tap, so that waiters can take the mutex at once and a
    // tap may call the log's own methods without a deadlock.
    lock.unlock();
    changed_.notify_all();
    if (tap_)
        tap_(bytes, length);
}

void ProbeMsgLog::Add(ProbeMsg msg)
{
    msgs_.push_back(std::move(msg));
}

std::vector<ProbeMsg> ProbeMsgLog::All() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_;
}

std::vector<ProbeMsg> ProbeMsgLog::WithSeqNr(uint32_t seqNr) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ProbeMsg> out;
    for (const ProbeMsg& m : msgs_)
        if (m.seqNr == seqNr)
            out.push_back(m);
    return out;
}

std::size_t ProbeMsgLog::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_.size();
}

void ProbeMsgLog::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Waits also look at messages already recorded, so clearing keeps an earlier answer from
    // satisfying a later wait.
    msgs_.clear();
}

bool ProbeMsgLog::WaitUntil(const std::function<bool(const std::vector<ProbeMsg>&)>& done,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first wait, so a message that is already there returns at
    // once. It runs with mutex_ held and must not call All, Count or another locking method.
    return changed_.wait_for(lock, timeout, [&] { return done(msgs_); });
}

std::optional<ProbeMsg> ProbeMsgLog::WaitFor(const std::function<bool(const ProbeMsg&)>& match,
                                             std::chrono::milliseconds timeout) const
{
    std::optional<ProbeMsg> found;
    WaitUntil(
        [&](const std::vector<ProbeMsg>& msgs) {
            for (const ProbeMsg& m : msgs)
                if (match(m)) {
                    // Each test scans from the oldest message, so the earliest match wins. found
                    // stays empty on a time-out, which is why WaitUntil's result is not needed.
                    found = m;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::optional<ProbeMsg> ProbeMsgLog::WaitFor(const std::string& kind, std::optional<uint32_t> seqNr,
                                             std::chrono::milliseconds timeout) const
{
    // A seqNr of 0 is a real filter, unlike nullopt, which accepts any number.
    return WaitFor([&](const ProbeMsg& m) { return m.kind == kind && (!seqNr || m.seqNr == *seqNr); },
                   timeout);
}

std::vector<uint32_t> ProbeMsgLog::Codes(const std::vector<ProbeMsg>& msgs)
{
    std::vector<uint32_t> codes;
    for (const ProbeMsg& m : msgs)
        if (m.kind == "Generic")
            codes.push_back(m.code);
    return codes;
}
