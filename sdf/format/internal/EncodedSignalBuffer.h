#pragma once

#include "sdf/format/internal/EncodedSignalMemory.h"

#include <cstdint>

class SampleSignal;

// The encoded value records of one data block, sized for the signal's width.
class EncodedSignalBuffer : public EncodedSignalMemory
{
public:
    explicit EncodedSignalBuffer(const SampleSignal& signal);

    void Rewind() override;

    void CountValue() { ++m_valueCount; }
    uint32_t ValueCount() const { return m_valueCount; }

private:
    uint32_t m_valueCount = 0;
};
