#pragma once

#include "platform/probe/SimArea.h"
#include "platform/probe/SimCages.h"
#include "platform/probe/SimClocks.h"
#include "platform/probe/SimDdr4.h"
#include "platform/probe/SimFifoReader.h"
#include "platform/probe/SimFlash.h"
#include "platform/probe/SimLog.h"
#include "platform/probe/SimMemWriter.h"
#include "platform/probe/SimScenario.h"
#include "platform/probe/SimTargetIp.h"
#include "platform/probe/SimUploadSink.h"
#include "platform/probe/SimXcvr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Register-level model of the probe FPGA. The 16-bit register space holds the
// platform area (0x0000-0x00FF) and, per unit n of the scenario, a probe-unit
// area at n * 1024 + 0x100 and a memory area at n * 1024 + 0x300; everything
// else is unmapped. Writes are masked. Time advances by one tick per register
// read (a poll), never by wall time, so runs are deterministic. All public
// operations are thread-safe (one lock).
//
// SimProbe itself decodes addresses, keeps the scratch registers, the flag
// blocks and summaries, the platform's small registers and the access log;
// the behaviour behind other registers lives in parts (SimPart), one file
// each. A new part joins by being listed in parts_.
class SimProbe
{
public:
    enum AreaKind : uint8_t
    {
        kPlatform = SimArea::kPlatform,
        kUnit = SimArea::kUnit,
        kMemory = SimArea::kMemory,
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
    };

    explicit SimProbe(const SimScenario& scenario = SimScenario::Default());
    SimProbe(const SimProbe&) = delete;
    SimProbe& operator=(const SimProbe&) = delete;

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

    // A register request that came over the IP mailbox for the target IP
    // behind (unit, lane): answered only while that lane is synchronised
    // (its state machine completed and its cable plugged).
    SimTargetIp::Reply TargetIpAccess(const SimTargetIp::Request& request);
    // Runs f on the target IP model under the model's lock.
    void WithTargetIp(const std::function<void(SimTargetIp&)>& f);
    // The target's identity: its ROM's uuid and what every channel's UUID
    // port sends.
    void SetTargetUuid(const std::array<uint8_t, 16>& uuid);

    // Direct register accesses, with the same effects as the callbacks.
    int Write(uint16_t address, uint16_t value, uint16_t mask);
    int Read(uint16_t address, uint16_t& value);

    // Raw storage of a register, without side effects or log entries; for
    // status registers a test wants to present (0x33, ...).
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
    // Flash content, for tests that check what was programmed.
    std::vector<uint8_t> FlashBytes(uint32_t address, std::size_t count) const;
    uint32_t FlashUpperHalf() const;
    // The flash's content lives in that file from now on (SimFlash::KeepIn); KeepFlash writes
    // it there now.
    void KeepFlashIn(const std::string& path);
    void KeepFlash() const;
    // Command packets the interpreter ran, and the words of the last one.
    uint32_t FlashPacketCount() const;
    std::vector<uint32_t> FlashLastPacket() const;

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

    // DDR4 calibration of one unit's memory controller, replacing the
    // scenario's mode from now on (the read count restarts).
    void SetDdr4(uint8_t unit, SimDdr4Mode mode, uint32_t reads = 0);

    // Memory writer and capture FIFO read controller, per unit and slot.
    SimMemWriter::Slot MemWriterSlot(uint8_t unit, uint8_t slot) const;
    // The capture IP finished storing into the slot: done, with this count.
    void CompleteStorage(uint8_t unit, uint8_t slot, uint32_t stored);
    // FIFO error flags of a slot (0x4B / 0x4C); non-zero flags also raise the
    // unit's error bit 15.
    void SetCaptureFifoErrors(uint8_t unit, uint8_t slot, uint16_t flags);
    SimFifoReader::Slot FifoReaderSlot(uint8_t unit, uint8_t slot) const;
    // What the capture IP stored into a slot (empty record when nothing).
    SimCaptureRecord StoredCaptures(uint8_t unit, uint8_t slot) const;
    // The capture IP stored record's captures into the slot, its storage done (for paths
    // that test the upload without running a capture).
    void StoreCaptures(uint8_t unit, uint8_t slot, const SimCaptureRecord& record);
    // Every packet of the uploads not taken yet, made now; for a probe no host drains.
    std::vector<SimUploadSink::Packet> TakeUploadPackets();
    void SetUploadFaults(const SimFifoReader::Faults& faults);
    // The host's end of the link drains the uploads from now on: an upload is done only once
    // its last packet has been pulled; ready is called (on the thread that started it, under
    // the model's lock) whenever an upload starts.
    void SetUploadConsumer(std::function<void()> ready);
    // The next packets of the oldest upload, at most maxSlots 1032-byte slots, ending after
    // its last packet; 0 when nothing waits. Made on the caller's thread without the model's
    // lock.
    std::size_t PullUpload(uint8_t* slots, std::size_t maxSlots);

