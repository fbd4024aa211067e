#pragma once

#include "platform/probe/SimProbe.h"
#include "probesw/core/IdRomRecords.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/VelResStd.h"
#include "probesw/links/LinkConfig.h"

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

// The ROM records of a scenario's quad and unit, as the platform parses them.
inline QuadCfg QuadCfgOf(const SimQuad& q)
{
    QuadCfg cfg;
    cfg.quadIndex = q.quadIndex;
    cfg.channelCount = q.channelCount;
    cfg.transceiverType = q.transceiverType;
    for (const SimRefClk& clk : q.refClks)
        cfg.refClks.push_back(RefClkCfg{clk.selector, clk.frequency, clk.flag});
    return cfg;
}

inline UnitCfg UnitCfgOf(const SimScenario& scenario, uint8_t unit)
{
    const SimUnit& u = scenario.units[unit];
    UnitCfg cfg;
    cfg.unitIndex = unit;
    cfg.linkHandlers = u.linkHandlers;
    for (const SimQuad& q : u.quads)
        cfg.quads.push_back(QuadCfgOf(q));
    return cfg;
}

inline LinkConfig LinkRates(uint32_t rxRate, uint32_t txRate)
{
    LinkConfig cfg;
    cfg.rxRate = rxRate;
    cfg.txRate = txRate;
    return cfg;
}

inline std::vector<uint32_t> MsgCodes(const VelResStd& result)
{
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < result.MsgCount(); ++i)
        codes.push_back(result.Msg(i).code);
    return codes;
}
