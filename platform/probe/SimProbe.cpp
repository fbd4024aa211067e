/*
 * Simulates the probe's register space behind the callbacks that the probe software uses. An
 * access takes the lock, is logged, and is decoded to a platform, unit or memory area; the error
 * and warning registers are then handled in common, and the rest goes to the part that owns the
 * register, to the platform's own rules, or to plain storage. Each value read through the register
 * path advances ticks_, the model's clock. The knobs at the end change the same state under the
 * same mutex_, so tests can inject faults while the software runs.
 */
#include "platform/probe/SimProbe.h"

#include "platform/probe/SimRomImage.h"

#include <algorithm>

namespace {

// These offsets mean the same in every area, and ReadRegister and WriteRegister handle errors and
// warnings before they ask a part.
constexpr uint8_t kErrors = 0xF0;
constexpr uint8_t kWarnings = 0xF1;
constexpr uint8_t kErrorMask = 0xF2;
constexpr uint8_t kWarningMask = 0xF3;
constexpr uint8_t kAccessAddress = 0xF5;

} // namespace

// The parts_ array and the store sink keep pointers into this object, so it has to stay at the
// address where it was built. PartFor asks the parts in the order listed here, and the first one
// that claims a register gets it.
SimProbe::SimProbe(const SimScenario& scenario)
    : scenario_(scenario), rom_(SimRomImage::Build(scenario)), flash_(scenario_), xcvr_(scenario_),
      targetIp_(scenario_), clocks_(scenario_, xcvr_), cages_(scenario_), ddr4_(scenario_),
      memWriter_(scenario_.units.size()),
      fifoReader_(scenario_.units.size(), memWriter_, uploadSink_), parts_{&flash_,     &xcvr_, &clocks_,
                                                                           &cages_,     &ddr4_, &memWriter_,
                                                                           &fifoReader_}
{
    const std::size_t n = scenario_.units.size();
    units_.resize(n);
    memories_.resize(n);
    // Parts receive just the area, so its kind and unit number have to be set before the first
    // access.
    for (std::size_t u = 0; u < n; ++u) {
        units_[u].kind = kUnit;
        units_[u].unit = static_cast<uint8_t>(u);
        memories_[u].kind = kMemory;
        memories_[u].unit = static_cast<uint8_t>(u);
    }
    // Called under the model's lock, from the target IP's register accesses.
    targetIp_.SetStoreSink([this](uint8_t unit, uint8_t slot, const SimCaptureRecord& record, bool done,
                                  uint32_t stored) { memWriter_.Store(unit, slot, record, done, stored); });
}

// --- callbacks and direct accesses ------------------------------------------

int SimProbe::RegWrite(void* context, uint16_t address, const uint16_t* values, const uint16_t* masks,
                       const uint16_t* count, const uint8_t*)
{
    // All n values go to the same address, one after the other; the address does not advance. The
    // lock covers the whole burst, so no other thread's access can fall between its values. A
    // failed value does not stop the rest but turns the result into -1. A null count means one
    // value.
    auto* probe = static_cast<SimProbe*>(context);
    const uint16_t n = count ? *count : 1;
    std::lock_guard<std::mutex> lock(probe->mutex_);
    int status = 0;
    for (uint16_t i = 0; i < n; ++i)
        if (probe->WriteLocked(address, values[i], masks[i]) != 0)
            status = -1;
    return status;
}

