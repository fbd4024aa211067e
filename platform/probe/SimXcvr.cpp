/*
 * Simulates the transceiver registers of the probe units, with the select register steering most
 * other accesses to one quad and channel. There is no clock: QPLL lock, bit error results and the
 * synchronisation state advance as they are polled, so the number of reads decides what the host
 * sees. A started channel leaves state 1 once its cable is plugged and both directions are
 * initialised, which needs the quad's selected QPLL locked, then climbs one state per read to 6.
 * DRP accesses take a separate path with batched writes, a value map and a log, and the lock check
 * can take the QPLL dividers from that map.
 */
#include "platform/probe/SimXcvr.h"

namespace {

// Probe-unit registers.
constexpr uint8_t kSelect = 0x1D;
constexpr uint8_t kQuadControl = 0x1E;
constexpr uint8_t kQuadStatus = 0x1F;
constexpr uint8_t kRxControl = 0x20;
constexpr uint8_t kSyncStart = 0x21;
constexpr uint8_t kEnable = 0x22;
constexpr uint8_t kTxControl = 0x24;
constexpr uint8_t kMonitor = 0x27;
constexpr uint8_t kSdmLow = 0x28;
constexpr uint8_t kSdmHigh = 0x29;
constexpr uint8_t kSeqCommand = 0x2A;
constexpr uint8_t kSeqData = 0x2B;
constexpr uint8_t kSeqStatus = 0x2D;
constexpr uint8_t kStatus = 0x30;
constexpr uint8_t kBerHigh = 0x31;
constexpr uint8_t kBerLow = 0x32;
constexpr uint8_t kRxEvents = 0x35;
constexpr uint8_t kCounterControl = 0x36;
constexpr uint8_t kCounterHigh = 0x37;
constexpr uint8_t kCounterLow = 0x38;
constexpr uint8_t kSyncState = 0x3A;
constexpr uint8_t kUuidPort = 0x3B;

// Channel DRP: the receiver's data width in bits 1-0.
constexpr uint16_t kDrpRxWidth = 0x0066;

// Indexed by QPLL and given in units of 10 Hz: 9.8 to 16.375 GHz for the first, 8 to 13 GHz for
// the second.
constexpr uint32_t kVcoMin[2] = {980000000u, 800000000u};
constexpr uint32_t kVcoMax[2] = {1637500000u, 1300000000u};

// Only bits set in mask change: old 0x00F0 with value 0xFFFF and mask 0x000F gives 0x00FF.
uint16_t Masked(uint16_t old, uint16_t value, uint16_t mask)
{
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
}

// Rates are in units of 10 bit/s, so the steps lie at 6.6 and 16.375 Gbit/s.
uint8_t UserWidth(uint32_t rate)
{
    return rate <= 660000000u ? 32 : rate <= 1637500000u ? 64 : 128;
}

} // namespace

SimXcvr::SimXcvr(const SimScenario& scenario) : scenario_(scenario), ipUuid_(scenario.target.uuid)
{
    units_.resize(scenario_.units.size());
    for (std::size_t u = 0; u < units_.size(); ++u) {
        const SimUnit& unit = scenario_.units[u];
        UnitState& state = units_[u];
        state.quads.resize(unit.quads.size());
        // A channel code is quad position * 4 + lane, and a unit has 16 codes, so quads and lanes
        // beyond the fourth get no channel.
        for (std::size_t q = 0; q < unit.quads.size() && q < 4; ++q) {
            for (uint8_t lane = 0; lane < unit.quads[q].channelCount && lane < 4; ++lane) {
                ChannelState& ch = state.channels[q * 4 + lane];
                ch.exists = true;
                ch.lane = lane;
                ch.mappingIndex = lane;
            }
        }
        for (const SimCage& cage : unit.cages)
            for (const SimCageChannel& cc : cage.channels)
                if (cc.channelCode < 16)
                    state.channels[cc.channelCode].plugged = cage.plugged;
        // The target's register accesses go over the first lane of the first group.
        const uint8_t access =
            !unit.groups.empty() && !unit.groups[0].channelCodes.empty() ? unit.groups[0].channelCodes[0] : 0;
        // Without groups the access lane falls back to code 0.
        if (access < 16)
            state.channels[access].fullDuplex = true;
    }
}

