/*
 * Sizes the buffer and its growth step for 1024 values, counting a zero width as one byte, and
 * resets the value count together with the cursor.
 */
#include "sdf/format/internal/EncodedSignalBuffer.h"

#include "sdf/format/SampleSignal.h"

namespace {
size_t WidthBytes(const SampleSignal& signal)
{
    return signal.WidthInBytes() ? signal.WidthInBytes() : 1;
}
} // namespace

EncodedSignalBuffer::EncodedSignalBuffer(const SampleSignal& signal)
    : EncodedSignalMemory(1024 * WidthBytes(signal), 1024 * WidthBytes(signal), WidthBytes(signal) + 8)
{
}

void EncodedSignalBuffer::Rewind()
{
    EncodedSignalMemory::Rewind();
    m_valueCount = 0;
}
