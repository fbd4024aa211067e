#pragma once

#include "sdf/encoder/internal/ObjectPool.h"
#include "sdf/encoder/internal/SamplesBuffer.h"

// Encoder-depth sample buffers from the front to the split stage.
class SamplesBufferPool : public ObjectPool
{
    Q_OBJECT
public:
    SamplesBufferPool(uint32_t rowWidth, uint32_t rowsPerBuffer, bool timestamped);
    int Kind() const override { return 1; }
    QString Name() const override { return QStringLiteral("SamplesBufferPool"); }
    SamplesBuffer* Buffer(int id) const { return static_cast<SamplesBuffer*>(At(id)); }
};
