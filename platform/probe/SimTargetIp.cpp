/*
 * Simulates the register side of one IP per (unit, lane). Access logs a request, tests the lane's
 * synchronisation and the fault knobs, checks each address, and only then carries the request out.
 * IPs are created on first use from the current target, whose ROM image and pattern are kept ready
 * and rebuilt together when the target changes. Bytes written to the vector ports collect per
 * capture unit until a nibble write loads them into that unit's engine. A STOP or a status latch
 * that completes the engine hands its record to the store sink.
 */
#include "platform/probe/SimTargetIp.h"

#include <algorithm>

namespace {

constexpr uint8_t kCmdNewVectors = 4;
constexpr uint8_t kCmdLatchStatus = 1;
constexpr uint8_t kStatusBusy = 0x1;
constexpr uint8_t kStatusUnknown = 0x2;

} // namespace

namespace {

SimPattern PatternOf(const SimTarget& target)
{
    return SimPattern(target.capture.nrProbes,
                      target.probeSignals.empty()
                          ? SimPattern::DefaultSignals(target.capture.nrProbes, target.patternSeed)
                          : target.probeSignals);
}

} // namespace

// rom_ and pattern_ are computed from the member target_, so target_ must stay declared before
// both in the class: members are initialised in declaration order, whatever the order written
// here.
SimTargetIp::SimTargetIp(const SimScenario& scenario)
    : target_(scenario.target), rom_(RomImage(target_)), pattern_(PatternOf(target_))
{
}

SimCaptureParams SimTargetIp::Params() const
{
    SimCaptureParams p = target_.capture;
    p.captureUnits = target_.captureUnits;
    return p;
}

std::array<uint8_t, 256> SimTargetIp::RomImage(const SimTarget& target)
{
    std::array<uint8_t, 256> rom{};
    rom[0] = static_cast<uint8_t>(target.romWord & 0xFF);
    rom[1] = static_cast<uint8_t>(target.romWord >> 8);
    std::copy(target.uuid.begin(), target.uuid.end(), rom.begin() + 2);
    rom[18] = target.ecoSupport;
    // The image has room for 15 entries here, entry k at byte 48 + 8 * k, the last at 160. Further
    // ones are dropped, and byte 47 holds the stored count, not the target's.
    const std::size_t entries = std::min<std::size_t>(target.romEntries.size(), 15);
    rom[47] = static_cast<uint8_t>(entries);
    for (std::size_t k = 0; k < entries; ++k)
        std::copy(target.romEntries[k].begin(), target.romEntries[k].end(), rom.begin() + 48 + 8 * k);
    return rom;
}

// Rebuilds what is derived from target_, so target_ is assigned first. An image given earlier
// through SetRom is replaced.
void SimTargetIp::SetTarget(const SimTarget& target)
{
    target_ = target;
    rom_ = RomImage(target_);
    pattern_ = PatternOf(target_);
    for (auto& entry : ips_) {
        entry.second.rom = rom_;
        // Keeps units.size() equal to target_.captureUnits, the bound Accepts checks against.
        // Units that remain keep their state, added ones start with defaults, and those beyond the
        // new count are lost.
        entry.second.units.resize(target_.captureUnits);
    }
}

void SimTargetIp::SetRom(const std::array<uint8_t, 256>& rom)
{
    rom_ = rom;
    for (auto& entry : ips_)
        entry.second.rom = rom_;
}

SimTargetIp::Ip SimTargetIp::MakeIp() const
{
    Ip ip;
    ip.rom = rom_;
    ip.units.resize(target_.captureUnits);
    return ip;
}

// The knob setters and RaiseEvent come through here too, so they also create the IP, and Find then
// returns it before any request has come. References stay valid when others are added, as std::map
// does not move its elements.
SimTargetIp::Ip& SimTargetIp::IpAt(uint8_t unit, uint8_t lane)
{
    auto it = ips_.find(Key{unit, lane});
    if (it == ips_.end())
        it = ips_.emplace(Key{unit, lane}, MakeIp()).first;
    return it->second;
}

const SimTargetIp::Ip* SimTargetIp::Find(uint8_t unit, uint8_t lane) const
{
    auto it = ips_.find(Key{unit, lane});
    return it == ips_.end() ? nullptr : &it->second;
}

