#pragma once

#include <cstdint>

// One capture-FIFO slot: a region of probe memory, in 4 KiB pages, that one
// capture is stored into and uploaded from.
struct CaptureFifo
{
    uint32_t last = 0; // inclusive
    uint32_t first = 0;
    uint32_t slot = 0; // index in its table, 0..15
    uint8_t used = 0;
};
