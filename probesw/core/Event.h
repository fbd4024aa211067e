#pragma once

#include <cstdint>

// A hardware event, read by the links and capture queues within one cycle of
// the main loop. Kinds: 1 cable change, 2 and 3 RX decoder events, 4 capture
// FIFO errors, 5 IP event, 6 link alignment time-out, 7 memory write buffer,
// 8 MEM2DMA, 9 capture FIFO read controller.
struct Event
{
    uint8_t kind = 0;
    uint8_t index = 0;
    uint8_t unit = 0;
    uint8_t extra = 0;
};
