#pragma once

#include "platform/probe/SimEyeScan.h"
#include "platform/probe/SimPart.h"
#include "platform/probe/SimScenario.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

// The probe's transceivers as the probe software sees them: per quad two
// QPLLs with the SDM hand-over, per channel the control registers, the
// synchronisation state machine, the BER test, the PRBS checker and the
// UUID port; per unit the channel sequencers; and the DRP ports with the
// link's write batching. It owns probe-unit registers 0x1D-0x24, 0x27-0x2B,
// 0x2D, 0x30-0x32 and 0x35-0x3B; SimProbe hands it their accesses and every
// DRP access under its lock, so this class has no lock of its own. Its
// registers keep their values per channel or quad, with true masks (the
// written value and mask, not the area's masked result).
//
// Time advances per read of a status register, never by wall time: a QPLL
// locks on a read of 0x1F, the state machine moves on a read of 0x3A, the
// BER test ends on a read of 0x31, the SDM hand-over shows on a read of
// 0x29. Channel registers act on the channel selected in 0x1D, quad
// registers on that channel's quad.
class SimXcvr : public SimPart
{
public:
    struct DrpAccess
    {
        bool write;
        uint8_t sel0, sel1, sel2;
        uint16_t address;
        uint16_t value; // written, or returned by a read
        uint16_t mask;
        bool first, last;
        bool dropped; // a write discarded before its batch was sent
        bool mapped;  // the selectors name an existing port
    };

    struct Sequencer
    {
        uint16_t laneMask = 0;
        uint16_t laneOrder = 0;
        uint16_t control = 0;
        uint32_t restarts = 0;
    };

    // A state the synchronisation state machine stops in. State 7 is reached
    // from state 6 by the stop command instead of the completed state 8.
    struct Hold
    {
        uint8_t state;
        bool raised;
    };

    // Writes the link gathers before sending them in one transfer.
    static constexpr std::size_t kDrpBatchLimit = 127;
    // Reads of 0x3A that a channel waits in state 1 without a locked QPLL or
    // with its receiver not initialised before it raises the state.
    static constexpr int kInitTimeoutReads = 8;

    explicit SimXcvr(const SimScenario& scenario);