int SimProbe::RegRead(void* context, uint16_t address, uint16_t* values, const uint16_t* count,
                      const uint8_t*)
{
    auto* probe = static_cast<SimProbe*>(context);
    const uint16_t n = count ? *count : 1;
    std::lock_guard<std::mutex> lock(probe->mutex_);
    // A failed burst costs one tick and one log entry whatever its length, while a good one costs
    // a tick and an entry per value. No register is read, so read side effects such as the ROM
    // position stay put.
    if (probe->faults_.readsFail) {
        // Like a link whose reply never came: the buffer still holds the
        // previous reply, which is copied out anyway.
        ++probe->ticks_;
        for (uint16_t i = 0; i < n; ++i)
            values[i] = i < probe->lastReply_.size() ? probe->lastReply_[i] : 0;
        probe->log_.push_back({false, address, n ? values[0] : uint16_t(0), 0xFFFF, true});
        return -1;
    }
    // Reads the one address n times, so a port such as the ROM's delivers successive words. The
    // finished reply is also kept as lastReply_, which the failing path above hands out again.
    std::vector<uint16_t> reply(n);
    for (uint16_t i = 0; i < n; ++i)
        probe->ReadLocked(address, reply[i]);
    std::copy(reply.begin(), reply.end(), values);
    probe->lastReply_ = reply;
    return 0;
}

int SimProbe::DrpWrite(void* context, const uint8_t*, const uint8_t* sel0, const uint8_t* sel1, uint8_t sel2,
                       const uint16_t* address, const uint32_t* value, const uint32_t* mask,
                       const uint8_t* first, const uint8_t* last)
{
    auto* probe = static_cast<SimProbe*>(context);
    std::lock_guard<std::mutex> lock(probe->mutex_);
    // Goes straight to the transceiver model, so the access leaves no entry in log_ and does not
    // advance ticks_. Value and mask are cut to 16 bits. The first and last flags may be null,
    // which counts as false; the other pointers used here must be valid.
    return probe->xcvr_.DrpWrite(*sel0, *sel1, sel2, *address, static_cast<uint16_t>(*value),
                                 static_cast<uint16_t>(*mask), first && *first, last && *last);
}

int SimProbe::DrpRead(void* context, const uint8_t*, const uint8_t* sel0, const uint8_t* sel1, uint8_t sel2,
                      const uint16_t* address, uint32_t* value)
{
    auto* probe = static_cast<SimProbe*>(context);
    std::lock_guard<std::mutex> lock(probe->mutex_);
    return probe->xcvr_.DrpRead(*sel0, *sel1, sel2, *address, *value);
}

void SimProbe::WithXcvr(const std::function<void(SimXcvr&)>& f)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs f with mutex_ held. The mutex is not recursive, so f must work on the reference it gets
    // and not call methods of SimProbe that lock, or it will deadlock.
    f(xcvr_);
}

SimTargetIp::Reply SimProbe::TargetIpAccess(const SimTargetIp::Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t unit = request.subIndex;
    const uint8_t lane = request.index;
    // The request's sub-index selects the unit and its index the lane. The target is told it is
    // synchronised when the lane's state is 8 and its cable is plugged, both sampled under the
    // same lock as the access itself.
    const bool synchronised = xcvr_.SyncState(unit, lane) == 8 && xcvr_.CablePlugged(unit, lane);
    return targetIp_.Access(request, synchronised, xcvr_.SyncStarts(unit, lane));
}

void SimProbe::WithTargetIp(const std::function<void(SimTargetIp&)>& f)
{
    std::lock_guard<std::mutex> lock(mutex_);
    f(targetIp_);
}

void SimProbe::SetTargetUuid(const std::array<uint8_t, 16>& uuid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy so that the target's other fields survive. The UUID is handed to both the
    // target and the transceiver model under one lock, so no access sees them disagree.
    SimTarget target = targetIp_.Target();
    target.uuid = uuid;
    targetIp_.SetTarget(target);
    xcvr_.SetIpUuid(uuid);
}

int SimProbe::Write(uint16_t address, uint16_t value, uint16_t mask)
{
    // Goes through the software's own callback, so direct accesses are logged and meet the same
    // faults.
    const uint16_t count = 1;
    return RegWrite(this, address, &value, &mask, &count, nullptr);
}

int SimProbe::Read(uint16_t address, uint16_t& value)
{
    const uint16_t count = 1;
    return RegRead(this, address, &value, &count, nullptr);
}

