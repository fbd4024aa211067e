#pragma once

#include "platform/probe/SimCaptureVectors.h"
#include "platform/probe/SimPattern.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What a simulated probe is: the contents of its identification ROM plus the
// few facts the ROM does not carry (FPGA build and revision, cable presence,
// the flash's feature page). Frequencies are in 0.1 Hz, as in the ROM.
struct SimRefClk
{
    uint8_t selector = 0;
    uint32_t frequency = 0;
    uint8_t flag = 0;
};

struct SimQuad
{
    uint8_t quadIndex = 0;
    uint8_t channelCount = 4;
    uint8_t transceiverType = 1;
    std::vector<SimRefClk> refClks;
};

struct SimCageChannel
{
    uint8_t lane = 0;
    uint8_t channelCode = 0;
};

struct SimCage
{
    uint8_t type = 3; // 0 none, 1 SFP, 2 SFP-DD, 3 QSFP
    uint8_t number = 0;
    std::vector<SimCageChannel> channels;
    bool plugged = true;
};

struct SimGroup
{
    std::string name; // at most 32 characters in the ROM
    uint8_t flag = 0;
    std::vector<uint8_t> channelCodes;
};

// When a unit's DDR4 controller reports calibration done (memory-area 0x84
// bit 0): at the first look, after some reads of 0x84, after a reset pulse on
// 0x85, or never.
enum class SimDdr4Mode : uint8_t
{
    kAtFirstLook,
    kAfterReads,
    kAfterReset,
    kNever,
};

struct SimUnit
{
    uint8_t memorySize = 4; // GiB
    uint16_t fifoCtlParam = 0;
    uint32_t memoryBase = 0;
    uint32_t maxLineRate = 1637500000; // 10 b/s
    uint8_t linkHandlers = 4;
    std::vector<SimQuad> quads;
    std::vector<SimCage> cages;
    std::vector<SimGroup> groups;
    SimDdr4Mode ddr4 = SimDdr4Mode::kAtFirstLook;
    uint32_t ddr4Reads = 0; // kAfterReads: reads of 0x84 that still show it not done
};

struct SimFlashRecord
{
    uint8_t manufacturer = 0x20;
    uint8_t memoryType = 0xBA;
    uint8_t density = 0x39; // 0x39: 256 Mbit, 0x3A: 512 Mbit
};

// The capture IP of the target design, the same behind every link-access
// lane. Its identification ROM (256 bytes, little-endian) holds romWord in
// bytes 0-1, the uuid in bytes 2-17, ecoSupport in byte 18, the number of
// romEntries in bits 0-3 of byte 47 and the entries from byte 48, 8 bytes
// each; everything else is 0. The uuid is also what the channels send on
// their UUID port.
struct SimTarget
{
    std::array<uint8_t, 16> uuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    uint16_t romWord = 0x0001;
    uint8_t ecoSupport = 1;
    uint16_t ecoId = 0x0102; // IP registers 0x3D (low) and 0x3E (high)
    uint8_t captureUnits = 2;
    std::vector<std::array<uint8_t, 8>> romEntries; // at most 15
    // What every capture unit of the IP is built with.
    SimCaptureParams capture;
    // What the probed signals carry; empty: SimPattern::DefaultSignals with
    // patternSeed.
    std::vector<SimSignal> probeSignals;
    uint64_t patternSeed = 0x5EED;
};

struct SimScenario
{
    uint8_t format = 0;
    uint8_t variant = 1;
    std::vector<std::array<uint8_t, 2>> interpreters{{0, 0}};
    std::array<uint32_t, 3> sysClk{1000000000u, 1250000000u, 1000000000u};
    std::vector<SimFlashRecord> flash{SimFlashRecord{}};
    std::vector<SimUnit> units;

    uint16_t fpgaBuild = 0x8001;    // platform register 0xFC; bit 15 allows a probe without units
    uint16_t fpgaRevision = 0x0102; // platform register 0xFF
    // Content of the flash's parameter page (the start of section 3).
    std::vector<uint8_t> featurePage;
    SimTarget target;

    // One unit, one quad of four lanes at 156.25 MHz, one QSFP cage, one group.
    static SimScenario Default();
    // Two units with two quads each, SFP and SFP-DD cages and two groups each.
    static SimScenario TwoUnits();
    // A parameter page of encoding version 1 with the given 16-character serial.
    static std::vector<uint8_t> FeaturePage(const std::string& serial);
};
