#pragma once

#include "sdf/format/internal/EncodedSignalMemory.h"

#include <cstdint>

class SampleSignal;
struct SdfBlockRecord;

// The block list of one signal at one level, kept as ready-encoded VarInts so
// that closing a file writes it without encoding it again.
class SignalIndices : public EncodedSignalMemory
{
public:
    SignalIndices(const SampleSignal& signal, uint8_t level);

    void Advance(size_t n) override;
    void Rewind() override;

    // Appends the block's offset, size, first sample and count; false (and
    // nothing appended) when the offset or first sample exceed the VarInt range.
    bool AddEntry(const SdfBlockRecord& block);

    // Signal id, level and VarInt number, encoded; len receives its length.
    const uint8_t* Header(int* len);
    const uint8_t* Body(size_t* size) const;

    uint32_t SignalId() const { return m_signalId; }
    uint8_t Level() const { return m_level; }
    uint64_t VarIntCount() const { return m_varIntCount; }

private:
    void AddVarInt(uint64_t value, int width);

    uint32_t m_signalId;
    uint8_t m_level;
    uint64_t m_varIntCount = 0;
    // Id (up to 5 bytes), level (2) and VarInt number (8).
    uint8_t m_header[16] = {};
};
