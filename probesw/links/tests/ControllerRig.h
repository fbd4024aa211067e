/*
 * Wires a register window to a simulated probe, so that code using the window reads and writes the
 * simulation, and lets a test fetch the logged writes of one area in comparable, printable form.
 * The callbacks keep a pointer to the probe member, so a copied rig would still talk to the
 * original's probe.
 */
#pragma once

#include "platform/probe/SimProbe.h"
#include "probesw/core/RegBlock.h"

#include <ostream>
#include <utility>
#include <vector>

// A simulated probe behind the probe software's register window.
struct ControllerRig
{
    explicit ControllerRig(const SimScenario& scenario = SimScenario::TwoUnits()) : probe(scenario)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
    }

    // Register, value and mask of every write into one area's registers first..last.
    struct Write
    {
        uint8_t reg;
        uint16_t value;
        uint16_t mask;
        bool operator==(const Write& o) const { return reg == o.reg && value == o.value && mask == o.mask; }
    };
    std::vector<Write> Writes(uint8_t kind, uint8_t unit, uint8_t first, uint8_t last) const
    {
        std::vector<Write> out;
        for (const auto& a : probe.WritesIn(kind, unit, first, last))
            out.push_back({static_cast<uint8_t>(a.address & 0xFF), a.value, a.mask});
        return out;
    }

    SimProbe probe;
    RegBlock regs;
};

inline std::ostream& operator<<(std::ostream& os, const ControllerRig::Write& w)
{
    // The cast makes the 8-bit register print as a number instead of a character.
    return os << "{0x" << std::hex << int(w.reg) << ", 0x" << w.value << ", 0x" << w.mask << std::dec << "}";
}
