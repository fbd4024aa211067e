#pragma once

#include "SentMessages.h"
#include "platform/probe/SimProbe.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The probe software's side of one simulated probe: its register window and
// DRP port on the model, and its status-message sender, bound before anything
// of the probe software is built.
struct ProbeRig
{
    explicit ProbeRig(const SimScenario& scenario = SimScenario::Default()) : probe(scenario)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
    }

    // The Generic messages sent since the last call.
    std::vector<Seen> Sent() { return Drain(scope.queue); }

    static std::size_t Count(const std::vector<Seen>& seen, uint32_t code)
    {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.code == code; }));
    }
    static std::vector<uint32_t> Codes(const std::vector<Seen>& seen)
    {
        std::vector<uint32_t> codes;
        for (const Seen& s : seen)
            codes.push_back(s.code);
        return codes;
    }

    SenderScope scope;
    SimProbe probe;
    RegBlock regs;
    IpRegBlock drp;
};