    // Ready (1) / fault (2) state last signalled for a command interpreter
    // through platform register 4 (0 when never signalled).
    uint8_t InterpreterSignal(uint8_t interpreter) const;

    uint64_t Ticks() const;
    // The free-running counter of 0x0C/0x0D (one count per tick); the next
    // read of 0x0D latches exactly this value.
    void SetCounter(uint32_t count);

    // The access log keeps the newest kLogCapacity accesses (SimLog); the queries below see
    // only those. A probe software's idle loop polls the model millions of times a second.
    static constexpr std::size_t kLogCapacity = std::size_t(1) << 20;
    std::vector<Access> Log() const;
    void ClearLog();
    // Accesses the log has dropped since construction or ClearLog.
    uint64_t DroppedLogEntries() const;
    void SetLogCapacity(std::size_t capacity);
    std::size_t CountAccesses(uint16_t address, bool write) const;
    std::vector<Access> WritesTo(uint16_t address) const;
    // The writes to the registers first..last of one area, in order.
    std::vector<Access> WritesIn(uint8_t kind, uint8_t unit, uint8_t first, uint8_t last) const;
    std::size_t UnmappedAccesses() const;

private:
    SimArea* Decode(uint16_t address);
    const SimArea* Decode(uint16_t address) const;
    int WriteLocked(uint16_t address, uint16_t value, uint16_t mask);
    int ReadLocked(uint16_t address, uint16_t& value);
    uint16_t ReadRegister(SimArea& area, uint8_t reg);
    void WriteRegister(SimArea& area, uint8_t reg, uint16_t value, uint16_t mask);
    uint16_t ReadPlatform(SimArea& area, uint8_t reg);
    bool WritePlatform(SimArea& area, uint8_t reg, uint16_t value, uint16_t mask);
    SimPart* PartFor(uint8_t kind, uint8_t reg) const;
    uint16_t Masked(uint16_t old, uint16_t value, uint16_t mask) const;
    uint16_t ReadRom();
    uint16_t UnitSummary(bool memory) const;
    uint16_t PendingErrors(const SimArea& area) const;
    SimArea& AreaOf(uint8_t kind, uint8_t unit);

    mutable std::mutex mutex_; // guards everything below
    SimScenario scenario_;
    std::vector<uint8_t> rom_;
    Faults faults_;

    SimFlash flash_;
    SimXcvr xcvr_;
    SimTargetIp targetIp_;
    SimClocks clocks_;
    SimCages cages_;
    SimDdr4 ddr4_;
    SimMemWriter memWriter_;
    SimUploadSink uploadSink_;
    SimFifoReader fifoReader_;
    std::vector<SimPart*> parts_;

    SimArea platform_;
    std::vector<SimArea> units_;
    std::vector<SimArea> memories_;
    uint16_t summaryLatched_[2] = {0, 0}; // [0] probe units (0xEE), [1] memory (0xEC)

    std::array<uint8_t, 16> interpreterSignal_{};

    int romPos_ = -1; // -1: the next 0x0F read returns the length
    uint64_t ticks_ = 0;
    uint32_t counterBase_ = 0;
    uint32_t counterLatch_ = 0;

    std::vector<uint16_t> lastReply_; // the previous read's words, handed out by failing reads
    SimLog<Access> log_{kLogCapacity};
    std::size_t unmapped_ = 0;
};
