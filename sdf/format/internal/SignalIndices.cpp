/*
 * Encodes the block list of a signal as it grows, so that closing only has to put a small header
 * before bytes that are already complete. AddEntry appends through AddVarInt, whose Advance also
 * keeps the count of numbers that Header writes.
 */
#include "sdf/format/internal/SignalIndices.h"

#include "sdf/format/SampleSignal.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/VarInt.h"

namespace {
size_t WidthBytes(const SampleSignal& signal)
{
    return signal.WidthInBytes() ? signal.WidthInBytes() : 1;
}
} // namespace

SignalIndices::SignalIndices(const SampleSignal& signal, uint8_t level)
    : EncodedSignalMemory(1024 * WidthBytes(signal), 1024 * WidthBytes(signal), WidthBytes(signal) + 8),
      m_signalId(signal.getId()), m_level(level)
{
}

void SignalIndices::Advance(size_t n)
{
    EncodedSignalMemory::Advance(n);
    // One call stands for one VarInt whatever its length n, so an entry of four numbers raises the
    // count by 4.
    ++m_varIntCount;
}

void SignalIndices::Rewind()
{
    EncodedSignalMemory::Rewind();
    m_varIntCount = 0;
}

void SignalIndices::AddVarInt(uint64_t value, int width)
{
    Reserve(size_t(width) + 1);
    Advance(size_t(VarInt::Encode(value, width, Cursor())));
}

bool SignalIndices::AddEntry(const SdfBlockRecord& block)
{
    // Checked before anything is appended, since a failure halfway would leave a partial entry in
    // the list.
    if (block.fileOffset > VarInt::MaxValue || block.firstSample > VarInt::MaxValue)
        return false;
    AddVarInt(block.fileOffset, 8);
    AddVarInt(block.size, 4);
    AddVarInt(block.firstSample, 8);
    AddVarInt(block.count, 4);
    return true;
}

const uint8_t* SignalIndices::Header(int* len)
{
    int n = VarInt::Encode(m_signalId, 4, m_header);
    n += VarInt::Encode(m_level, 1, m_header + n);
    n += VarInt::Encode(m_varIntCount, 8, m_header + n);
    *len = n;
    return m_header;
}

const uint8_t* SignalIndices::Body(size_t* size) const
{
    *size = Size();
    return Data();
}
