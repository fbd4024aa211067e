#pragma once

#include <cstdint>

// One encoded data block on its way to the file.
struct EncBlock
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t signalId = 0;
    uint64_t firstSample = 0; // 56 bits used
    uint32_t count = 0;
    uint8_t level = 0;
};

// Where the store-and-fold stage and the fold chains put their blocks. Called
// from several item threads at once; implementations serialise as needed.
class EncBlockSink
{
public:
    virtual ~EncBlockSink() = default;
    // 0 when the block is in the file, -1 when it could not be written.
    virtual int AppendBlock(const EncBlock& block) = 0;
};
