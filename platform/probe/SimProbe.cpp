#include "platform/probe/SimProbe.h"

#include "platform/probe/SimRomImage.h"

#include <algorithm>

namespace {

constexpr uint8_t kErrors = 0xF0;
constexpr uint8_t kWarnings = 0xF1;
constexpr uint8_t kErrorMask = 0xF2;
constexpr uint8_t kWarningMask = 0xF3;
constexpr uint8_t kAccessAddress = 0xF5;

bool IsFlashRegister(uint8_t reg)
{
    return (reg >= 0xD7 && reg <= 0xDE) || reg == 0xFB;
}

} // namespace

SimProbe::SimProbe(const SimScenario& scenario)
    : scenario_(scenario), rom_(SimRomImage::Build(scenario)), flash_(scenario), xcvr_(scenario_)
{
    const std::size_t n = scenario_.units.size();
    units_.resize(n);
    memories_.resize(n);
    plugged_.resize(n);
    cageEvents_.assign(n, 0);
    cageControl_.resize(n);
    cageStatus_.resize(n);
    for (std::size_t u = 0; u < n; ++u) {
        cageControl_[u].fill(0);
        cageStatus_[u].fill(0);
        for (const auto& cage : scenario_.units[u].cages)
            plugged_[u].push_back(cage.plugged);
    }
}

// --- callbacks and direct accesses ------------------------------------------

int SimProbe::RegWrite(void* context, uint16_t address, const uint16_t* values, const uint16_t* masks,
                       const uint16_t* count, const uint8_t*)
{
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
    if (probe->faults_.readsFail) {
        // Like a link whose reply never came: the buffer still holds the
        // previous reply, which is copied out anyway.
        ++probe->ticks_;
        for (uint16_t i = 0; i < n; ++i)
            values[i] = i < probe->lastReply_.size() ? probe->lastReply_[i] : 0;
        probe->log_.push_back({false, address, n ? values[0] : uint16_t(0), 0xFFFF, true});
        return -1;
    }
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
    f(xcvr_);
}

int SimProbe::Write(uint16_t address, uint16_t value, uint16_t mask)
{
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
    uint8_t kind = 0;
    uint8_t unit = 0;
    const Area* area = Decode(address, kind, unit);
    return area ? area->regs[address & 0xFF] : 0;
}

void SimProbe::Poke(uint16_t address, uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t kind = 0;
    uint8_t unit = 0;
    if (Area* area = Decode(address, kind, unit))
        area->regs[address & 0xFF] = value;
}

// --- decoding ----------------------------------------------------------------

SimProbe::Area* SimProbe::Decode(uint16_t address, uint8_t& kind, uint8_t& unit)
{
    return const_cast<Area*>(static_cast<const SimProbe*>(this)->Decode(address, kind, unit));
}

const SimProbe::Area* SimProbe::Decode(uint16_t address, uint8_t& kind, uint8_t& unit) const
{
    if (address < 0x100) {
        kind = kPlatform;
        unit = 0;
        return &platform_;
    }
    const unsigned n = address >> 10;
    const unsigned k = (address >> 8) & 3;
    unit = static_cast<uint8_t>(n);
    if (n < units_.size() && k == 1) {
        kind = kUnit;
        return &units_[n];
    }
    if (n < memories_.size() && k == 3) {
        kind = kMemory;
        return &memories_[n];
    }
    kind = kUnmapped;
    return nullptr;
}

SimProbe::Area& SimProbe::AreaOf(uint8_t kind, uint8_t unit)
{
    if (kind == kUnit && unit < units_.size())
        return units_[unit];
    if (kind == kMemory && unit < memories_.size())
        return memories_[unit];
    return platform_;
}

uint16_t SimProbe::Masked(uint16_t old, uint16_t value, uint16_t mask) const
{
    if (faults_.ignoreMasks)
        return value;
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
}