uint16_t SimProbe::Peek(uint16_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns the stored word with no tick, log entry or side effect. Registers that are computed
    // on a read, such as 0xF0 or 0x0D, therefore show what the array holds and not what a read
    // would give. An unmapped address gives 0.
    const SimArea* area = Decode(address);
    return area ? area->regs[address & 0xFF] : 0;
}

void SimProbe::Poke(uint16_t address, uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Bypasses masks, parts and write-one-to-clear rules, so even a register that software cannot
    // write can be preset. An unmapped address is ignored.
    if (SimArea* area = Decode(address))
        area->regs[address & 0xFF] = value;
}

// --- decoding ----------------------------------------------------------------

SimArea* SimProbe::Decode(uint16_t address)
{
    return const_cast<SimArea*>(static_cast<const SimProbe*>(this)->Decode(address));
}

const SimArea* SimProbe::Decode(uint16_t address) const
{
    // The first 256 addresses are the platform. Above them, bits 10-15 are the unit number, bits
    // 8-9 the page (1 unit, 3 memory) and bits 0-7 the register. For example, 0x0540 is register
    // 0x40 of unit 1, and 0x0340 is register 0x40 of memory 0. Pages 0 and 2 are otherwise
    // unmapped, as are units beyond the scenario's.
    if (address < 0x100)
        return &platform_;
    const unsigned n = address >> 10;
    const unsigned k = (address >> 8) & 3;
    if (n < units_.size() && k == 1)
        return &units_[n];
    if (n < memories_.size() && k == 3)
        return &memories_[n];
    return nullptr;
}

SimArea& SimProbe::AreaOf(uint8_t kind, uint8_t unit)
{
    // A unit out of range falls through to the platform area, so an error or warning raised for it
    // shows up there.
    if (kind == kUnit && unit < units_.size())
        return units_[unit];
    if (kind == kMemory && unit < memories_.size())
        return memories_[unit];
    return platform_;
}

SimPart* SimProbe::PartFor(uint8_t kind, uint8_t reg) const
{
    for (SimPart* part : parts_)
        if (part->Owns(kind, reg))
            return part;
    return nullptr;
}

uint16_t SimProbe::Masked(uint16_t old, uint16_t value, uint16_t mask) const
{
    // With this fault the value replaces the whole register. Normally an old 0x1234 written with
    // 0x00FF under mask 0x000F becomes 0x123F.
    if (faults_.ignoreMasks)
        return value;
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
}

int SimProbe::WriteLocked(uint16_t address, uint16_t value, uint16_t mask)
{
    // A failed write is logged as such but changes no register, so a test can still see that it
    // was attempted.
    if (faults_.writesFail) {
        log_.push_back({true, address, value, mask, true});
        return -1;
    }
    log_.push_back({true, address, value, mask, false});
    SimArea* area = Decode(address);
    if (!area) {
        // An unmapped write still returns 0, as far as the link is concerned. It shows in the
        // platform's warnings as bit 1 (a read sets bit 0), and 0xF5 keeps the address of the
        // latest such access.
        ++unmapped_;
        platform_.warnings |= 0x2;
        platform_.regs[kAccessAddress] = address;
        return 0;
    }
    WriteRegister(*area, static_cast<uint8_t>(address & 0xFF), value, mask);
    return 0;
}

int SimProbe::ReadLocked(uint16_t address, uint16_t& value)
{
    // The tick comes before the register is evaluated, so a read of the counter already includes
    // itself. SetCounter relies on this order.
    ++ticks_;
    SimArea* area = Decode(address);
    if (!area) {
        ++unmapped_;
        platform_.warnings |= 0x1;
        platform_.regs[kAccessAddress] = address;
        value = 0;
    } else {
        value = ReadRegister(*area, static_cast<uint8_t>(address & 0xFF));
    }
    log_.push_back({false, address, value, 0xFFFF, false});
    return 0;
}

