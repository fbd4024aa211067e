#pragma once

#include "platform/probe/SimCaptureVectors.h"
#include "platform/probe/SimPattern.h"

#include <cstdint>
#include <string>
#include <vector>

// What one capture unit stored into its capture-FIFO slot: enough to give
// back every sample. Capture k holds the samples at times trigger[k] -
// triggerPosition .. + samplesPerCapture - 1 of the pattern.
struct SimCaptureRecord
{
    uint8_t captureUnit = 0;
    uint64_t samplesPerCapture = 0;
    uint64_t triggerPosition = 0;
    SimPattern pattern;
    std::vector<uint64_t> triggers; // trigger time of each stored capture
    // Capture k's samples as the memory holds them (empty beyond the stored).
    std::vector<uint8_t> CaptureBytes(std::size_t k) const;
};

// Faults of the capture path, per IP (all capture units).
struct SimCaptureFaults
{
    bool overflow = false;          // the first status after a start shows an overflow
    bool storageNeverDone = false;  // the memory write controller never hears the end
    int32_t storedDelta = 0;        // the stored count differs from the captures by this
    uint64_t triggerHorizon = 4096; // samples searched for a trigger per status read
};

// The capture machinery of one capture unit of the target IP. START arms it
// at pattern time 0; each status latch (IP command 1) moves it one step:
//   armed (1) -> triggered (2): the trigger of the next capture is found
//   triggered (2) -> re-armed (4), or, after the last capture, complete
//   with state 0 and the captures handed to the memory write controller
// An armed unit that finds no trigger within the horizon stays armed. STOP
// completes a running unit with the captures taken so far; an unconditional
// START triggers each capture as soon as its pre-trigger samples exist.
class SimCaptureEngine
{
public:
    enum IpState : uint8_t
    {
        kIdle = 0,
        kArmed = 1,
        kTriggered = 2,
        kRearmed = 4,
    };

    // Decodes the unit's vectors; what the IP does not understand is noted.
    void Load(const SimCaptureParams& params, const std::vector<uint8_t>& trigger,
              const std::vector<uint8_t>& control, const SimPattern& pattern,
              std::vector<std::string>& notes);
    void Start(bool unconditional, const SimCaptureFaults& faults);
    // True when a running unit completed (its record is then ready).
    bool Stop();
    // One status latch; true when the unit completed at it.
    bool Latch(const SimCaptureFaults& faults, std::vector<std::string>& notes);
    std::vector<uint8_t> StatusVector() const;

    bool Loaded() const { return loaded_; }
    bool Running() const { return running_; }
    uint8_t State() const { return state_; }
    bool Complete() const { return complete_; }
    bool Overflow() const { return overflow_; }
    const SimTriggerConfig& Trigger() const { return trigger_; }
    const SimControlConfig& Control() const { return control_; }
    const SimCaptureRecord& Record() const { return record_; }
    // Whether the trigger condition holds at time t (t > 0 compares with t - 1).
    bool TriggerHolds(uint64_t t) const;

private:
    bool FindTrigger(uint64_t from, uint64_t horizon, uint64_t& at) const;
    bool Finish();

    SimCaptureParams params_;
    SimTriggerConfig trigger_;
    SimControlConfig control_;
    SimCaptureRecord record_;
    bool loaded_ = false;
    bool running_ = false;
    bool unconditional_ = false;
    bool complete_ = false;
    bool overflow_ = false;
    uint8_t state_ = kIdle;
    uint64_t searchFrom_ = 0; // earliest trigger time of the next capture
    uint64_t sampleNr_ = 0;
};