// The ranges leave out 0x25, 0x26, 0x2C, 0x2E, 0x2F, 0x33 and 0x34, which do not belong to this
// class.
bool SimXcvr::OwnsRegister(uint8_t reg)
{
    return (reg >= kSelect && reg <= kTxControl) || (reg >= kMonitor && reg <= kSeqData) ||
           reg == kSeqStatus || (reg >= kStatus && reg <= kBerLow) || (reg >= kRxEvents && reg <= kUuidPort);
}

// --- lookups -----------------------------------------------------------------

SimXcvr::UnitState* SimXcvr::UnitAt(uint8_t unit)
{
    return unit < units_.size() ? &units_[unit] : nullptr;
}

const SimXcvr::UnitState* SimXcvr::UnitAt(uint8_t unit) const
{
    return unit < units_.size() ? &units_[unit] : nullptr;
}

// Returns null for lanes the scenario does not have as well as for codes out of range; the callers
// turn that into a zero read or an ignored write.
SimXcvr::ChannelState* SimXcvr::Channel(uint8_t unit, uint8_t code)
{
    UnitState* u = UnitAt(unit);
    return u && code < 16 && u->channels[code].exists ? &u->channels[code] : nullptr;
}

const SimXcvr::ChannelState* SimXcvr::Channel(uint8_t unit, uint8_t code) const
{
    const UnitState* u = UnitAt(unit);
    return u && code < 16 && u->channels[code].exists ? &u->channels[code] : nullptr;
}

// position is the place in the unit's quad list, the upper two bits of a channel code. It is not
// the quadIndex by which the DRP ports address a quad.
SimXcvr::QuadState* SimXcvr::Quad(uint8_t unit, uint8_t position)
{
    UnitState* u = UnitAt(unit);
    return u && position < u->quads.size() ? &u->quads[position] : nullptr;
}

const SimXcvr::QuadState* SimXcvr::Quad(uint8_t unit, uint8_t position) const
{
    const UnitState* u = UnitAt(unit);
    return u && position < u->quads.size() ? &u->quads[position] : nullptr;
}

const SimXcvr::QpllState& SimXcvr::SelectedQpll(const QuadState& quad) const
{
    return quad.qpll[(quad.control >> 1) & 1];
}

// All four channels of a quad depend on the QPLL its control register selects now, so changing
// that selection can take their initialised state away at once.
bool SimXcvr::ChannelQpllLocked(uint8_t unit, uint8_t code) const
{
    const QuadState* quad = Quad(unit, static_cast<uint8_t>(code >> 2));
    return quad && SelectedQpll(*quad).locked;
}

bool SimXcvr::TxInitialised(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    return ch && ChannelQpllLocked(unit, code) && !(ch->regs[kTxControl] & 0x8000);
}

bool SimXcvr::RxInitialised(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    // Either of bits 2 and 13 of the receive control holds the receiver uninitialised; rxInitNever
    // does so whatever the registers say.
    return ch && !ch->rxInitNever && ChannelQpllLocked(unit, code) && !(ch->regs[kRxControl] & 0x0004) &&
           !(ch->regs[kRxControl] & 0x2000);
}

// --- registers ---------------------------------------------------------------

