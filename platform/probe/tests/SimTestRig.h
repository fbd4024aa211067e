#pragma once

#include "platform/probe/SimProbe.h"
#include "probesw/core/RegBlock.h"

#include <cstdint>
#include <vector>

// A simulated probe behind the probe software's register window, plus the
// command-interpreter protocol as the flash driver drives it (registers 0xD9
// to 0xDD of the platform area).
struct SimTestRig
{
    explicit SimTestRig(const SimScenario& scenario = SimScenario::Default()) : probe(scenario)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
    }

    // Sends one packet; returns the last 0xDB status read (0 when done never
    // rose within the polls).
    uint16_t SendPacket(const std::vector<uint32_t>& words, uint8_t interpreter = 0, int polls = 1000)
    {
        regs.SelectArea(RegBlock::kPlatformArea, 0);
        regs.Write(0xD9, static_cast<uint16_t>(((interpreter << 8) & 0xF00) | ((words.size() - 1) & 0xFF)),
                   0xFFF);
        std::vector<uint16_t> halves;
        for (uint32_t w : words) {
            halves.push_back(static_cast<uint16_t>(w & 0xFFFF));
            halves.push_back(static_cast<uint16_t>(w >> 16));
        }
        const std::vector<uint16_t> masks(halves.size(), 0xFFFF);
        const uint16_t count = static_cast<uint16_t>(halves.size());
        const uint8_t flag = 0;
        regs.WriteBlock(0xDA, halves.data(), masks.data(), &count, &flag);
        uint16_t status = 0;
        for (int i = 0; i < polls; ++i) {
            status = regs.Read(0xDB);
            if (status & 0x2)
                return status;
        }
        return status;
    }

    // Reads the reply packet; empty when none is ready within the polls.
    std::vector<uint32_t> WaitReply(int polls = 10)
    {
        regs.SelectArea(RegBlock::kPlatformArea, 0);
        for (int i = 0; i < polls; ++i) {
            const uint16_t status = regs.Read(0xDD);
            if (!(status & 0x100))
                continue;
            std::vector<uint32_t> words(status & 0xFF);
            for (auto& w : words) {
                const uint32_t low = regs.Read(0xDC);
                w = low | (uint32_t(regs.Read(0xDC)) << 16);
            }
            return words;
        }
        return {};
    }

    SimProbe probe;
    RegBlock regs;
};