    // Probe-unit registers.
    static bool OwnsRegister(uint8_t reg);
    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kUnit && OwnsRegister(reg);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t, uint16_t value, uint16_t mask) override
    {
        Write(area.unit, reg, value, mask);
    }
    uint16_t Read(SimArea& area, uint8_t reg) override { return Read(area.unit, reg); }
    void Write(uint8_t unit, uint8_t reg, uint16_t value, uint16_t mask);
    uint16_t Read(uint8_t unit, uint8_t reg);

    // DRP ports: selectors (unit, quad index, 0 for COMMON or lane + 1) and
    // a 10-bit address. A write waits in the batch until one marked last, or
    // until the batch holds kDrpBatchLimit writes; a write marked first or a
    // read discards a batch still waiting (the link's behaviour), and the
    // discarded writes are flagged in the log. A channel port's 0x0066 reads
    // its receiver's data width in bits 1-0 (2: 64 bits, 0: 32 bits, from the
    // channel's own RX rate); its eye-scan registers are the engine's.
    int DrpWrite(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint16_t value, uint16_t mask,
                 bool first, bool last);
    int DrpRead(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint32_t& value);

    // User clocks of the clock monitor in the probe-unit area: for lane l of
    // the quad at position q, clock 10q + 2l + 2 is the TX user clock and
    // 10q + 2l + 3 the RX user clock. False for any other clock number.
    bool UserClockKHz(uint8_t unit, uint8_t clock, uint32_t& kHz) const;

    // Cable presence of one channel (its cage's).
    void SetCablePlugged(uint8_t unit, uint8_t code, bool plugged);

    // --- knobs ---
    // Reads of 0x1F after the reset release until the QPLL locks; 0 never.
    void SetQpllLockPolls(uint8_t unit, uint8_t quad, uint8_t qpll, int polls);
    void DropQpllLock(uint8_t unit, uint8_t quad, uint8_t qpll);
    void SetSdmAck(uint8_t unit, uint8_t quad, bool ack);
    // Lock also requires the VCO of the programmed dividers to lie in the
    // QPLL's range.
    void SetRequireVcoInRange(bool require) { requireVco_ = require; }
    void HoldSyncState(uint8_t unit, uint8_t code, std::optional<Hold> hold)
    {
        Set(unit, code, &ChannelState::hold, hold);
    }
    // Reads of 0x3A a channel stays in state 1 after each start before it
    // walks on (a slow lane).
    void SetSyncDelay(uint8_t unit, uint8_t code, int reads)
    {
        Set(unit, code, &ChannelState::syncDelay, reads);
    }
    void SetFullDuplex(uint8_t unit, uint8_t code, bool on)
    {
        Set(unit, code, &ChannelState::fullDuplex, on);
    }
    void SetMappingIndex(uint8_t unit, uint8_t code, uint8_t index)
    {
        Set(unit, code, &ChannelState::mappingIndex, index);
    }
    void SetUuidValid(uint8_t unit, uint8_t code, bool valid)
    {
        Set(unit, code, &ChannelState::uuidValid, valid);
    }
    void SetIpUuid(const std::array<uint8_t, 16>& uuid) { ipUuid_ = uuid; }
    void SetChannelUuid(uint8_t unit, uint8_t code, const std::array<uint8_t, 16>& uuid)
    {
        Set(unit, code, &ChannelState::uuid, std::optional<std::array<uint8_t, 16>>(uuid));
    }
    void SetLoopbackPasses(bool passes) { loopbackPasses_ = passes; }
    // Error counts of successive BER tests; tests past the list count 0.
    void SetBerErrors(uint8_t unit, uint8_t code, std::vector<uint32_t> counts)
    {
        Set(unit, code, &ChannelState::berErrors, counts);
    }
    void SetBerReads(int reads) { berReads_ = reads; }
    // Rates (10 b/s) the channel's user clocks run at.
    void SetLineRates(uint8_t unit, uint8_t code, uint32_t rxRate, uint32_t txRate);
    void SetRxInitNever(uint8_t unit, uint8_t code, bool never)
    {
        Set(unit, code, &ChannelState::rxInitNever, never);
    }
    // Pattern select the far end sends; without one it returns the
    // channel's own TX pattern.
    void SetFarEndPrbs(uint8_t unit, uint8_t code, std::optional<uint8_t> select)
    {
        Set(unit, code, &ChannelState::farEnd, select);
    }
    void SetPrbsWordsPerSnapshot(uint32_t words) { prbsWords_ = words; }
    void SetPrbsErrorWords(uint8_t unit, uint8_t code, uint32_t words)
    {
        Set(unit, code, &ChannelState::errorWords, words);
    }
    void SetRxEvents(uint8_t unit, uint8_t code, uint16_t events)
    {
        Set(unit, code, &ChannelState::rxEvents, events);
    }
    void SetSequencerStatus(uint8_t unit, uint16_t bits);

    // --- inspection ---
    const std::vector<DrpAccess>& DrpLog() const { return drpLog_; }
    void ClearDrpLog() { drpLog_.clear(); }
    std::size_t DroppedDrpWrites() const { return droppedDrp_; }
    uint16_t DrpValue(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address) const;
    // Stored value of a channel register (0x20-0x24, 0x27, 0x36).
    uint16_t ChannelReg(uint8_t unit, uint8_t code, uint8_t reg) const;
    // Stored value of a quad register (0x1E, 0x28, 0x29).
    uint16_t QuadReg(uint8_t unit, uint8_t quad, uint8_t reg) const;
    bool QpllLocked(uint8_t unit, uint8_t quad, uint8_t qpll) const;
    uint32_t SdmData(uint8_t unit, uint8_t quad, uint8_t qpll) const;
    Sequencer GetSequencer(uint8_t unit, uint8_t index) const;
    uint8_t SyncState(uint8_t unit, uint8_t code) const;
    // Starts of the channel's state machine (0x27 bit 0 writes) so far.
    uint32_t SyncStarts(uint8_t unit, uint8_t code) const;
    bool CablePlugged(uint8_t unit, uint8_t code) const;
    // The eye-scan engine of every channel (knobs and inspection).
    SimEyeScan& EyeScan() { return eyeScan_; }
    uint32_t InjectedErrors(uint8_t unit, uint8_t code) const;