void SimXcvr::Write(uint8_t unit, uint8_t reg, uint16_t value, uint16_t mask)
{
    UnitState* u = UnitAt(unit);
    if (!u)
        return;
    // The target is taken from the select register as it stood before this write, so a select
    // write affects only the accesses after it.
    const uint8_t code = u->select & 0xF;
    const uint8_t position = code >> 2;
    switch (reg) {
    case kSelect:
        u->select = Masked(u->select, value, mask);
        return;
    case kQuadControl:
        WriteQuadControl(unit, position, value, mask);
        return;
    case kSdmLow:
    case kSdmHigh:
        if (QuadState* quad = Quad(unit, position)) {
            if (reg == kSdmLow) {
                quad->sdmLow = Masked(quad->sdmLow, value, mask);
            } else {
                // The mask keeps bit 14 clear, as Read reports the hand-over there.
                quad->sdmHigh = Masked(quad->sdmHigh, value, mask) & 0x80FF;
                // Only the high write passes the 24-bit word on, to the QPLL named by bit 15, so
                // the low half has to be written first. Low 0x3456 followed by high 0x8012 gives
                // QPLL 1 the word 0x123456.
                quad->qpll[quad->sdmHigh >> 15].sdm = (uint32_t(quad->sdmHigh & 0xFF) << 16) | quad->sdmLow;
            }
            quad->sdmTaken = false;
        }
        return;
    case kSeqCommand:
        WriteSequencer(*u, Masked(u->seqCommand, value, mask));
        return;
    case kSeqData:
        u->seqData = Masked(u->seqData, value, mask);
        return;
    case kRxControl:
    case kSyncStart:
    case kEnable:
    case 0x23:
    case kTxControl:
    case kMonitor:
    case kCounterControl:
        WriteChannel(unit, code, reg, value, mask);
        return;
    default:
        return; // status and counter registers are read-only
    }
}

void SimXcvr::WriteQuadControl(uint8_t unit, uint8_t position, uint16_t value, uint16_t mask)
{
    QuadState* quad = Quad(unit, position);
    if (!quad)
        return;
    const uint16_t old = quad->control;
    quad->control = Masked(old, value, mask);
    // Chosen by the new value: a write that changes bit 1 and the reset bit together acts on the
    // newly selected QPLL.
    QpllState& qpll = quad->qpll[(quad->control >> 1) & 1];
    if (quad->control & 0x0004) {
        qpll.inReset = true;
        qpll.locked = false;
        qpll.counting = false;
    } else if (old & 0x0004) {
        // Reset released: the QPLL starts locking.
        qpll.inReset = false;
        qpll.counting = true;
        qpll.polls = 0;
    }
}

void SimXcvr::WriteChannel(uint8_t unit, uint8_t code, uint8_t reg, uint16_t value, uint16_t mask)
{
    ChannelState* ch = Channel(unit, code);
    if (!ch)
        return;
    // Actions fire on bits this write sets to 1, not on bits still standing from earlier, so a
    // masked write to other bits does not repeat them.
    const uint16_t ones = value & mask;
    const uint16_t next = Masked(ch->regs[reg], value, mask);
    switch (reg) {
    case kRxControl:
        // Bit 14 resets the PRBS counters and does not stay set.
        ch->regs[reg] = next & ~0x4000;
        if (ones & 0x4000) {
            ch->injected = 0;
            ch->latchedBits = 0;
            ch->latchedErrors = 0;
        }
        return;
    case kSyncStart:
        ch->regs[reg] = next;
        // Bit 11 starts a bit error measurement. Each start uses the next entry of berErrors, and
        // 0 once the list is used up. With berReads_ at 0 the result never becomes ready.
        if (ones & 0x0800) {
            ch->berDone = false;
            ch->berReadsLeft = berReads_;
            ch->berCount = ch->berAttempts < ch->berErrors.size() ? ch->berErrors[ch->berAttempts] : 0;
            ++ch->berAttempts;
        }
        return;
    case kEnable:
        ch->regs[reg] = next & ~0x0002;
        if (ones & 0x0002)
            ch->rxEvents = 0;
        return;
    case kTxControl:
        ch->regs[reg] = next & ~0x0010;
        // An error is injected only while a transmit pattern is selected in bits 0-3. The next
        // snapshot consumes injected, whereas injectedTotal keeps growing for inspection.
        if ((ones & 0x0010) && (next & 0xF)) {
            ++ch->injected;
            ++ch->injectedTotal;
        }
        return;
    case kMonitor:
        // Bits 0 (start) and 2 (loopback) are kept; stop and UUID request act once.
        ch->regs[reg] = next & 0x0005;
        // A start restarts a channel in any state, and the counter lets users tell one
        // synchronisation from the next.
        if (ones & 0x0001) {
            ch->state = 1;
            ch->raised = false;
            ch->loopback = (next & 0x0004) != 0;
            ch->reachedAligned = false;
            ch->stalledReads = 0;
            ch->delayLeft = ch->syncDelay;
            ++ch->syncStarts;
        }
        // A stop ends in state 7 only if that state is held by the knob and the channel had
        // aligned; otherwise it ends in 8. It is ignored before the first start. Start and stop in
        // one write run in that order and end in 8.
        if ((ones & 0x0002) && ch->state != 0) {
            if (ch->hold && ch->hold->state == 7 && ch->reachedAligned) {
                ch->state = 7;
                ch->raised = ch->hold->raised;
            } else {
                ch->state = 8;
                ch->raised = false;
            }
        }
        if (ones & 0x0008)
            ch->uuidPos = 0;
        return;
    case kCounterControl:
        // Stored before the snapshot, which reads the counting enable from this register.
        ch->regs[reg] = next & ~0x0002;
        if (ones & 0x0002)
            Snapshot(*ch);
        return;
    default:
        ch->regs[reg] = next;
        return;
    }
}

