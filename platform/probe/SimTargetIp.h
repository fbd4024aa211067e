#pragma once

#include "platform/probe/SimCaptureIp.h"
#include "platform/probe/SimScenario.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The capture IP of the target design behind each link-access lane, as its
// 8-bit registers answer the register requests that come over the IP
// mailbox (index = the lane's channel code, sub-index = the unit). One IP per
// (unit, lane), made at its first request from the scenario's SimTarget.
//
// Register file (n = capture unit, below the target's captureUnits):
//   0x00        ROM port: each read returns the next ROM byte; the pointer
//               wraps at 256 and restarts when the lane's synchronisation
//               starts again. Not writable.
//   0x07        command register: 4 starts new vectors on the vector ports,
//               1 latches the status vectors (their read-out restarts),
//               2 a synchronised start (logged: START bits act when they
//               are written); reads return the last command
//   0x08 + n/2  one nibble per capture unit (bits 4 * (n mod 2) + 0..3).
//               Written: bit 0 loaded (stops a running unit without
//               storing), 1 START and 3 unconditional START (the unit takes
//               the vectors written so far and arms), 2 STOP (a running unit
//               completes with what it captured), kept per unit. Read: bit 0
//               sampling clock not toggling, bit 1 clock too fast (knob per
//               unit), not the written bits
//   0x10 + n    trigger vector port (write only): bytes collect into the
//               unit's trigger vector
//   0x20 + n    written bytes collect into the control vector; reads return
//               the status vector's bytes in turn (0 beyond its end)
//   0x30        capture FIFO selection, (n << 4) | slot
//   0x3D, 0x3E  ECO id, low and high byte (read only; unknown without ECO
//               support)
// A request that names any other register, writes a read-only one or reads
// a write-only one is refused whole with status bit 1 (unknown or
// access-limited) and changes nothing. A read answers one byte per register;
// a refused or busy request answers none.
//
// The IP answers only while its lane is synchronised (the channel's state
// machine completed, cable plugged); before that a request gets no reply.
// Events the IP raises (type-14 values: source in bits 8-9) leave with its
// next answer, right after the reply, in the order raised.
// Each capture unit runs a SimCaptureEngine on the target's pattern; when
// it completes, its captures go to the store sink (the probe's memory
// write controller of the request's unit, the unit's FIFO slot). No lock:
// SimProbe calls it under its own.
class SimTargetIp
{
public:
    // A register request as it came over the IP mailbox.
    struct Request
    {
        uint8_t index = 0;    // the link-access lane's channel code
        uint8_t subIndex = 0; // the unit
        uint8_t address = 0;
        bool read = false;
        bool incrementing = false;
        uint16_t count = 0;          // registers
        std::vector<uint8_t> values; // a write's bytes
    };

    struct Reply
    {
        bool answered = false;
        uint8_t status = 0; // bit 0 busy, bit 1 unknown or access-limited register
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> events; // values of the events sent after the reply
    };

    struct Faults
    {
        bool busy = false;   // every request is answered busy and does nothing
        bool silent = false; // no request is answered
    };

    struct CaptureUnit
    {
        uint8_t written = 0;     // last nibble written
        uint8_t clockStatus = 0; // nibble read back
        std::vector<uint8_t> trigger;
        std::vector<uint8_t> control;
        std::vector<uint8_t> status;
        std::size_t statusPos = 0;
        bool statusOverride = false; // SetStatusVector: no latch replaces it
        uint8_t slot = 0;            // from register 0x30
        SimCaptureEngine engine;
        // The next byte on the port starts a new vector.
        bool freshTrigger = true;
        bool freshControl = true;
    };

    struct Ip
    {
        std::array<uint8_t, 256> rom{};
        uint8_t romPos = 0;
        uint32_t syncStarts = 0; // the lane's synchronisation the ROM pointer belongs to
        uint8_t command = 0;
        std::vector<uint8_t> commands; // every command written, in order
        uint8_t fifoSelect = 0;
        std::vector<CaptureUnit> units;
        uint32_t romReads = 0;
        // What the IP did not understand of what it was told, one line each.
        std::vector<std::string> notes;
        std::vector<uint16_t> events; // raised, not yet sent
    };

    static constexpr uint8_t kRomPort = 0x00;
    static constexpr uint8_t kCommand = 0x07;
    static constexpr uint8_t kNibbles = 0x08;
    static constexpr uint8_t kTriggerPorts = 0x10;
    static constexpr uint8_t kControlPorts = 0x20;
    static constexpr uint8_t kFifoSelect = 0x30;
    static constexpr uint8_t kEcoLow = 0x3D;
    static constexpr uint8_t kEcoHigh = 0x3E;

    explicit SimTargetIp(const SimScenario& scenario);

    // The ROM image of a target design.
    static std::array<uint8_t, 256> RomImage(const SimTarget& target);

    // One register request; synchronised and syncStarts describe the lane as
    // the transceivers see it now.
    Reply Access(const Request& request, bool synchronised, uint32_t syncStarts);

    // --- knobs (for the IPs made from now on and those already made) ---
    const SimTarget& Target() const { return target_; }
    void SetTarget(const SimTarget& target);
    // Replaces the ROM image of every IP.
    void SetRom(const std::array<uint8_t, 256>& rom);
    void SetFaults(const Faults& faults) { faults_ = faults; }
    // Clock status nibble of a capture unit of the IP behind (unit, lane).
    void SetClockStatus(uint8_t unit, uint8_t lane, uint8_t captureUnit, uint8_t bits);
    void SetStatusVector(uint8_t unit, uint8_t lane, uint8_t captureUnit, const std::vector<uint8_t>& bytes);
    void SetCaptureFaults(const SimCaptureFaults& faults) { captureFaults_ = faults; }
    const SimCaptureFaults& CaptureFaults() const { return captureFaults_; }
    // Takes the captures of a completed capture unit: (probe unit, FIFO
    // slot, record, whether the memory write controller hears the end, the
    // count it then reports).
    using StoreSink = std::function<void(uint8_t unit, uint8_t slot, const SimCaptureRecord& record,
                                         bool done, uint32_t stored)>;
    void SetStoreSink(StoreSink sink) { storeSink_ = std::move(sink); }
    // The pattern every capture unit samples.
    const SimPattern& Pattern() const { return pattern_; }
    // An event of the IP behind (unit, lane), sent with its next answer.
    void RaiseEvent(uint8_t unit, uint8_t lane, uint16_t value);

    // --- inspection ---
    // Null while the IP behind (unit, lane) has had no request.
    const Ip* Find(uint8_t unit, uint8_t lane) const;
    const std::vector<Request>& Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }

private:
    using Key = std::pair<uint8_t, uint8_t>;

    Ip& IpAt(uint8_t unit, uint8_t lane);
    Ip MakeIp() const;
    bool Accepts(uint8_t address, bool read) const;
    uint8_t ReadRegister(Ip& ip, uint8_t address);
    void WriteRegister(Ip& ip, uint8_t unit, uint8_t address, uint8_t value);
    void WriteNibble(Ip& ip, uint8_t unit, std::size_t captureUnit, uint8_t nibble);
    void Store(uint8_t unit, CaptureUnit& cu);
    SimCaptureParams Params() const;

    SimTarget target_;
    std::array<uint8_t, 256> rom_;
    Faults faults_;
    SimCaptureFaults captureFaults_;
    SimPattern pattern_;
    StoreSink storeSink_;
    std::map<Key, Ip> ips_;
    std::vector<Request> requests_;
};
