/*
 * Allocates and frees a buffer's two zero-filled blocks, the rows and the copy of the preceding
 * row, each padded for whole-word loads.
 */
#include "sdf/encoder/internal/SamplesBuffer.h"

#include <cstdlib>
#include <new>

SamplesBuffer::SamplesBuffer(uint32_t rowSize_, uint32_t rows) : rowSize(rowSize_)
{
    const size_t bytes = size_t(rowSize_) * rows;
    dataStart = static_cast<uint8_t*>(std::calloc(1, bytes + kTailPad));
    if (!dataStart)
        throw std::bad_alloc();
    dataEnd = dataStart + bytes;
    previousRow = static_cast<uint8_t*>(std::calloc(1, size_t(rowSize_) + kTailPad));
    if (!previousRow) {
        // The destructor does not run when the constructor throws.
        std::free(dataStart);
        throw std::bad_alloc();
    }
    ResetCursors();
}

SamplesBuffer::~SamplesBuffer()
{
    std::free(dataStart);
    std::free(previousRow);
}