// Bits 2-5 pick the sequencer and bits 6-7 the field that takes seqData, which must be written
// beforehand. Command 0x4A loads the lane mask of sequencer 2; 0x4B resets that sequencer first
// and then loads it.
void SimXcvr::WriteSequencer(UnitState& u, uint16_t command)
{
    u.seqCommand = command;
    Sequencer& seq = u.sequencers[(command >> 2) & 0xF];
    if (command & 0x0001) {
        const uint32_t restarts = seq.restarts + 1;
        seq = Sequencer{};
        // The reset restores all defaults, so the restart count is carried across by hand.
        seq.restarts = restarts;
    }
    if (command & 0x0002) {
        switch ((command >> 6) & 3) {
        case 1:
            seq.laneMask = u.seqData;
            break;
        case 2:
            seq.laneOrder = u.seqData;
            break;
        case 3:
            seq.control = u.seqData & 0x03FF;
            break;
        default:
            break;
        }
    }
}

uint16_t SimXcvr::Read(uint8_t unit, uint8_t reg)
{
    UnitState* u = UnitAt(unit);
    if (!u)
        return 0;
    const uint8_t code = u->select & 0xF;
    const uint8_t position = code >> 2;
    QuadState* quad = Quad(unit, position);
    ChannelState* ch = Channel(unit, code);
    switch (reg) {
    case kSelect:
        return u->select;
    case kQuadControl:
        return quad ? quad->control : 0;
    case kQuadStatus: {
        if (!quad)
            return 0;
        const uint8_t q = (quad->control >> 1) & 1;
        QpllState& qpll = quad->qpll[q];
        // Each status read counts as one poll. With lockPolls at 3, two reads return 0 and the
        // third returns 1; a value of 0 or less never locks. Polls go on counting while
        // LockAllowed refuses, so the lock comes at the first read after the setup becomes valid.
        if (qpll.counting && !qpll.locked) {
            ++qpll.polls;
            if (qpll.lockPolls > 0 && qpll.polls >= qpll.lockPolls && LockAllowed(unit, position, q)) {
                qpll.locked = true;
                qpll.counting = false;
            }
        }
        return qpll.locked ? 1 : 0;
    }
    case kSdmLow:
        return quad ? quad->sdmLow : 0;
    case kSdmHigh:
        if (!quad)
            return 0;
        // The hand-over shows at the first read after the write.
        if (quad->sdmAck)
            quad->sdmTaken = true;
        return static_cast<uint16_t>(quad->sdmHigh | (quad->sdmTaken ? 0x4000 : 0));
    case kSeqCommand:
        return u->seqCommand;
    case kSeqData:
        return u->seqData;
    case kSeqStatus:
        return u->seqStatus;
    default:
        break;
    }
    // The registers below belong to a channel and read 0 when the selected one does not exist.
    if (!ch)
        return 0;
    switch (reg) {
    case kStatus:
        return Status(unit, code);
    case kBerHigh:
        // Only reads of the high word move the measurement on. With two reads to go, the first
        // returns 0 and the second sets bit 15: a count of 0x12345 reads as 0x8001, then 0x2345
        // from the low word.
        if (!ch->berDone && ch->berReadsLeft > 0 && --ch->berReadsLeft == 0)
            ch->berDone = true;
        return ch->berDone ? static_cast<uint16_t>(0x8000 | ((ch->berCount >> 16) & 0x1FFF)) : 0;
    case kBerLow:
        return ch->berDone ? static_cast<uint16_t>(ch->berCount & 0xFFFF) : 0;
    case kRxEvents:
        return ch->rxEvents;
    case kCounterControl:
        // Bit 15 is worked out afresh at each read and is not the bit last written.
        return static_cast<uint16_t>((ch->regs[reg] & 0x7FFF) | (PrbsLocked(*ch) ? 0x8000 : 0));
    case kCounterHigh:
    case kCounterLow: {
        // Bit 0 of the counter control chooses errors or the total. Both come from the last
        // snapshot, so the two halves read one after the other belong together.
        const uint32_t count = (ch->regs[kCounterControl] & 1) ? ch->latchedErrors : ch->latchedBits;
        return static_cast<uint16_t>(reg == kCounterHigh ? count >> 16 : count & 0xFFFF);
    }
    case kSyncState:
        return StepSyncState(unit, code);
    case kUuidPort: {
        const auto& bytes = ch->uuid ? *ch->uuid : ipUuid_;
        const uint8_t p = ch->uuidPos;
        // Eight words, high byte first, make up the UUID; the ninth read returns the first word
        // again.
        ch->uuidPos = static_cast<uint8_t>((p + 1) & 7);
        return static_cast<uint16_t>((bytes[2 * p] << 8) | bytes[2 * p + 1]);
    }
    default:
        return ch->regs[reg];
    }
}

