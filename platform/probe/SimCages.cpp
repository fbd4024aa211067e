/*
 * Simulates the cage registers with per-unit state kept beside the register area: the selector in
 * register 0x10 picks the control and status entry that 0x12 works on. SetPlugged collects event
 * bits until a read of 0x11 takes them. Units outside the scenario ignore writes and read as 0.
 */
#include "platform/probe/SimCages.h"

SimCages::SimCages(const SimScenario& scenario)
{
    for (const auto& unit : scenario.units) {
        UnitCages u;
        u.cages = unit.cages;
        for (const auto& cage : unit.cages)
            u.plugged.push_back(cage.plugged);
        units_.push_back(u);
    }
}

void SimCages::Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t, uint16_t)
{
    if (reg == 0x11 || area.unit >= units_.size())
        return; // the event register is read-only
    const uint8_t selector = area.regs[0x10] & 0xF;
    // Only the four control bits are kept per selector; the other bits of 0x12 are shared by all
    // selectors through regs.
    units_[area.unit].control[selector] = next & 0xF;
    area.regs[reg] = next;
}

uint16_t SimCages::Read(SimArea& area, uint8_t reg)
{
    if (area.unit >= units_.size())
        return 0;
    UnitCages& u = units_[area.unit];
    if (reg == 0x11) {
        const uint16_t events = u.events;
        u.events = 0;
        return events;
    }
    const uint8_t selector = area.regs[0x10] & 0xF;
    // The mask drops stored bits 0-3 and 8-10, which are rebuilt here: control 3, a fault and a
    // plugged cage give 0x303.
    uint16_t v =
        static_cast<uint16_t>((area.regs[0x12] & ~0x070Fu) | u.control[selector] | u.status[selector]);
    for (std::size_t i = 0; i < u.cages.size(); ++i)
        if ((u.cages[i].number & 0xF) == selector && u.plugged[i])
            v |= 0x0100;
    return v;
}

bool SimCages::SetPlugged(uint8_t unit, uint8_t cageNumber, bool plugged)
{
    if (unit >= units_.size())
        return false;
    UnitCages& u = units_[unit];
    bool changed = false;
    for (std::size_t i = 0; i < u.cages.size(); ++i) {
        if (u.cages[i].number != cageNumber || u.plugged[i] == plugged)
            continue;
        u.plugged[i] = plugged;
        // Unplugging raises the event too, and numbers wrap at 16: cage 18 sets bit 2.
        u.events |= static_cast<uint16_t>(1u << (cageNumber & 0xF));
        changed = true;
    }
    return changed;
}

void SimCages::SetStatus(uint8_t unit, uint8_t selector, bool fault, bool rxLos)
{
    if (unit < units_.size())
        units_[unit].status[selector & 0xF] =
            static_cast<uint16_t>((fault ? 0x200 : 0) | (rxLos ? 0x400 : 0));
}