// --- register semantics ------------------------------------------------------

uint16_t SimProbe::PendingErrors(const SimArea& area) const
{
    // The platform adds a roll-up of the other areas: bit 15 for units and bit 14 for memories,
    // when a summary bit is not masked by 0xEF or 0xED. The area's own error mask is applied last,
    // so it can hide the roll-up as well.
    uint16_t pending = area.errors;
    if (&area == &platform_) {
        if (UnitSummary(false) & ~platform_.regs[0xEF])
            pending |= 0x8000;
        if (UnitSummary(true) & ~platform_.regs[0xED])
            pending |= 0x4000;
    }
    return static_cast<uint16_t>(pending & ~area.regs[kErrorMask]);
}

uint16_t SimProbe::UnitSummary(bool memory) const
{
    // Combines latched bits with the live state of the areas, index 0 for units and 1 for
    // memories. A latched bit stays until it is cleared through 0xEE or 0xEC; a live bit lasts as
    // long as its area has an unmasked error or warning. The register has 16 bits, so areas from
    // number 16 up do not appear.
    uint16_t bits = summaryLatched_[memory ? 1 : 0];
    const auto& areas = memory ? memories_ : units_;
    for (std::size_t n = 0; n < areas.size() && n < 16; ++n) {
        const SimArea& a = areas[n];
        const uint16_t pending =
            static_cast<uint16_t>((a.errors & ~a.regs[kErrorMask]) | (a.warnings & ~a.regs[kWarningMask]));
        if (pending)
            bits |= static_cast<uint16_t>(1u << n);
    }
    return bits;
}

uint16_t SimProbe::ReadRom()
{
    // A negative position means the port was just rewound: the first read then gives the image
    // length in bytes, capped at 0xFFFF, and the following ones give its words.
    if (romPos_ < 0) {
        romPos_ = 0;
        return faults_.romLength ? *faults_.romLength
                                 : static_cast<uint16_t>(std::min<std::size_t>(rom_.size(), 0xFFFF));
    }
    // Truncation blanks the bytes from that index on but leaves the announced length alone, so the
    // reader sees a full-length image with a zeroed tail. Reads past the end also give 0.
    auto byteAt = [this](std::size_t i) -> uint8_t {
        if (i >= rom_.size() || (faults_.romTruncate && i >= *faults_.romTruncate))
            return 0;
        if (i == 0 && faults_.romFormat)
            return *faults_.romFormat;
        return rom_[i];
    };
    // Position 1, the third read after a rewind, returns bytes 2 and 3, with byte 2 in the low
    // half.
    const std::size_t k = static_cast<std::size_t>(romPos_++);
    return static_cast<uint16_t>(byteAt(2 * k) | (byteAt(2 * k + 1) << 8));
}

uint16_t SimProbe::ReadRegister(SimArea& area, uint8_t reg)
{
    // These cases come before the search for a part, so the error and warning rules hold in each
    // area, whatever the parts claim.
    switch (reg) {
    case 0x00:
        return static_cast<uint16_t>(area.regs[0] | faults_.stuckHigh);
    case kErrors:
        return PendingErrors(area);
    case kWarnings:
        return static_cast<uint16_t>(area.warnings & ~area.regs[kWarningMask]);
    default:
        break;
    }
    if (SimPart* part = PartFor(area.kind, reg))
        return part->Read(area, reg);
    if (area.kind == kPlatform)
        return ReadPlatform(area, reg);
    return area.regs[reg];
}