int SimProbe::WriteLocked(uint16_t address, uint16_t value, uint16_t mask)
{
    if (faults_.writesFail) {
        log_.push_back({true, address, value, mask, true});
        return -1;
    }
    log_.push_back({true, address, value, mask, false});
    uint8_t kind = 0;
    uint8_t unit = 0;
    Area* area = Decode(address, kind, unit);
    if (!area) {
        ++unmapped_;
        platform_.warnings |= 0x2;
        platform_.regs[kAccessAddress] = address;
        return 0;
    }
    WriteRegister(*area, kind, unit, static_cast<uint8_t>(address & 0xFF), value, mask);
    return 0;
}

int SimProbe::ReadLocked(uint16_t address, uint16_t& value)
{
    ++ticks_;
    uint8_t kind = 0;
    uint8_t unit = 0;
    Area* area = Decode(address, kind, unit);
    if (!area) {
        ++unmapped_;
        platform_.warnings |= 0x1;
        platform_.regs[kAccessAddress] = address;
        value = 0;
    } else {
        value = ReadRegister(*area, kind, unit, static_cast<uint8_t>(address & 0xFF));
    }
    log_.push_back({false, address, value, 0xFFFF, false});
    return 0;
}

// --- register semantics ------------------------------------------------------

uint16_t SimProbe::PendingErrors(const Area& area) const
{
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
    uint16_t bits = summaryLatched_[memory ? 1 : 0];
    const auto& areas = memory ? memories_ : units_;
    for (std::size_t n = 0; n < areas.size() && n < 16; ++n) {
        const Area& a = areas[n];
        const uint16_t pending =
            static_cast<uint16_t>((a.errors & ~a.regs[kErrorMask]) | (a.warnings & ~a.regs[kWarningMask]));
        if (pending)
            bits |= static_cast<uint16_t>(1u << n);
    }
    return bits;
}

uint16_t SimProbe::ReadRom()
{
    if (romPos_ < 0) {
        romPos_ = 0;
        return faults_.romLength ? *faults_.romLength
                                 : static_cast<uint16_t>(std::min<std::size_t>(rom_.size(), 0xFFFF));
    }
    auto byteAt = [this](std::size_t i) -> uint8_t {
        if (i >= rom_.size() || (faults_.romTruncate && i >= *faults_.romTruncate))
            return 0;
        if (i == 0 && faults_.romFormat)
            return *faults_.romFormat;
        return rom_[i];
    };
    const std::size_t k = static_cast<std::size_t>(romPos_++);
    return static_cast<uint16_t>(byteAt(2 * k) | (byteAt(2 * k + 1) << 8));
}

