#pragma once

#include "platform/probe/SimFlash.h"
#include "platform/probe/SimScenario.h"
#include "platform/probe/SimXcvr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

// Register-level model of the probe FPGA. The 16-bit register space holds the
// platform area (0x0000-0x00FF) and, per unit n of the scenario, a probe-unit
// area at n * 1024 + 0x100 and a memory area at n * 1024 + 0x300; everything
// else is unmapped. Writes are masked. Time advances by one tick per register
// read (a poll), never by wall time, so runs are deterministic. All public
// operations are thread-safe (one lock).
class SimProbe
{
public:
    enum AreaKind : uint8_t
    {
        kPlatform = 0,
        kUnit = 1,
        kMemory = 2,
        kUnmapped = 0xFF
    };

    struct Access
    {
        bool write;
        uint16_t address;
        uint16_t value; // written value, or the value returned by a read
        uint16_t mask;  // 0xFFFF for reads
        bool failed;    // the register path failed this access
    };

    enum class Ddr4 : uint8_t
    {
        kCalibrated,           // done from the start
        kCalibratesAfterReset, // done after a reset pulse on 0x85 (1, then 0)
        kNeverCalibrates,
    };

    struct Faults
    {
        bool readsFail = false;   // reads return -1 and leave the previous reply in the buffer
        bool writesFail = false;  // writes return -1 and change nothing
        bool ignoreMasks = false; // every register takes the written value whole
        uint16_t stuckHigh = 0;   // scratch-register bits that always read 1
        // Identification ROM port.
        std::optional<uint16_t> romLength;      // reported length instead of the image's
        std::optional<std::size_t> romTruncate; // image bytes from here on read as 0
        std::optional<uint8_t> romFormat;       // replaces byte 0 of the image
        // Platform status registers.
        uint16_t hostMboxStatus = 0; // register 0x02
        uint16_t mem2DmaStatus = 0;  // register 0x63
        // Memory-area register 0x84 bit 0 (DDR4 calibration done).
        Ddr4 ddr4 = Ddr4::kCalibrated;
    };

    explicit SimProbe(const SimScenario& scenario = SimScenario::Default());

    // RegBlock callbacks (context = the SimProbe). A multi-word access repeats
    // on the one register address (the FIFO registers use this).
    static int RegWrite(void* context, uint16_t address, const uint16_t* values, const uint16_t* masks,
                        const uint16_t* count, const uint8_t* flag);
    static int RegRead(void* context, uint16_t address, uint16_t* values, const uint16_t* count,
                       const uint8_t* flag);

    // IpRegBlock callbacks (context = the SimProbe): the transceivers' DRP
    // ports, with the link's batching (SimXcvr).
    static int DrpWrite(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                        uint8_t sel2, const uint16_t* address, const uint32_t* value, const uint32_t* mask,
                        const uint8_t* first, const uint8_t* last);
    static int DrpRead(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                       uint8_t sel2, const uint16_t* address, uint32_t* value);

    // Runs f on the transceiver model under the model's lock (knobs and
    // inspection).
    void WithXcvr(const std::function<void(SimXcvr&)>& f);

    // Direct register accesses, with the same effects as the callbacks.
    int Write(uint16_t address, uint16_t value, uint16_t mask);
    int Read(uint16_t address, uint16_t& value);

    // Raw storage of a register, without side effects or log entries; for
    // status registers a test wants to present (0x4B, 0x33, ...).
    uint16_t Peek(uint16_t address) const;
    void Poke(uint16_t address, uint16_t value);

    const SimScenario& scenario() const { return scenario_; }
    const std::vector<uint8_t>& RomImage() const { return rom_; }
    void SetRomImage(const std::vector<uint8_t>& image);

    // Fault knobs; change them between accesses.
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    void SetFlashFaults(const SimFlash::Faults& faults);
    SimFlash::Faults GetFlashFaults() const;

    // Flags: raise latched error or warning bits in an area (kind, unit).
    void RaiseError(uint8_t kind, uint8_t unit, uint16_t bits);
    void RaiseWarning(uint8_t kind, uint8_t unit, uint16_t bits);
    // Latches summary bits in platform 0xEC (memory) or 0xEE (probe units).
    void RaiseSummary(bool memory, uint16_t bits);