uint16_t SimXcvr::Status(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    if (!ch)
        return 0;
    uint16_t s = 0;
    if (TxInitialised(unit, code))
        s |= 0x0001;
    if (RxInitialised(unit, code))
        s |= 0x0002;
    // Without a cable or a started synchronisation, only the two initialised bits can be set.
    if (!ch->plugged || ch->state == 0)
        return s;
    if (ch->state >= 5)
        s |= 0x000C; // RX aligned and stable (upstream)
    // States 7 and 8, entered by a stop, pass this test as well, so the UUID bit also asks for
    // reachedAligned.
    if (ch->state >= 6) {
        s |= 0x0010; // TX aligned (downstream)
        s |= static_cast<uint16_t>((ch->mappingIndex & 0xF) << 6);
        if (ch->fullDuplex)
            s |= 0x8000;
        if (ch->reachedAligned && ch->uuidValid)
            s |= 0x0400;
    }
    return s;
}

uint16_t SimXcvr::StepSyncState(uint8_t unit, uint8_t code)
{
    // The channel must exist; Read has checked this before calling.
    ChannelState& ch = *Channel(unit, code);
    auto word = [&]() {
        return static_cast<uint16_t>((ch.state & 0xF) | (ch.raised ? 0x0030 : 0) |
                                     (ch.loopback && loopbackPasses_ ? 0x0040 : 0));
    };
    // Not started, aligned or stopped: further polls change nothing.
    if (ch.state == 0 || ch.state >= 6)
        return word();
    // A held state stays put and takes its raised flag from the knob, even when the conditions to
    // move on are met.
    if (ch.hold && ch.hold->state == ch.state) {
        ch.raised = ch.hold->raised;
        return word();
    }
    if (ch.state == 1 && !(ch.plugged && TxInitialised(unit, code) && RxInitialised(unit, code))) {
        // Without a cable the channel waits; without a locked QPLL or an
        // initialised receiver it gives up after a while.
        if (ch.plugged && ++ch.stalledReads >= kInitTimeoutReads)
            ch.raised = true;
        return word();
    }
    if (ch.state == 1 && ch.delayLeft > 0) {
        --ch.delayLeft;
        return word();
    }
    // The word is taken before the step, so the host sees each state at least once: a ready
    // channel reads 1, 2, 3, 4, 5, 6. A syncDelay of 2 makes it read 1 three times.
    const uint16_t seen = word();
    ++ch.state;
    if (ch.state == 6)
        ch.reachedAligned = true;
    return seen;
}

