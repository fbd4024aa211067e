#pragma once

#include "kcom/DrpConfig.h"
#include "probesw/core/tests/support/EmbSwBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The probe software running against the simulated probe, driven with the
// server's link commands. Default line rate 10.3125 Gb/s on the four lanes
// of unit 0's one group.
struct LinkBench
{
    static constexpr int64_t kRate = 10312500000; // b/s

    explicit LinkBench(const SimScenario& scenario = SimScenario::Default()) : bench(scenario)
    {
        EXPECT_TRUE(bench.Start());
        bench.Settle();
        bench.Msgs().Clear();
    }

    // The unit's memory: a segment of 256 MiB per link id.
    uint32_t AllocateUnit(const std::vector<int32_t>& linkIds, int32_t unit = 0)
    {
        return bench.Send<KComCmd_MemoryAllocation>([&](MemoryAllocation& p) {
            p.setType(0);
            p.setUnitIndex(unit);
            for (int32_t id : linkIds)
                p.AddMemorySegment(MemorySegment(256, id));
        });
    }

    uint32_t Create(int32_t linkId, bool drpLists = false, int channels = 4, int32_t unit = 0,
                    int64_t rate = kRate)
    {
        return bench.Send<KComCmd_CreateLink>([&](CreateLink& p) {
            p.setUuid(linkId);
            p.setTxRate(rate);
            p.setRxRate(rate);
            p.setUnit(unit);
            std::vector<int32_t> codes;
            for (int c = 0; c < channels; ++c)
                codes.push_back(c);
            p.SetChannels(codes);
            p.SetMemorySegments({MemorySegment(64, 1), MemorySegment(64, 2)});
            if (drpLists) {
                DrpConfig qpll;
                qpll.setCount(6); // words, as a list read from a DRP file counts them
                qpll.setWords({0x0014, 0x0040, 0x00FF, 0x0018, 0x0800, 0x0F80});
                p.SetQpllDrpConfig(qpll);
                DrpConfig channel;
                channel.setCount(6);
                channel.setWords({0x0063, 0x0001, 0x0007, 0x0110, 0x00A5, 0x00FF});
                p.setChannelDrpConfig(channel);
            }
        });
    }

    uint32_t Diagnostic(int32_t linkId, int32_t mode)
    {
        return bench.Send<KComCmd_DiagnosticMode>([&](DiagnosticMode& p) {
            p.setUuid(linkId);
            p.SetMode(mode);
        });
    }

    uint32_t Delete(int32_t linkId)
    {
        return bench.Send<KComCmd_DeleteLink>([&](DeleteLink& p) { p.setUuid(linkId); });
    }

    // Memory allocated, link created and switched to normal operation; true
    // once the link reports itself enabled.
    bool Enable(int32_t linkId, bool drpLists = false, int channels = 4)
    {
        bench.Answer(AllocateUnit({linkId}));
        const auto created = bench.Answer(Create(linkId, drpLists, channels));
        EXPECT_TRUE(Acked(created)) << Texts(created);
        bench.Answer(Diagnostic(linkId, 0));
        return WaitCode(0xF0010010, linkId, 1);
    }

    // Waits until n Generic messages with that code (and uuid) arrived.
    bool WaitCode(uint32_t code, int32_t uuid, std::size_t n = 1,
                  std::chrono::milliseconds timeout = EmbSwBench::kWait)
    {
        return bench.Msgs().WaitUntil(
            [&](const std::vector<ProbeMsg>& msgs) { return Count(msgs, code, uuid) >= n; }, timeout);
    }
    bool WaitText(const std::string& part, std::chrono::milliseconds timeout = EmbSwBench::kWait)
    {
        return bench.Msgs().WaitUntil([&](const std::vector<ProbeMsg>& msgs) { return HasText(msgs, part); },
                                      timeout);
    }

    static std::size_t Count(const std::vector<ProbeMsg>& msgs, uint32_t code, int32_t uuid)
    {
        return static_cast<std::size_t>(std::count_if(msgs.begin(), msgs.end(), [&](const ProbeMsg& m) {
            return m.kind == "Generic" && m.code == code && m.uuid == uuid;
        }));
    }
    static bool HasText(const std::vector<ProbeMsg>& msgs, const std::string& part)
    {
        return std::any_of(msgs.begin(), msgs.end(), [&](const ProbeMsg& m) {
            return m.kind == "Generic" && m.text.find(part) != std::string::npos;
        });
    }
    // The acknowledgement's success; false without one.
    static bool Acked(const std::vector<ProbeMsg>& msgs)
    {
        for (const ProbeMsg& m : msgs)
            if (m.kind == "CmdAck")
                return m.success;
        return false;
    }
    static std::string Texts(const std::vector<ProbeMsg>& msgs)
    {
        std::string all;
        for (const ProbeMsg& m : msgs)
            all += m.kind + " " + std::to_string(m.code) + " " + m.text + "\n";
        return all;
    }
    // Codes of the Generic messages of the link (uuid), in arrival order.
    std::vector<uint32_t> LinkCodes(int32_t uuid)
    {
        std::vector<uint32_t> codes;
        for (const ProbeMsg& m : bench.Msgs().All())
            if (m.kind == "Generic" && m.uuid == uuid && m.seqNr == 0)
                codes.push_back(m.code);
        return codes;
    }
    // Main-loop cycles so far: the event poll reads platform register 0xF0
    // once per cycle.
    std::size_t Cycles() { return bench.Probe().CountAccesses(0xF0, false); }
    // Main-loop cycles in the access log from the first access matching
    // `from` to the last one matching `to`.
    std::size_t CyclesBetween(const std::function<bool(const SimProbe::Access&)>& from,
                              const std::function<bool(const SimProbe::Access&)>& to)
    {
        const auto log = bench.Probe().Log();
        std::size_t first = log.size();
        std::size_t last = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (first == log.size() && from(log[i]))
                first = i;
            if (to(log[i]))
                last = i;
        }
        std::size_t cycles = 0;
        for (std::size_t i = first; i < last; ++i)
            cycles += !log[i].write && log[i].address == 0xF0;
        return cycles;
    }
    void Knob(const std::function<void(SimXcvr&)>& f) { bench.Probe().WithXcvr(f); }

    EmbSwBench bench;
};