uint16_t SimProbe::ReadPlatform(SimArea& area, uint8_t reg)
{
    switch (reg) {
    case 0x01:
        return static_cast<uint16_t>(area.regs[1] | 0x0080); // mailbox reset always complete
    case 0x02:
        return faults_.hostMboxStatus;
    case 0x0C:
        return static_cast<uint16_t>(counterLatch_ & 0xFFFF);
    // Reading the high half latches the full 32-bit count, and 0x0C returns the low half of that
    // latch. Software has to read 0x0D first: at 0x0001FFFF it gets 1 and then 0xFFFF, although
    // the second read has moved the count on to 0x00020000.
    case 0x0D:
        counterLatch_ = counterBase_ + static_cast<uint32_t>(ticks_);
        return static_cast<uint16_t>(counterLatch_ >> 16);
    case 0x0F:
        return ReadRom();
    case 0x63:
        return faults_.mem2DmaStatus;
    case 0xEC:
        // The summary registers read with their masks applied, 0xED for memories and 0xEF for
        // units; the stored latches keep the masked bits.
        return static_cast<uint16_t>(UnitSummary(true) & ~area.regs[0xED]);
    case 0xEE:
        return static_cast<uint16_t>(UnitSummary(false) & ~area.regs[0xEF]);
    case 0xFC:
        return scenario_.fpgaBuild;
    case 0xFF:
        return scenario_.fpgaRevision;
    default:
        return area.regs[reg];
    }
}

void SimProbe::WriteRegister(SimArea& area, uint8_t reg, uint16_t value, uint16_t mask)
{
    // The bits actually written as 1, for the write-one-to-clear registers. They do not pass
    // through Masked, so the ignoreMasks fault has no effect on them.
    const uint16_t ones = value & mask;
    switch (reg) {
    case kErrors:
        area.errors &= static_cast<uint16_t>(~ones);
        return;
    case kWarnings:
        area.warnings &= static_cast<uint16_t>(~ones);
        return;
    // Software cannot overwrite the recorded address; the write is dropped in all areas, not just
    // the platform.
    case kAccessAddress:
        return;
    default:
        break;
    }
    // The array is not updated here. The part gets the old value in area.regs, the merged one in
    // next, and the raw value and mask for registers where it matters which bits were written.
    if (SimPart* part = PartFor(area.kind, reg)) {
        part->Write(area, reg, Masked(area.regs[reg], value, mask), value, mask);
        return;
    }
    if (area.kind == kPlatform && WritePlatform(area, reg, value, mask))
        return;
    area.regs[reg] = Masked(area.regs[reg], value, mask);
}

// True when the platform register took the write in its own way.
bool SimProbe::WritePlatform(SimArea& area, uint8_t reg, uint16_t value, uint16_t mask)
{
    const uint16_t ones = value & mask;
    switch (reg) {
    case 0x02:
    case 0x0C:
    case 0x0D:
    case 0x0F:
    case 0x63:
    case 0xFC:
    case 0xFF:
        return true; // read-only
    case 0x04: {
        // The index is taken after the merge, so a write that masks out bits 12-15 goes to the
        // interpreter selected last.
        area.regs[4] = Masked(area.regs[4], value, mask);
        const uint8_t index = static_cast<uint8_t>(area.regs[4] >> 12);
        static_assert(sizeof(interpreterSignal_) == 16, "one state per interpreter index");
        uint16_t state = interpreterSignal_[index];
        // Merges into this interpreter's own state, not into register 4, whose low bits may stem
        // from another one. For example, value 0x3001 under mask 0xF001 sets bit 0 of interpreter
        // 3 and leaves its bit 1 as it was.
        state = Masked(state, value, mask) & 0x3;
        interpreterSignal_[index] = static_cast<uint8_t>(state);
        return true;
    }
    case 0x0E:
        area.regs[0x0E] = Masked(area.regs[0x0E], value, mask);
        // Any write to 0x0E rewinds the ROM port, whatever its value or mask.
        romPos_ = -1;
        return true;
    case 0xEC:
        // Clears the latched part alone. If a memory still has something pending, UnitSummary
        // reports its bit again on the next read.
        summaryLatched_[1] &= static_cast<uint16_t>(~ones);
        return true;
    case 0xEE:
        summaryLatched_[0] &= static_cast<uint16_t>(~ones);
        return true;
    default:
        return false;
    }
}

