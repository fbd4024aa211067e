/*
 * Simulates a capture engine over a computed sample pattern: no samples are stored, only the
 * trigger positions, from which CaptureBytes regenerates the data. Load must come before Start,
 * and each Latch call then moves the run one step, either searching for a trigger or filling a
 * capture. StatusVector packs the current progress into bits.
 */
#include "platform/probe/SimCaptureIp.h"

// A capture begins triggerPosition samples before its trigger: a trigger at 100 with position 20
// starts at sample 80. Each pattern word takes two bytes, and an index past the last trigger gives
// an empty result.
std::vector<uint8_t> SimCaptureRecord::CaptureBytes(std::size_t k) const
{
    std::vector<uint8_t> bytes;
    if (k >= triggers.size())
        return bytes;
    bytes.resize(static_cast<std::size_t>(samplesPerCapture) * pattern.Words() * 2);
    pattern.FillRows(triggers[k] - triggerPosition, samplesPerCapture, bytes.data());
    return bytes;
}

void SimCaptureEngine::Load(const SimCaptureParams& params, const std::vector<uint8_t>& trigger,
                            const std::vector<uint8_t>& control, const SimPattern& pattern,
                            std::vector<std::string>& notes)
{
    params_ = params;
    trigger_ = DecodeTriggerVector(params, trigger, notes);
    control_ = DecodeControlVector(params, control, notes);
    if (params.ipType == 1)
        notes.push_back("extended-width trigger (delay " + std::to_string(trigger_.delay) +
                        ") not modelled: every capture triggers at once");
    // Only the first unit is scanned because TriggerHolds evaluates no other; the break keeps the
    // note to one per load.
    for (std::size_t u = 0; u < trigger_.units.size() && u < 1; ++u)
        for (uint8_t op : trigger_.units[u].operations)
            if (op == 2) {
                notes.push_back("compare operations are not modelled: their bits always match");
                break;
            }
    record_ = SimCaptureRecord{};
    record_.samplesPerCapture = control_.samplesPerCapture;
    record_.triggerPosition = control_.triggerPosition;
    record_.pattern = pattern;
    loaded_ = true;
    running_ = complete_ = overflow_ = false;
    state_ = kIdle;
}

void SimCaptureEngine::Start(bool unconditional, const SimCaptureFaults&)
{
    if (!loaded_ || running_)
        return;
    record_.triggers.clear();
    unconditional_ = unconditional;
    complete_ = overflow_ = false;
    running_ = true;
    state_ = kArmed;
    // Starting here leaves room for the samples before the trigger, so the subtraction in
    // CaptureBytes cannot go below zero.
    searchFrom_ = control_.triggerPosition;
    sampleNr_ = 0;
}

bool SimCaptureEngine::Finish()
{
    running_ = false;
    complete_ = true;
    state_ = kIdle;
    sampleNr_ = 0;
    return true;
}

// Returns true only if it ended a run. Captures already filled stay in the record.
bool SimCaptureEngine::Stop()
{
    if (!running_)
        return false;
    if (state_ == kTriggered)
        record_.triggers.pop_back(); // that capture never filled
    return Finish();
}

// Evaluates the trigger condition at sample t from that sample and the one before it. At t = 0
// both are the same, so no edge code can match there.
bool SimCaptureEngine::TriggerHolds(uint64_t t) const
{
    if (params_.ipType == 1 || trigger_.units.empty())
        return true;
    const SimTriggerUnit& u = trigger_.units[0];
    const SimPattern& pattern = record_.pattern;
    const std::vector<uint16_t> now = pattern.Sample(t);
    const std::vector<uint16_t> before = t > 0 ? pattern.Sample(t - 1) : now;
    auto bitOf = [](const std::vector<uint16_t>& words, std::size_t b) {
        return b / 16 < words.size() && ((words[b / 16] >> (b % 16)) & 1);
    };
    // These are the neutral starting values. If no bit belongs to the OR group, orPart stays
    // false, and an AND combination can then hold only when inversion bit 0 flips it.
    bool andPart = true;
    bool orPart = false;
    for (std::size_t b = 0; b < u.values.size(); ++b) {
        const uint8_t code = u.values[b];
        if (code == 7)
            continue;
        const bool bit = bitOf(now, b);
        const bool prev = bitOf(before, b);
        bool match = true;
        if (u.operations[b] != 2) {
            switch (code) {
            case 0:
                match = !bit;
                break;
            case 1:
                match = bit;
                break;
            case 2:
                match = !prev && bit;
                break;
            case 3:
                match = prev && !bit;
                break;
            case 4:
                match = prev != bit;
                break;
            case 5:
                match = prev == bit;
                break;
            default:
                match = false;
                break;
            }
            if (u.operations[b] == 1)
                match = !match;
        }
        if (u.orMask[b])
            orPart = orPart || match;
        else
            andPart = andPart && match;
    }
    if (u.inversion & 2)
        andPart = !andPart;
    if (u.inversion & 1)
        orPart = !orPart;
    // Combination bit 0 chooses OR over AND and bit 1 negates the result: with andPart true and
    // orPart false, 0 gives false, 1 true, 2 true and 3 false.
    bool holds = (u.combination & 1) ? (andPart || orPart) : (andPart && orPart);
    if (u.combination & 2)
        holds = !holds;
    return holds;
}

