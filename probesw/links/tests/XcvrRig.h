#pragma once

#include "platform/probe/SimProbe.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"

#include <cstdint>
#include <vector>

// A simulated probe behind the probe software's register window and DRP
// port, with the window on unit 0's area.
struct XcvrRig
{
    explicit XcvrRig(const SimScenario& scenario = SimScenario::Default()) : probe(scenario)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
        drp.SetWriteCallback(&SimProbe::DrpWrite, &probe);
        drp.SetReadCallback(&SimProbe::DrpRead, &probe);
        regs.SelectArea(RegBlock::kUnitArea, 0);
    }

    // Selects a channel the way the channel does it (group position 15).
    void SelectChannel(uint8_t code) { regs.Write(0x1D, static_cast<uint16_t>(0xF0 | (code & 0xF)), 0x00FF); }

    std::vector<SimXcvr::DrpAccess> DrpLog()
    {
        std::vector<SimXcvr::DrpAccess> log;
        probe.WithXcvr([&](SimXcvr& x) { log = x.DrpLog(); });
        return log;
    }
    void ClearDrpLog()
    {
        probe.WithXcvr([](SimXcvr& x) { x.ClearDrpLog(); });
    }
    // Writes of the probe-unit register reg of unit 0 since the log was cleared.
    std::vector<SimProbe::Access> UnitWrites(uint8_t reg, uint8_t unit = 0)
    {
        return probe.WritesTo(static_cast<uint16_t>((unit << 10) | 0x100 | reg));
    }
    std::size_t UnitReads(uint8_t reg, uint8_t unit = 0)
    {
        return probe.CountAccesses(static_cast<uint16_t>((unit << 10) | 0x100 | reg), false);
    }

    SimProbe probe;
    RegBlock regs;
    IpRegBlock drp;
};
