/*
 * Fills the ring at construction with EncoderDepth() buffers of a single kind, so all of them
 * share one row layout and capacity.
 */
#include "sdf/encoder/internal/SamplesBufferPool.h"

#include "sdf/encoder/EncoderDepth.h"

SamplesBufferPool::SamplesBufferPool(uint32_t rowWidth, uint32_t rowsPerBuffer, bool timestamped)
{
    setObjectName(Name());
    for (int i = 0; i < EncoderDepth(); ++i) {
        if (timestamped)
            AddObject(new SamplesWithTimestampBuffer(rowWidth, rowsPerBuffer));
        else
            AddObject(new SamplesBuffer(rowWidth, rowsPerBuffer));
    }
}
