#pragma once

#include <cstdint>

class SampleSignal;

// One encoded data block on its way to SdfWriter::AppendBlock.
struct SdfBlockRecord
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const SampleSignal* signal = nullptr;
    uint64_t firstSample = 0; // 56 bits used
    uint32_t count = 0;       // value records in the block
    uint8_t level = 0;        // 0 raw, 1..16 folded
    uint64_t fileOffset = 0;  // set by AppendBlock
};