// --- knobs ----------------------------------------------------------------------

void SimProbe::SetRomImage(const std::vector<uint8_t>& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The read position is kept, so software halfway through the ROM continues in the new image
    // until it writes 0x0E.
    rom_ = image;
}

void SimProbe::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

SimProbe::Faults SimProbe::GetFaults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void SimProbe::SetFlashFaults(const SimFlash::Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.faults() = faults;
}

SimFlash::Faults SimProbe::GetFlashFaults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.faults();
}

std::vector<uint8_t> SimProbe::FlashBytes(uint32_t address, std::size_t count) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = flash_.Byte(address + static_cast<uint32_t>(i));
    return bytes;
}

uint32_t SimProbe::FlashUpperHalf() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.UpperHalf();
}

void SimProbe::KeepFlashIn(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.KeepIn(path);
}

void SimProbe::KeepFlash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.Keep();
}

uint32_t SimProbe::FlashPacketCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.PacketCount();
}

std::vector<uint32_t> SimProbe::FlashLastPacket() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_.LastPacket();
}

void SimProbe::RaiseError(uint8_t kind, uint8_t unit, uint16_t bits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    AreaOf(kind, unit).errors |= bits;
}

void SimProbe::RaiseWarning(uint8_t kind, uint8_t unit, uint16_t bits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    AreaOf(kind, unit).warnings |= bits;
}

void SimProbe::RaiseSummary(bool memory, uint16_t bits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    summaryLatched_[memory ? 1 : 0] |= bits;
}

uint32_t SimProbe::ClockKHz(uint8_t kind, uint8_t unit, uint8_t clock) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clocks_.KHz(kind, unit, clock);
}

void SimProbe::SetClockKHz(uint8_t kind, uint8_t unit, uint8_t clock, uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clocks_.SetKHz(kind, unit, clock, kHz);
}

void SimProbe::StopClock(uint8_t kind, uint8_t unit, uint8_t clock, bool stopped)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clocks_.Stop(kind, unit, clock, stopped);
}

void SimProbe::SetClockPpm(uint8_t kind, uint8_t unit, uint8_t clock, int32_t ppm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clocks_.SetPpm(kind, unit, clock, ppm);
}

void SimProbe::SetCablePlugged(uint8_t unit, uint8_t cageNumber, bool plugged)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // When the cage model returns false, neither the warning nor the transceiver changes. The code
    // below indexes by unit without a check of its own, so it depends on that return for a unit
    // out of range.
    if (!cages_.SetPlugged(unit, cageNumber, plugged))
        return;
    // Warns in the unit on plugging and unplugging alike, then passes the new state to every
    // channel of the cage, since one cage can carry several lanes.
    units_[unit].warnings |= 0x4;
    for (const SimCage& cage : scenario_.units[unit].cages)
        if (cage.number == cageNumber)
            for (const SimCageChannel& channel : cage.channels)
                xcvr_.SetCablePlugged(unit, channel.channelCode, plugged);
}

void SimProbe::SetCageStatus(uint8_t unit, uint8_t selector, bool fault, bool rxLos)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cages_.SetStatus(unit, selector, fault, rxLos);
}

void SimProbe::SetDdr4(uint8_t unit, SimDdr4Mode mode, uint32_t reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ddr4_.SetMode(unit, mode, reads);
}

SimMemWriter::Slot SimProbe::MemWriterSlot(uint8_t unit, uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return memWriter_.GetSlot(unit, slot);
}

void SimProbe::CompleteStorage(uint8_t unit, uint8_t slot, uint32_t stored)
{
    std::lock_guard<std::mutex> lock(mutex_);
    memWriter_.CompleteStorage(unit, slot, stored);
}

void SimProbe::SetCaptureFifoErrors(uint8_t unit, uint8_t slot, uint16_t flags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    memWriter_.SetFifoErrors(unit, slot, flags);
    // Non-zero flags also latch bit 15 in the unit's errors. Setting the flags back to 0 does not
    // take that error away; it stays until a 1 is written to it in 0xF0.
    if (flags && unit < units_.size())
        units_[unit].errors |= 0x8000;
}