private:
    struct QpllState
    {
        bool inReset = false;
        bool locked = false;
        bool counting = false;
        int polls = 0;
        int lockPolls = 1;
        uint32_t sdm = 0;
    };
    struct QuadState
    {
        uint16_t control = 0; // 0x1E
        uint16_t sdmLow = 0;  // 0x28
        uint16_t sdmHigh = 0; // 0x29, bits 0-7 and 15
        bool sdmTaken = false;
        bool sdmAck = true;
        std::array<QpllState, 2> qpll;
    };
    struct ChannelState
    {
        bool exists = false;
        uint8_t lane = 0;
        std::array<uint16_t, 0x40> regs{}; // 0x20-0x24, 0x27, 0x36 are kept here
        bool plugged = false;
        // Synchronisation state machine.
        uint8_t state = 0; // 0 idle
        bool raised = false;
        bool loopback = false;
        bool reachedAligned = false;
        int stalledReads = 0;
        uint32_t syncStarts = 0;
        int syncDelay = 0;
        int delayLeft = 0;
        std::optional<Hold> hold;
        bool fullDuplex = false;
        uint8_t mappingIndex = 0;
        bool uuidValid = true;
        std::optional<std::array<uint8_t, 16>> uuid;
        uint8_t uuidPos = 0;
        // BER test.
        bool berDone = false;
        int berReadsLeft = 0;
        std::size_t berAttempts = 0;
        uint32_t berCount = 0;
        std::vector<uint32_t> berErrors;
        // PRBS checker.
        std::optional<uint8_t> farEnd;
        uint32_t injected = 0;
        uint32_t injectedTotal = 0;
        uint32_t errorWords = 0;
        uint32_t latchedBits = 0;
        uint32_t latchedErrors = 0;
        // Clocks and status.
        uint32_t rxRate = 1031250000;
        uint32_t txRate = 1031250000;
        bool rxInitNever = false;
        uint16_t rxEvents = 0;
    };
    struct UnitState
    {
        uint16_t select = 0; // 0x1D
        uint16_t seqCommand = 0;
        uint16_t seqData = 0;
        uint16_t seqStatus = 0;
        std::array<Sequencer, 16> sequencers;
        std::vector<QuadState> quads;          // by position
        std::array<ChannelState, 16> channels; // by code
    };
    using DrpKey = std::tuple<uint8_t, uint8_t, uint8_t, uint16_t>;

    // A channel knob; a code without a channel is ignored.
    template <class T> void Set(uint8_t unit, uint8_t code, T ChannelState::*field, const T& value)
    {
        if (ChannelState* ch = Channel(unit, code))
            ch->*field = value;
    }

    UnitState* UnitAt(uint8_t unit);
    const UnitState* UnitAt(uint8_t unit) const;
    ChannelState* Channel(uint8_t unit, uint8_t code);
    const ChannelState* Channel(uint8_t unit, uint8_t code) const;
    QuadState* Quad(uint8_t unit, uint8_t position);
    const QuadState* Quad(uint8_t unit, uint8_t position) const;
    const QpllState& SelectedQpll(const QuadState& quad) const;
    bool ChannelQpllLocked(uint8_t unit, uint8_t code) const;
    bool TxInitialised(uint8_t unit, uint8_t code) const;
    bool RxInitialised(uint8_t unit, uint8_t code) const;
    uint16_t Status(uint8_t unit, uint8_t code) const;
    uint16_t StepSyncState(uint8_t unit, uint8_t code);
    bool PrbsLocked(const ChannelState& ch) const;
    void Snapshot(ChannelState& ch);
    bool LockAllowed(uint8_t unit, uint8_t position, uint8_t qpll) const;
    bool DrpMapped(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address) const;
    void DropPendingDrp();
    // The channel behind a channel DRP port, or null.
    const ChannelState* ChannelAtPort(uint8_t sel0, uint8_t sel1, uint8_t sel2) const;
    void WriteQuadControl(uint8_t unit, uint8_t position, uint16_t value, uint16_t mask);
    void WriteChannel(uint8_t unit, uint8_t code, uint8_t reg, uint16_t value, uint16_t mask);
    void WriteSequencer(UnitState& u, uint16_t command);

    const SimScenario& scenario_;
    std::vector<UnitState> units_;
    std::map<DrpKey, uint16_t> drp_;
    std::vector<std::size_t> pendingDrp_; // log indices of the batch waiting to be sent
    std::vector<DrpAccess> drpLog_;
    std::size_t droppedDrp_ = 0;
    SimEyeScan eyeScan_;

    bool requireVco_ = false;
    bool loopbackPasses_ = true;
    int berReads_ = 2;
    uint32_t prbsWords_ = 1000;
    std::array<uint8_t, 16> ipUuid_;
};
