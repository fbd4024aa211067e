#pragma once

#include <cstdint>
#include <vector>

class DrpConfig;
class IpRegBlock;

struct DrpWrite
{
    uint16_t address;
    uint16_t value;
    uint16_t mask;
};

// Sends the writes through the DRP port as one batch: the first write is
// marked first and the last marked last (one write is both), which lets the
// link gather them into one transfer. Returns 0, or -1 when a write failed.
int WriteDrpBatch(IpRegBlock& drp, const std::vector<DrpWrite>& writes);

// The complete (address, value, mask) entries of a register list; a count
// beyond the words held is cut to the whole entries present.
std::vector<DrpWrite> DrpWritesOf(const DrpConfig& config);