uint16_t SimProbe::ReadRegister(Area& area, uint8_t kind, uint8_t unit, uint8_t reg)
{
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
    if (kind != kMemory && (reg == 0xD4 || reg == 0xD5)) {
        if (reg == 0xD5) {
            const uint8_t clock = static_cast<uint8_t>(area.regs[0xD5] >> 10);
            area.clockCount = ClockCountLocked(kind, unit, clock);
            const uint16_t overflow = area.clockCount > 0xFFFFF ? 0x10 : 0;
            return static_cast<uint16_t>((area.regs[0xD5] & 0xFC00) | ((area.clockCount >> 16) & 0xF) |
                                         overflow);
        }
        return static_cast<uint16_t>(area.clockCount & 0xFFFF);
    }
    if (kind == kPlatform) {
        if (IsFlashRegister(reg))
            return flash_.Read(reg);
        switch (reg) {
        case 0x01:
            return static_cast<uint16_t>(area.regs[1] | 0x0080); // mailbox reset always complete
        case 0x02:
            return faults_.hostMboxStatus;
        case 0x0C:
            return static_cast<uint16_t>(counterLatch_ & 0xFFFF);
        case 0x0D:
            counterLatch_ = counterBase_ + static_cast<uint32_t>(ticks_);
            return static_cast<uint16_t>(counterLatch_ >> 16);
        case 0x0F:
            return ReadRom();
        case 0x63:
            return faults_.mem2DmaStatus;
        case 0xEC:
            return static_cast<uint16_t>(UnitSummary(true) & ~area.regs[0xED]);
        case 0xEE:
            return static_cast<uint16_t>(UnitSummary(false) & ~area.regs[0xEF]);
        case kAccessAddress:
            return area.regs[kAccessAddress];
        case 0xFC:
            return scenario_.fpgaBuild;
        case 0xFF:
            return scenario_.fpgaRevision;
        default:
            return area.regs[reg];
        }
    }
    if (kind == kUnit) {
        if (SimXcvr::Owns(reg))
            return xcvr_.Read(unit, reg);
        switch (reg) {
        case 0x11: {
            const uint16_t events = cageEvents_[unit];
            cageEvents_[unit] = 0;
            return events;
        }
        case 0x12: {
            const uint8_t selector = area.regs[0x10] & 0xF;
            uint16_t v =
                static_cast<uint16_t>((area.regs[0x12] & ~0x070Fu) | (cageControl_[unit][selector] & 0xF) |
                                      cageStatus_[unit][selector]);
            const auto& cages = scenario_.units[unit].cages;
            for (std::size_t i = 0; i < cages.size(); ++i)
                if ((cages[i].number & 0xF) == selector && plugged_[unit][i])
                    v |= 0x0100;
            return v;
        }
        default:
            return area.regs[reg];
        }
    }
    if (reg == 0x84) {
        const bool calibrated = faults_.ddr4 == Ddr4::kCalibrated ||
                                (faults_.ddr4 == Ddr4::kCalibratesAfterReset && area.ddr4Reset);
        return static_cast<uint16_t>((area.regs[0x84] & ~1u) | (calibrated ? 1 : 0));
    }
    return area.regs[reg];
}

void SimProbe::WriteRegister(Area& area, uint8_t kind, uint8_t unit, uint8_t reg, uint16_t value,
                             uint16_t mask)
{
    const uint16_t ones = value & mask;
    switch (reg) {
    case kErrors:
        area.errors &= static_cast<uint16_t>(~ones);
        return;
    case kWarnings:
        area.warnings &= static_cast<uint16_t>(~ones);
        return;
    case kAccessAddress:
        return;
    default:
        break;
    }
    if (kind != kMemory && reg == 0xD4)
        return;
    if (kind == kPlatform) {
        if (IsFlashRegister(reg)) {
            flash_.Write(reg, value, mask);
            return;
        }
        switch (reg) {
        case 0x02:
        case 0x0C:
        case 0x0D:
        case 0x0F:
        case 0x63:
        case 0xFC:
        case 0xFF:
            return; // read-only
        case 0x04: {
            area.regs[4] = Masked(area.regs[4], value, mask);
            const uint8_t index = static_cast<uint8_t>(area.regs[4] >> 12);
            static_assert(sizeof(interpreterSignal_) == 16, "one state per interpreter index");
            uint16_t state = interpreterSignal_[index];
            state = Masked(state, value, mask) & 0x3;
            interpreterSignal_[index] = static_cast<uint8_t>(state);
            return;
        }
        case 0x0E:
            area.regs[0x0E] = Masked(area.regs[0x0E], value, mask);
            romPos_ = -1;
            return;
        case 0xEC:
            summaryLatched_[1] &= static_cast<uint16_t>(~ones);
            return;
        case 0xEE:
            summaryLatched_[0] &= static_cast<uint16_t>(~ones);
            return;
        default:
            break;
        }
    }
    if (kind == kMemory && reg == 0x85) {
        const uint16_t next = Masked(area.regs[0x85], value, mask);
        if ((area.regs[0x85] & 1) && !(next & 1))
            area.ddr4Reset = true;
        area.regs[0x85] = next;
        return;
    }
    if (kind == kUnit) {
        if (SimXcvr::Owns(reg)) {
            xcvr_.Write(unit, reg, value, mask);
            return;
        }
        if (reg == 0x11)
            return;
        if (reg == 0x12) {
            const uint8_t selector = area.regs[0x10] & 0xF;
            cageControl_[unit][selector] = Masked(cageControl_[unit][selector], value, mask);
        }
    }
    area.regs[reg] = Masked(area.regs[reg], value, mask);
}

