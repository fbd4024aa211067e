#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <deque>
#include <vector>

// The link-handler (channel sequencer) indices of one unit. Indices are taken
// from the front of the free list and given back to its end, so handed-out
// indices rotate.
class LinkHandlerPool
{
public:
    explicit LinkHandlerPool(uint8_t count) : count_(count) {}

    // Every index 0 to count - 1 free, in order.
    void Reset();
    // UnitNoLinkHandler (severity 4, no value) when no index is free.
    VelResVStd<uint8_t> Acquire();
    // An index that was not handed out changes nothing.
    void Release(uint8_t index);

    uint8_t Count() const { return count_; }

private:
    uint8_t count_;
    std::deque<uint8_t> free_;
    std::vector<uint8_t> used_;
};