// Tests the samples from up to, but not including, from + horizon. The output at is left untouched
// when none matches.
bool SimCaptureEngine::FindTrigger(uint64_t from, uint64_t horizon, uint64_t& at) const
{
    for (uint64_t t = from; t < from + horizon; ++t)
        if (unconditional_ || TriggerHolds(t)) {
            at = t;
            return true;
        }
    return false;
}

// Returns true only when the run ends. With two captures and triggers found at once, the calls go
// triggered, rearmed, triggered, finished, so the fourth returns true.
bool SimCaptureEngine::Latch(const SimCaptureFaults& faults, std::vector<std::string>&)
{
    if (!running_)
        return false;
    if (faults.overflow) {
        // The IP's memory overflowed: the unit stops with what it had.
        overflow_ = true;
        // The capture in progress never filled, so its trigger is dropped; complete_ stays false.
        if (state_ == kTriggered)
            record_.triggers.pop_back();
        running_ = false;
        state_ = kIdle;
        return true;
    }
    if (state_ == kArmed || state_ == kRearmed) {
        uint64_t at = 0;
        if (FindTrigger(searchFrom_, faults.triggerHorizon, at)) {
            record_.triggers.push_back(at);
            state_ = kTriggered;
            sampleNr_ = control_.triggerPosition + 1;
        } else {
            // The next call resumes where this one stopped: from 20 with a horizon of 1000, it
            // continues at 1020.
            searchFrom_ += faults.triggerHorizon;
        }
        return false;
    }
    // Triggered: the capture fills.
    searchFrom_ = record_.triggers.back() + control_.samplesPerCapture;
    // The next search begins after this capture's length, counted from its trigger. A requested
    // count of 0 still ends after one capture.
    if (record_.triggers.size() >= control_.nrOfCaptures)
        return Finish();
    state_ = kRearmed;
    sampleNr_ = 0;
    return false;
}

std::vector<uint8_t> SimCaptureEngine::StatusVector() const
{
    const uint64_t m = uint64_t(0x100000) << 23;
    uint64_t words = (params_.nrProbes + 15) / 16;
    if (words == 0)
        words = 1;
    const uint64_t k = params_.ipType == 1 ? 1024 : 32;
    const uint32_t depth = params_.ipType == 1 ? 256 : params_.fifoDepth;
    const uint32_t cw = SimBitWidth(static_cast<uint32_t>(depth - 1));
    const uint32_t w2 = SimBitWidth(m / 256 / 16 / words - 1);
    const uint32_t w3 = SimBitWidth(m / k / 16 / words - 1);
    // A capture that has triggered but not filled is not counted yet.
    const uint64_t captures = record_.triggers.size() - (state_ == kTriggered ? 1 : 0);
    uint64_t a = 0;
    uint64_t b = 0;
    if (!complete_) {
        // The length is rounded up to a multiple of 32, so 33 becomes 64. At or above fifoDepth
        // the position is split: sample 600 gives a = 88 and b = 2. A complete run reports both as
        // 0.
        const uint64_t rounded = (control_.samplesPerCapture + 31) / 32 * 32;
        if (rounded < params_.fifoDepth) {
            a = sampleNr_;
        } else {
            a = sampleNr_ % 256;
            b = sampleNr_ / 256;
        }
    }
    // The 5 covers three state bits and two flags, and the 7 rounds up to whole bytes: 60 counter
    // bits make 65 in all, hence 9 bytes.
    std::vector<uint8_t> bytes((cw + w2 + w3 + 5 + 7) / 8, 0);
    uint64_t pos = 0;
    SimPutBits(bytes, pos, a, cw);
    SimPutBits(bytes, pos, b, w2);
    SimPutBits(bytes, pos, captures, w3);
    SimPutBits(bytes, pos, state_, 3);
    SimPutBits(bytes, pos, overflow_ ? 1 : 0, 1);
    SimPutBits(bytes, pos, complete_ ? 1 : 0, 1);
    return bytes;
}
