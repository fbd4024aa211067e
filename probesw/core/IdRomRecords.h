#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The records the identification ROM describes a probe with (IdRom parses
// them). Frequencies are in 0.1 Hz, line rates in 10 b/s units. Lists keep
// ROM order.

// Only the number of these records is used: record i is command interpreter i.
using InterpreterCfg = std::array<uint8_t, 2>;

// A flash device's identity as the ROM expects it.
struct IdRomEntry
{
    uint8_t manufacturerId = 0;
    uint8_t memoryType = 0;
    uint8_t density = 0;
};

struct RefClkCfg
{
    uint8_t selector = 0;
    uint32_t frequency = 0;
    uint8_t flag = 0;
};

struct QuadCfg
{
    uint8_t quadIndex = 0; // the quad's channels have codes quadIndex * 4 + lane
    uint8_t channelCount = 0;
    uint8_t transceiverType = 0;
    std::vector<RefClkCfg> refClks;
};

struct CageChannelCfg
{
    uint8_t lane = 255; // position within the cage
    uint8_t channelCode = 255;
};

struct CageCfg
{
    uint8_t type = 255; // 0 no cage, 1 SFP, 2 SFP-DD, 3 QSFP
    uint8_t number = 0;
    std::vector<CageChannelCfg> channels;
};

struct GroupCfg
{
    std::string name; // at most 32 characters
    std::vector<uint8_t> channelCodes;
    uint8_t flag = 0;  // kept with the group, not interpreted
    uint8_t flag2 = 0; // not set by the ROM
};

struct UnitCfg
{
    uint8_t memorySize = 0; // GiB
    uint16_t fifoCtlParam = 0;
    uint32_t memoryBase = 0; // bytes
    uint32_t maxLineRate = 0;
    uint8_t unitIndex = 0; // position among the accepted units
    uint8_t linkHandlers = 0;
    std::vector<QuadCfg> quads;
    std::vector<CageCfg> cages;
    std::vector<GroupCfg> groups;
};