void SimTargetIp::SetClockStatus(uint8_t unit, uint8_t lane, uint8_t captureUnit, uint8_t bits)
{
    Ip& ip = IpAt(unit, lane);
    if (captureUnit < ip.units.size())
        ip.units[captureUnit].clockStatus = bits & 0xF;
}

void SimTargetIp::SetStatusVector(uint8_t unit, uint8_t lane, uint8_t captureUnit,
                                  const std::vector<uint8_t>& bytes)
{
    Ip& ip = IpAt(unit, lane);
    if (captureUnit < ip.units.size()) {
        ip.units[captureUnit].status = bytes;
        ip.units[captureUnit].statusPos = 0;
        // The override stays for the life of the unit; a later latch only rewinds the read
        // position.
        ip.units[captureUnit].statusOverride = true;
    }
}

void SimTargetIp::RaiseEvent(uint8_t unit, uint8_t lane, uint16_t value)
{
    IpAt(unit, lane).events.push_back(value);
}

// ReadRegister and WriteRegister index units straight from the address, so this check is what
// keeps them in range. Any change to the register map has to be made in all three.
bool SimTargetIp::Accepts(uint8_t address, bool read) const
{
    const uint8_t n = target_.captureUnits;
    if (address == kRomPort)
        return read;
    if (address == kCommand || address == kFifoSelect)
        return true;
    // Rounds up so that an odd last unit has its register: 5 units take 0x08 to 0x0A. The bound at
    // kTriggerPorts limits the nibbles to 16 units.
    if (address >= kNibbles && address < kNibbles + (n + 1) / 2 && address < kTriggerPorts)
        return true;
    if (address >= kTriggerPorts && address < kTriggerPorts + std::min<uint8_t>(n, 16))
        return !read;
    if (address >= kControlPorts && address < kControlPorts + std::min<uint8_t>(n, 16))
        return true;
    if (address == kEcoLow || address == kEcoHigh)
        return read && target_.ecoSupport != 0;
    return false;
}

uint8_t SimTargetIp::ReadRegister(Ip& ip, uint8_t address)
{
    if (address == kRomPort) {
        ++ip.romReads;
        // romPos is a uint8_t, so the increment wraps from 255 to 0 and the index cannot leave the
        // array.
        return ip.rom[ip.romPos++];
    }
    if (address == kCommand)
        return ip.command;
    if (address == kFifoSelect)
        return ip.fifoSelect;
    if (address == kEcoLow)
        return static_cast<uint8_t>(target_.ecoId & 0xFF);
    if (address == kEcoHigh)
        return static_cast<uint8_t>(target_.ecoId >> 8);
    // The open-ended test works because the FIFO and ECO registers, which lie above the control
    // ports, have already returned.
    if (address >= kControlPorts) {
        CaptureUnit& cu = ip.units[address - kControlPorts];
        return cu.statusPos < cu.status.size() ? cu.status[cu.statusPos++] : 0;
    }
    // A nibble register: the clock status of its two capture units.
    const std::size_t first = 2u * (address - kNibbles);
    // The even unit fills the low nibble: at 0x09, unit 2 with status 1 and unit 3 with status 2
    // give 0x21.
    uint8_t value = ip.units[first].clockStatus & 0xF;
    if (first + 1 < ip.units.size())
        value |= static_cast<uint8_t>((ip.units[first + 1].clockStatus & 0xF) << 4);
    return value;
}

void SimTargetIp::Store(uint8_t unit, CaptureUnit& cu)
{
    const SimCaptureRecord& record = cu.engine.Record();
    // Only the reported count is shifted, not the record. The sum is signed so that 3 triggers
    // with a delta of -5 are reported as 0 instead of wrapping.
    const int64_t stored = static_cast<int64_t>(record.triggers.size()) + captureFaults_.storedDelta;
    if (storeSink_)
        storeSink_(unit, cu.slot, record, !captureFaults_.storageNeverDone,
                   static_cast<uint32_t>(stored < 0 ? 0 : stored));
}