    // Clock monitor (registers 0xD4/0xD5 in the platform and probe-unit
    // areas): the count is the clock's frequency in kHz (a 1 ms gate).
    void SetClockKHz(uint8_t kind, uint8_t unit, uint8_t clock, uint32_t kHz);
    void StopClock(uint8_t kind, uint8_t unit, uint8_t clock, bool stopped = true);
    void SetClockPpm(uint8_t kind, uint8_t unit, uint8_t clock, int32_t ppm);
    uint32_t ClockKHz(uint8_t kind, uint8_t unit, uint8_t clock) const;

    // Cages: a cable change sets the cage's event bit (0x11) and unit warning 2.
    void SetCablePlugged(uint8_t unit, uint8_t cageNumber, bool plugged);
    // Fault or module interrupt (0x12 bit 9) and RX LOS (bit 10) as read at
    // one cage selector (the cage number plus a channel's lane).
    void SetCageStatus(uint8_t unit, uint8_t selector, bool fault, bool rxLos);

    // Ready (1) / fault (2) state last signalled for a command interpreter
    // through platform register 4 (0 when never signalled).
    uint8_t InterpreterSignal(uint8_t interpreter) const;

    uint64_t Ticks() const;
    // The free-running counter of 0x0C/0x0D (one count per tick); the next
    // read of 0x0D latches exactly this value.
    void SetCounter(uint32_t count);

    std::vector<Access> Log() const;
    void ClearLog();
    std::size_t CountAccesses(uint16_t address, bool write) const;
    std::vector<Access> WritesTo(uint16_t address) const;
    std::size_t UnmappedAccesses() const;

private:
    struct Area
    {
        std::array<uint16_t, 256> regs{};
        uint16_t errors = 0;   // latched, write-1-to-clear through 0xF0
        uint16_t warnings = 0; // latched, write-1-to-clear through 0xF1
        uint32_t clockCount = 0;
        bool ddr4Reset = false; // a reset pulse on 0x85 was completed
    };
    using ClockKey = std::tuple<uint8_t, uint8_t, uint8_t>;

    Area* Decode(uint16_t address, uint8_t& kind, uint8_t& unit);
    const Area* Decode(uint16_t address, uint8_t& kind, uint8_t& unit) const;
    int WriteLocked(uint16_t address, uint16_t value, uint16_t mask);
    int ReadLocked(uint16_t address, uint16_t& value);
    uint16_t ReadRegister(Area& area, uint8_t kind, uint8_t unit, uint8_t reg);
    void WriteRegister(Area& area, uint8_t kind, uint8_t unit, uint8_t reg, uint16_t value, uint16_t mask);
    uint16_t Masked(uint16_t old, uint16_t value, uint16_t mask) const;
    uint16_t ReadRom();
    uint16_t UnitSummary(bool memory) const;
    uint16_t PendingErrors(const Area& area) const;
    uint32_t ClockCountLocked(uint8_t kind, uint8_t unit, uint8_t clock) const;
    Area& AreaOf(uint8_t kind, uint8_t unit);

    mutable std::mutex mutex_; // guards everything below
    SimScenario scenario_;
    std::vector<uint8_t> rom_;
    Faults faults_;
    SimFlash flash_;
    SimXcvr xcvr_;

    Area platform_;
    std::vector<Area> units_;
    std::vector<Area> memories_;
    uint16_t summaryLatched_[2] = {0, 0}; // [0] probe units (0xEE), [1] memory (0xEC)

    std::map<ClockKey, uint32_t> clockKHz_;
    std::map<ClockKey, int32_t> clockPpm_;
    std::map<ClockKey, bool> clockStopped_;

    std::vector<std::vector<bool>> plugged_;            // [unit][cage position]
    std::vector<uint16_t> cageEvents_;                  // per unit, register 0x11
    std::vector<std::array<uint16_t, 16>> cageControl_; // per unit and selector, 0x12 bits 0-3
    std::vector<std::array<uint16_t, 16>> cageStatus_;  // per unit and selector, 0x12 bits 9-10

    std::array<uint8_t, 16> interpreterSignal_{};

    int romPos_ = -1; // -1: the next 0x0F read returns the length
    uint64_t ticks_ = 0;
    uint32_t counterBase_ = 0;
    uint32_t counterLatch_ = 0;

    std::vector<uint16_t> lastReply_; // the previous read's words, handed out by failing reads
    std::vector<Access> log_;
    std::size_t unmapped_ = 0;
};