SimFifoReader::Slot SimProbe::FifoReaderSlot(uint8_t unit, uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fifoReader_.GetSlot(unit, slot);
}

SimCaptureRecord SimProbe::StoredCaptures(uint8_t unit, uint8_t slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer leads into the live slot, so the record is copied while the lock is held. An
    // unknown unit gives an empty record.
    const SimCaptureRecord* record = memWriter_.Record(unit, slot);
    return record ? *record : SimCaptureRecord{};
}

void SimProbe::StoreCaptures(uint8_t unit, uint8_t slot, const SimCaptureRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stands in for a finished capture: the slot is done at once with one stored count per
    // trigger, but its started flag is left as it was.
    memWriter_.Store(unit, slot, record, true, static_cast<uint32_t>(record.triggers.size()));
}

std::vector<SimUploadSink::Packet> SimProbe::TakeUploadPackets()
{
    // Neither this nor PullUpload takes mutex_, so the sink itself has to guard its packets
    // against register accesses on other threads.
    return uploadSink_.Take();
}

void SimProbe::SetUploadConsumer(std::function<void()> ready)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Draining and installing the hook happen under one lock, in this order, so no register access
    // can come between them.
    fifoReader_.Drain();
    uploadSink_.SetReadyHook(std::move(ready));
}

std::size_t SimProbe::PullUpload(uint8_t* slots, std::size_t maxSlots)
{
    return uploadSink_.Pull(slots, maxSlots);
}

void SimProbe::SetUploadFaults(const SimFifoReader::Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fifoReader_.faults() = faults;
}

uint8_t SimProbe::InterpreterSignal(uint8_t interpreter) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interpreter < interpreterSignal_.size() ? interpreterSignal_[interpreter] : 0;
}

uint64_t SimProbe::Ticks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

// Setting 100 at tick 9 stores a base of 90, and the next read, tick 10, gives 100. Unsigned
// wrap-around makes this work for counts smaller than the tick number too. Reads of other
// registers in between add their ticks.
void SimProbe::SetCounter(uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The next read of 0x0D is one tick later and shows exactly count.
    counterBase_ = count - static_cast<uint32_t>(ticks_ + 1);
}

std::vector<SimProbe::Access> SimProbe::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.ToVector();
}

void SimProbe::ClearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

uint64_t SimProbe::DroppedLogEntries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.Dropped();
}

void SimProbe::SetLogCapacity(std::size_t capacity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.SetCapacity(capacity);
}

std::size_t SimProbe::CountAccesses(uint16_t address, bool write) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the entries still in the log, failed accesses included. Entries pushed out by the
    // capacity are missing, so a long run may need a larger capacity or a ClearLog before the part
    // of interest.
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [&](const Access& a) { return a.address == address && a.write == write; }));
}

std::vector<SimProbe::Access> SimProbe::WritesTo(uint16_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Access> out;
    for (const auto& a : log_)
        if (a.write && a.address == address)
            out.push_back(a);
    return out;
}

std::size_t SimProbe::UnmappedAccesses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts since construction; ClearLog does not reset it.
    return unmapped_;
}

std::vector<SimProbe::Access> SimProbe::WritesIn(uint8_t kind, uint8_t unit, uint8_t first,
                                                 uint8_t last) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Access> out;
    for (const auto& a : log_) {
        // The log holds raw addresses, so each is decoded again to find its area. Unmapped writes
        // have none and are left out. The register range includes both first and last.
        const SimArea* area = Decode(a.address);
        const uint8_t reg = static_cast<uint8_t>(a.address & 0xFF);
        if (a.write && area && area->kind == kind && area->unit == unit && reg >= first && reg <= last)
            out.push_back(a);
    }
    return out;
}