// The bits act in a fixed order: drop, start, stop. So 0x3 drops the old run and starts a new one,
// while 0x6 starts and stops within a single write.
void SimTargetIp::WriteNibble(Ip& ip, uint8_t unit, std::size_t captureUnit, uint8_t nibble)
{
    CaptureUnit& cu = ip.units[captureUnit];
    cu.written = nibble & 0xF;
    if (nibble & 0x1)
        cu.engine.Stop(); // reloaded: what ran is dropped
    if (nibble & 0xA) {
        std::vector<std::string> notes;
        cu.engine.Load(Params(), cu.trigger, cu.control, pattern_, notes);
        for (const std::string& note : notes)
            ip.notes.push_back("capture unit " + std::to_string(captureUnit) + ": " + note);
        cu.engine.Start((nibble & 0x8) != 0, captureFaults_);
    }
    if ((nibble & 0x4) && cu.engine.Stop())
        Store(unit, cu);
}

void SimTargetIp::WriteRegister(Ip& ip, uint8_t unit, uint8_t address, uint8_t value)
{
    if (address == kCommand) {
        ip.command = value;
        ip.commands.push_back(value);
        for (CaptureUnit& cu : ip.units) {
            // The old vectors are only marked, not cleared. A port that gets no new byte keeps its
            // previous vector for the next start.
            if (value == kCmdNewVectors)
                cu.freshTrigger = cu.freshControl = true;
            if (value == kCmdLatchStatus) {
                std::vector<std::string> notes;
                // Latching can complete the engine, so its record is stored first and the status
                // vector is fetched after.
                if (cu.engine.Latch(captureFaults_, notes))
                    Store(unit, cu);
                if (!cu.statusOverride)
                    cu.status = cu.engine.StatusVector();
                cu.statusPos = 0;
            }
        }
        return;
    }
    if (address == kFifoSelect) {
        ip.fifoSelect = value;
        // 0x25 gives unit 2 slot 5. A unit that does not exist changes no slot, though the
        // register still reads back the value.
        if ((value >> 4) < ip.units.size())
            ip.units[value >> 4].slot = value & 0xF;
        return;
    }
    if (address >= kTriggerPorts) {
        const bool trigger = address < kControlPorts;
        CaptureUnit& cu = ip.units[address - (trigger ? kTriggerPorts : kControlPorts)];
        std::vector<uint8_t>& vector = trigger ? cu.trigger : cu.control;
        bool& fresh = trigger ? cu.freshTrigger : cu.freshControl;
        if (fresh)
            vector.clear();
        fresh = false;
        vector.push_back(value);
        return;
    }
    // Both units of the pair are written each time. Value 0x20 at 0x0A starts unit 5, while unit 4
    // gets nibble 0, which only updates its written field.
    const std::size_t first = 2u * (address - kNibbles);
    WriteNibble(ip, unit, first, value & 0xF);
    if (first + 1 < ip.units.size())
        WriteNibble(ip, unit, first + 1, static_cast<uint8_t>(value >> 4));
}

SimTargetIp::Reply SimTargetIp::Access(const Request& request, bool synchronised, uint32_t syncStarts)
{
    requests_.push_back(request);
    Reply reply;
    if (!synchronised || faults_.silent)
        return reply;
    reply.answered = true;
    Ip& ip = IpAt(request.subIndex, request.index);
    // Events leave with busy and refused answers too, since they are taken before those checks.
    reply.events.swap(ip.events);
    if (faults_.busy) {
        reply.status = kStatusBusy;
        return reply;
    }
    auto addressOf = [&](uint16_t i) {
        // Without incrementing, all count accesses hit the same register, which is how a vector or
        // the ROM is moved in one request. Incrementing addresses wrap after 0x3F to 0x00.
        return static_cast<uint8_t>((request.incrementing ? request.address + i : request.address) & 0x3F);
    };
    // All addresses are checked before the first access, because reads and writes have side
    // effects that could not be undone.
    for (uint16_t i = 0; i < request.count; ++i) {
        if (!Accepts(addressOf(i), request.read)) {
            reply.status = kStatusUnknown;
            return reply;
        }
    }
    // Comes after the refusals, so a busy or refused request leaves the ROM pointer alone and the
    // next accepted one rewinds it.
    if (ip.syncStarts != syncStarts) {
        ip.syncStarts = syncStarts;
        ip.romPos = 0;
    }
    for (uint16_t i = 0; i < request.count; ++i) {
        if (request.read)
            reply.bytes.push_back(ReadRegister(ip, addressOf(i)));
        else
            WriteRegister(ip, request.subIndex, addressOf(i),
                          i < request.values.size() ? request.values[i] : 0);
    }
    return reply;
}