// The checker locks when it is enabled and its pattern in bits 4-7 equals the sender's. Unless the
// farEnd knob is set, the channel's own transmit pattern counts as the sender's.
bool SimXcvr::PrbsLocked(const ChannelState& ch) const
{
    const uint8_t rxSelect = (ch.regs[kRxControl] >> 4) & 0xF;
    const uint8_t farEnd = ch.farEnd ? *ch.farEnd : static_cast<uint8_t>(ch.regs[kTxControl] & 0xF);
    return (ch.regs[kRxControl] & 0x0001) && rxSelect != 0 && rxSelect == farEnd;
}

void SimXcvr::Snapshot(ChannelState& ch)
{
    const bool counting = (ch.regs[kCounterControl] & 0x0004) && (ch.regs[kRxControl] & 0x0001) &&
                          ((ch.regs[kRxControl] >> 4) & 0xF) != 0;
    if (!counting) {
        ch.latchedBits = 0;
        ch.latchedErrors = 0;
    } else {
        ch.latchedBits = prbsWords_;
        // An unlocked checker sees every word wrong.
        ch.latchedErrors = PrbsLocked(ch) ? ch.injected + ch.errorWords : prbsWords_;
    }
    // Cleared even when nothing was counted, so an injected error appears in at most one snapshot.
    ch.injected = 0;
}

bool SimXcvr::LockAllowed(uint8_t unit, uint8_t position, uint8_t qpll) const
{
    const QuadState* quad = Quad(unit, position);
    if (!quad || unit >= scenario_.units.size())
        return false;
    const SimQuad& cfg = scenario_.units[unit].quads[position];
    const uint8_t refSel = (quad->control >> 3) & 1;
    uint32_t ref = 0;
    // Entries without a frequency are passed over; if several fit the selected input, the last one
    // wins.
    for (const SimRefClk& clk : cfg.refClks)
        if ((clk.selector & 1) == refSel && clk.frequency != 0)
            ref = clk.frequency;
    if (ref == 0)
        return false;
    if (!requireVco_)
        return true;
    const uint16_t base = qpll ? 0x80 : 0x00;
    // The dividers come from the quad's common DRP port 0, with the second QPLL's registers 0x80
    // higher. The feedback divider is the stored value plus 2. For the reference divider, code 16
    // means 1 and codes 0, 1 and 2 mean 2, 3 and 4.
    const unsigned n = DrpValue(unit, cfg.quadIndex, 0, base + 0x14) & 0xFF;
    const unsigned div = (DrpValue(unit, cfg.quadIndex, 0, base + 0x18) >> 7) & 0x1F;
    const unsigned fbDiv = n + 2;
    const unsigned m = div == 16 ? 1 : div + 2;
    if (fbDiv < 16 || fbDiv > 160 || m > 4)
        return false;
    // The product needs 64 bits. A frequency of 1562500000 with a feedback divider of 66 and a
    // reference divider of 1 gives 1031250000, which lies in both ranges.
    const uint64_t vco = uint64_t(ref) * fbDiv / m / 100; // 10 Hz
    return vco >= kVcoMin[qpll] && vco <= kVcoMax[qpll];
}

// --- DRP ports ---------------------------------------------------------------

bool SimXcvr::DrpMapped(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address) const
{
    if (sel0 >= scenario_.units.size() || address >= 0x400)
        return false;
    // sel1 is matched against quadIndex. Port 0 is the quad's common one, and ports 1 to
    // channelCount are its channels.
    for (const SimQuad& quad : scenario_.units[sel0].quads)
        if (quad.quadIndex == sel1)
            return sel2 <= quad.channelCount;
    return false;
}

void SimXcvr::DropPendingDrp()
{
    // Pending writes are kept as indices into the log, since pointers would not survive its
    // growth.
    for (std::size_t i : pendingDrp_)
        drpLog_[i].dropped = true;
    droppedDrp_ += pendingDrp_.size();
    pendingDrp_.clear();
}