// --- knobs ----------------------------------------------------------------------

void SimProbe::SetRomImage(const std::vector<uint8_t>& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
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

uint32_t SimProbe::ClockCountLocked(uint8_t kind, uint8_t unit, uint8_t clock) const
{
    const ClockKey key{kind, unit, clock};
    auto stopped = clockStopped_.find(key);
    if (stopped != clockStopped_.end() && stopped->second)
        return 0;
    uint64_t kHz = 0;
    uint32_t userKHz = 0;
    auto over = clockKHz_.find(key);
    if (over != clockKHz_.end()) {
        kHz = over->second;
    } else if (kind == kPlatform && clock < 3) {
        kHz = scenario_.sysClk[clock] / 10000;
    } else if (kind == kUnit && xcvr_.UserClockKHz(unit, clock, userKHz)) {
        kHz = userKHz;
    } else if (kind == kUnit && unit < scenario_.units.size()) {
        const auto& quads = scenario_.units[unit].quads;
        for (std::size_t q = 0; q < quads.size(); ++q)
            for (const auto& ref : quads[q].refClks)
                if (q * 10 + ref.selector == clock)
                    kHz = ref.frequency / 10000;
    }
    auto ppm = clockPpm_.find(key);
    if (ppm != clockPpm_.end())
        kHz = static_cast<uint64_t>(static_cast<int64_t>(kHz) * (1000000 + ppm->second) / 1000000);
    return static_cast<uint32_t>(kHz);
}

uint32_t SimProbe::ClockKHz(uint8_t kind, uint8_t unit, uint8_t clock) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ClockCountLocked(kind, unit, clock);
}

void SimProbe::SetClockKHz(uint8_t kind, uint8_t unit, uint8_t clock, uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clockKHz_[ClockKey{kind, unit, clock}] = kHz;
}

void SimProbe::StopClock(uint8_t kind, uint8_t unit, uint8_t clock, bool stopped)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clockStopped_[ClockKey{kind, unit, clock}] = stopped;
}

void SimProbe::SetClockPpm(uint8_t kind, uint8_t unit, uint8_t clock, int32_t ppm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clockPpm_[ClockKey{kind, unit, clock}] = ppm;
}

void SimProbe::SetCablePlugged(uint8_t unit, uint8_t cageNumber, bool plugged)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit >= scenario_.units.size())
        return;
    const auto& cages = scenario_.units[unit].cages;
    for (std::size_t i = 0; i < cages.size(); ++i) {
        if (cages[i].number != cageNumber || plugged_[unit][i] == plugged)
            continue;
        plugged_[unit][i] = plugged;
        for (const auto& channel : cages[i].channels)
            xcvr_.SetCablePlugged(unit, channel.channelCode, plugged);
        cageEvents_[unit] |= static_cast<uint16_t>(1u << (cageNumber & 0xF));
        units_[unit].warnings |= 0x4;
    }
}

void SimProbe::SetCageStatus(uint8_t unit, uint8_t selector, bool fault, bool rxLos)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit >= cageStatus_.size())
        return;
    cageStatus_[unit][selector & 0xF] = static_cast<uint16_t>((fault ? 0x200 : 0) | (rxLos ? 0x400 : 0));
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

void SimProbe::SetCounter(uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The next read of 0x0D is one tick later and shows exactly count.
    counterBase_ = count - static_cast<uint32_t>(ticks_ + 1);
}

std::vector<SimProbe::Access> SimProbe::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void SimProbe::ClearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::size_t SimProbe::CountAccesses(uint16_t address, bool write) const
{
    std::lock_guard<std::mutex> lock(mutex_);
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
    return unmapped_;
}
