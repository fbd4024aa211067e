#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <vector>

// The link-handler (channel sequencer) indices of one unit. Released indices
// go to the back of the free list, so handed-out indices rotate.
class LinkHandlerPool
{
public:
    explicit LinkHandlerPool(uint8_t count) : count_(count) {}

    void Reset();
    // The first free index; 0xF0140001 (value 255) when none is free.
    VelResVStd<unsigned char> Acquire();
    // An index that was not handed out is ignored.
    void Release(uint8_t index);

    uint8_t Count() const { return count_; }
    const std::vector<uint8_t>& Free() const { return free_; }
    const std::vector<uint8_t>& Used() const { return used_; }

private:
    uint8_t count_;
    std::vector<uint8_t> free_;
    std::vector<uint8_t> used_;
};
