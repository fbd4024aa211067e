#pragma once

#include "platform/probe/SimPattern.h"
#include "probesw/links/tests/CaptureConfigs.h"
#include "probesw/links/tests/LinkBench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The capture side against the simulated probe: one link enabled through
// the server's commands, capture commands on it, and the simulated target
// IP's view of what the probe software did.
struct CaptureBench
{
    static constexpr int32_t kLinkId = 5;
    // The link's FIFO configurations are 1 and 2 (LinkBench::Create); a
    // capture's uuid names its configuration.
    static constexpr int32_t kCapture = 1;

    CaptureBench() { enabled = links.Enable(kLinkId); }
    // The link on unit 0 of another probe, with that many lanes; the target's register
    // accesses go over the lane of channel accessCode.
    CaptureBench(const SimScenario& scenario, int channels, uint8_t accessCode) : links(scenario)
    {
        links.Knob([&](SimXcvr& x) { x.SetFullDuplex(0, accessCode, true); });
        enabled = links.Enable(kLinkId, false, channels);
    }

    EmbSwBench& Bench() { return links.bench; }
    SimProbe& Probe() { return links.bench.Probe(); }

    uint32_t Configure(const CaptureUnitConfig& config)
    {
        return Bench().Send<KComCmd_CaptureConfig>([&](CaptureUnitConfig& p) { p = config; });
    }
    uint32_t Run(int32_t action, const std::vector<int32_t>& uuids, bool sync = false)
    {
        return Bench().Send<KComCmd_CaptureRun>([&](CaptureUnitRun& p) {
            p.setAction(action);
            p.setSync(sync);
            for (int32_t uuid : uuids)
                p.AddUuid(uuid);
        });
    }
    uint32_t StateReq(int32_t uuid)
    {
        return Bench().Send<KComCmd_CaptureStateReq>([&](::CaptureStateReq& p) { p.setUuid(uuid); });
    }
    uint32_t Delete(int32_t uuid)
    {
        return Bench().Send<KComCmd_DeleteCapture>([&](::DeleteCapture& p) { p.setUuid(uuid); });
    }
    // The state the probe software answers for the capture (nullopt: none).
    std::optional<CaptureState> State(int32_t uuid)
    {
        for (const ProbeMsg& m : Bench().Answer(StateReq(uuid)))
            if (m.kind == "CaptureState")
                return m.captureState;
        return std::nullopt;
    }
    // Main-loop round trips until cond holds, for at most the budget (the
    // capture unit's own time-outs run on the computer's clock).
    bool Until(const std::function<bool()>& cond, std::chrono::milliseconds budget = EmbSwBench::kWait)
    {
        const auto end = std::chrono::steady_clock::now() + budget;
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            Bench().Settle();
        }
        return cond();
    }
    bool UntilState(int32_t uuid, KComCaptureState state)
    {
        return Until([&] {
            const auto s = State(uuid);
            return s && s->getState() == state;
        });
    }
    // The lane that carries the link's IP accesses: the one whose IP has
    // been asked something.
    uint8_t Lane()
    {
        uint8_t lane = 0xFF;
        Probe().WithTargetIp([&](SimTargetIp& ip) {
            for (uint8_t l = 0; l < 16 && lane == 0xFF; ++l)
                if (ip.Find(0, l))
                    lane = l;
        });
        return lane;
    }
    SimTargetIp::Ip Ip()
    {
        SimTargetIp::Ip copy;
        const uint8_t lane = Lane();
        Probe().WithTargetIp([&](SimTargetIp& ip) {
            if (const SimTargetIp::Ip* found = ip.Find(0, lane))
                copy = *found;
        });
        return copy;
    }
    void CaptureFaults(const SimCaptureFaults& faults)
    {
        Probe().WithTargetIp([&](SimTargetIp& ip) { ip.SetCaptureFaults(faults); });
    }
    SimPattern Pattern()
    {
        SimPattern pattern;
        Probe().WithTargetIp([&](SimTargetIp& ip) { pattern = ip.Pattern(); });
        return pattern;
    }
    // Unasked capture states of a capture, in arrival order.
    std::vector<KComCaptureState> Reported(int32_t uuid)
    {
        std::vector<KComCaptureState> states;
        for (const ProbeMsg& m : Bench().Msgs().All())
            if (m.kind == "CaptureState" && m.seqNr == 0 && m.uuid == uuid)
                states.push_back(m.captureState.getState());
        return states;
    }
    bool WaitReported(int32_t uuid, KComCaptureState state)
    {
        return Bench().Msgs().WaitUntil([&](const std::vector<ProbeMsg>& msgs) {
            return std::any_of(msgs.begin(), msgs.end(), [&](const ProbeMsg& m) {
                return m.kind == "CaptureState" && m.seqNr == 0 && m.uuid == uuid &&
                       m.captureState.getState() == state;
            });
        });
    }
    static std::vector<uint32_t> Codes(const std::vector<ProbeMsg>& msgs) { return ProbeMsgLog::Codes(msgs); }
    static bool Has(const std::vector<uint32_t>& codes, uint32_t code)
    {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    LinkBench links;
    bool enabled = false;
};