int SimXcvr::DrpWrite(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint16_t value,
                      uint16_t mask, bool first, bool last)
{
    // A new batch discards one that was not closed. The result is 0 either way; the log shows what
    // was dropped or unmapped.
    if (first && !pendingDrp_.empty())
        DropPendingDrp();
    drpLog_.push_back({true, sel0, sel1, sel2, address, value, mask, first, last, false,
                       DrpMapped(sel0, sel1, sel2, address)});
    pendingDrp_.push_back(drpLog_.size() - 1);
    // Nothing reaches the registers until the batch is closed or full; then the writes are applied
    // in the order they came.
    if (last || pendingDrp_.size() >= kDrpBatchLimit) {
        for (std::size_t i : pendingDrp_) {
            const DrpAccess& a = drpLog_[i];
            if (!a.mapped)
                continue;
            uint16_t& reg = drp_[DrpKey{a.sel0, a.sel1, a.sel2, a.address}];
            const uint16_t old = reg;
            reg = Masked(reg, a.value, a.mask);
            // The eye scan gets the control value before and after, with the offsets stored so
            // far. Offsets later in the same batch are not yet visible to it.
            if (a.sel2 != 0 && a.address == SimEyeScan::kControl)
                eyeScan_.Control(a.sel0, a.sel1, static_cast<uint8_t>(a.sel2 - 1), old, reg,
                                 DrpValue(a.sel0, a.sel1, a.sel2, SimEyeScan::kHorizontal),
                                 DrpValue(a.sel0, a.sel1, a.sel2, SimEyeScan::kVertical));
        }
        pendingDrp_.clear();
    }
    return 0;
}

int SimXcvr::DrpRead(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint32_t& value)
{
    // A read also discards an unfinished batch, so it does not show those values.
    if (!pendingDrp_.empty())
        DropPendingDrp();
    const bool mapped = DrpMapped(sel0, sel1, sel2, address);
    value = mapped ? DrpValue(sel0, sel1, sel2, address) : 0;
    if (mapped && sel2 != 0) {
        if (SimEyeScan::Owns(address)) {
            // Eye scan registers are answered by the eye scan model, not by what was last written
            // to them.
            value = eyeScan_.Read(sel0, sel1, static_cast<uint8_t>(sel2 - 1), address);
        } else if (address == kDrpRxWidth) {
            const ChannelState* ch = ChannelAtPort(sel0, sel1, sel2);
            value = (value & ~3u) | (ch && ch->rxRate > 660000000u ? 2u : 0u);
        }
    }
    drpLog_.push_back({false, sel0, sel1, sel2, address, static_cast<uint16_t>(value), 0xFFFF, false, false,
                       false, mapped});
    return 0;
}

const SimXcvr::ChannelState* SimXcvr::ChannelAtPort(uint8_t sel0, uint8_t sel1, uint8_t sel2) const
{
    if (sel0 >= scenario_.units.size() || sel2 == 0)
        return nullptr;
    const auto& quads = scenario_.units[sel0].quads;
    // Turns the quadIndex into a position and the port into a lane: port 3 of the quad at position
    // 1 is channel code 6.
    for (std::size_t q = 0; q < quads.size() && q < 4; ++q)
        if (quads[q].quadIndex == sel1)
            return Channel(sel0, static_cast<uint8_t>(q * 4 + sel2 - 1));
    return nullptr;
}

uint16_t SimXcvr::DrpValue(uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address) const
{
    // A register that was not written reads 0, and looking it up does not create it.
    auto it = drp_.find(DrpKey{sel0, sel1, sel2, address});
    return it == drp_.end() ? 0 : it->second;
}

// --- clocks and cables -------------------------------------------------------

bool SimXcvr::UserClockKHz(uint8_t unit, uint8_t clock, uint32_t& kHz) const
{
    // The tens digit is the quad position; the units digit runs from 2 to 9 in transmit and
    // receive pairs per lane. Clock 17 is position 1, lane 2, receive, so channel code 6.
    const unsigned position = clock / 10;
    const unsigned r = clock % 10;
    if (r < 2 || position >= 4)
        return false;
    const uint8_t code = static_cast<uint8_t>(position * 4 + (r - 2) / 2);
    const ChannelState* ch = Channel(unit, code);
    if (!ch)
        return false;
    const bool tx = (r % 2) == 0;
    kHz = 0;
    if (tx ? TxInitialised(unit, code) : RxInitialised(unit, code)) {
        const uint32_t rate = tx ? ch->txRate : ch->rxRate;
        // The rate is in units of 10 bit/s, hence the 100: 1031250000 at 64 bits gives 161132 kHz.
        // An existing channel that is not initialised reports 0 kHz and still returns true.
        kHz = rate / UserWidth(rate) / 100;
    }
    return true;
}

