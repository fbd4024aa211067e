#pragma once

#include <cstdint>

// The three numbers of a sample-data file's info section.
struct SdfInfoRecord
{
    uint64_t rowCount = 0;
    uint64_t captureCount = 0;
    uint64_t triggerPosition = 0;
};
