/*
 * Models one memory controller per scenario unit, indexed by the unit's position. Writes are
 * stored and watched for a reset pulse, while a read of 0x84 works out the calibration bit from
 * the mode, the reads so far and that pulse.
 */
#include "platform/probe/SimDdr4.h"

SimDdr4::SimDdr4(const SimScenario& scenario)
{
    for (const auto& unit : scenario.units) {
        Controller c;
        c.mode = unit.ddr4;
        c.readsBeforeDone = unit.ddr4Reads;
        controllers_.push_back(c);
    }
}

void SimDdr4::Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t, uint16_t)
{
    // Compares with the old content, so this must come before the store below.
    if (reg == 0x85 && area.unit < controllers_.size() && (area.regs[0x85] & 1) && !(next & 1))
        controllers_[area.unit].resetPulsed = true;
    area.regs[reg] = next;
}

uint16_t SimDdr4::Read(SimArea& area, uint8_t reg)
{
    if (reg == 0x85 || area.unit >= controllers_.size())
        return area.regs[reg];
    Controller& c = controllers_[area.unit];
    bool calibrated = false;
    switch (c.mode) {
    case SimDdr4Mode::kAtFirstLook:
        calibrated = true;
        break;
    case SimDdr4Mode::kAfterReads:
        // Tested before the read is counted: with readsBeforeDone at 2, the third read is the
        // first to show calibration.
        calibrated = c.reads >= c.readsBeforeDone;
        break;
    case SimDdr4Mode::kAfterReset:
        calibrated = c.resetPulsed;
        break;
    case SimDdr4Mode::kNever:
        break;
    }
    ++c.reads;
    return static_cast<uint16_t>((area.regs[0x84] & ~1u) | (calibrated ? 1 : 0));
}

void SimDdr4::SetMode(uint8_t unit, SimDdr4Mode mode, uint32_t reads)
{
    if (unit >= controllers_.size())
        return;
    controllers_[unit].mode = mode;
    controllers_[unit].readsBeforeDone = reads;
    // Earlier reads and resets do not count towards the new mode.
    controllers_[unit].reads = 0;
    controllers_[unit].resetPulsed = false;
}