void SimXcvr::SetCablePlugged(uint8_t unit, uint8_t code, bool plugged)
{
    ChannelState* ch = Channel(unit, code);
    if (!ch)
        return;
    // Only the loss of a cable resets the state. Plugging it back just sets the flag, and the
    // channel resumes at the next polls without a new start.
    if (ch->plugged && !plugged && ch->state != 0) {
        // The link drops: the channel starts over and waits for the cable.
        ch->state = 1;
        ch->raised = false;
        ch->reachedAligned = false;
        ch->stalledReads = 0;
    }
    ch->plugged = plugged;
}

// --- knobs -------------------------------------------------------------------

void SimXcvr::SetQpllLockPolls(uint8_t unit, uint8_t quad, uint8_t qpll, int polls)
{
    if (QuadState* q = Quad(unit, quad))
        q->qpll[qpll & 1].lockPolls = polls;
}

void SimXcvr::DropQpllLock(uint8_t unit, uint8_t quad, uint8_t qpll)
{
    if (QuadState* q = Quad(unit, quad)) {
        q->qpll[qpll & 1].locked = false;
        // Counting stops as well, so polling does not bring the lock back; that takes another
        // reset and release.
        q->qpll[qpll & 1].counting = false;
    }
}

void SimXcvr::SetSdmAck(uint8_t unit, uint8_t quad, bool ack)
{
    if (QuadState* q = Quad(unit, quad))
        q->sdmAck = ack;
}

void SimXcvr::SetLineRates(uint8_t unit, uint8_t code, uint32_t rxRate, uint32_t txRate)
{
    if (ChannelState* ch = Channel(unit, code)) {
        ch->rxRate = rxRate;
        ch->txRate = txRate;
    }
}

void SimXcvr::SetSequencerStatus(uint8_t unit, uint16_t bits)
{
    if (UnitState* u = UnitAt(unit))
        u->seqStatus = bits;
}

// --- inspection --------------------------------------------------------------

uint16_t SimXcvr::ChannelReg(uint8_t unit, uint8_t code, uint8_t reg) const
{
    // Returns the stored value with no side effects, unlike Read, which may step the channel.
    const ChannelState* ch = Channel(unit, code);
    return ch && reg < ch->regs.size() ? ch->regs[reg] : 0;
}

uint16_t SimXcvr::QuadReg(uint8_t unit, uint8_t quad, uint8_t reg) const
{
    const QuadState* q = Quad(unit, quad);
    if (!q)
        return 0;
    switch (reg) {
    case kQuadControl:
        return q->control;
    case kSdmLow:
        return q->sdmLow;
    case kSdmHigh:
        return q->sdmHigh;
    default:
        return 0;
    }
}

bool SimXcvr::QpllLocked(uint8_t unit, uint8_t quad, uint8_t qpll) const
{
    const QuadState* q = Quad(unit, quad);
    return q && q->qpll[qpll & 1].locked;
}

uint32_t SimXcvr::SdmData(uint8_t unit, uint8_t quad, uint8_t qpll) const
{
    const QuadState* q = Quad(unit, quad);
    return q ? q->qpll[qpll & 1].sdm : 0;
}

SimXcvr::Sequencer SimXcvr::GetSequencer(uint8_t unit, uint8_t index) const
{
    const UnitState* u = UnitAt(unit);
    // Returns a copy, with defaults for an unknown unit or an index above 15.
    return u && index < 16 ? u->sequencers[index] : Sequencer{};
}

uint8_t SimXcvr::SyncState(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    // Reports the state without advancing it.
    return ch ? ch->state : 0;
}

uint32_t SimXcvr::SyncStarts(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    return ch ? ch->syncStarts : 0;
}

bool SimXcvr::CablePlugged(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    return ch && ch->plugged;
}

uint32_t SimXcvr::InjectedErrors(uint8_t unit, uint8_t code) const
{
    const ChannelState* ch = Channel(unit, code);
    // Counts since construction; neither a counter reset nor a snapshot lowers it.
    return ch ? ch->injectedTotal : 0;
}
