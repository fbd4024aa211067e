/*
 * Grows the buffer in whole steps. Reserve may move the bytes, so pointers taken from Cursor or
 * Data before it must be fetched again.
 */
#include "sdf/format/internal/EncodedSignalMemory.h"

#include <cstdlib>
#include <new>

// A step of 0 becomes 1, since the growth loop in Reserve would otherwise never end.
EncodedSignalMemory::EncodedSignalMemory(size_t initialSize, size_t step, size_t reserve)
    : m_initialSize(initialSize ? initialSize : 1), m_step(step ? step : 1), m_reserve(reserve)
{
    m_start = static_cast<uint8_t*>(std::malloc(m_initialSize));
    if (!m_start)
        throw std::bad_alloc();
    m_cursor = m_start;
    m_end = m_start + m_initialSize;
}

EncodedSignalMemory::~EncodedSignalMemory()
{
    std::free(m_start);
}

void EncodedSignalMemory::Reserve(size_t n)
{
    size_t capacity = size_t(m_end - m_start);
    const size_t used = Size();
    if (used + n + m_reserve < capacity)
        return;
    while (used + n + m_reserve >= capacity)
        capacity += m_step;
    auto* grown = static_cast<uint8_t*>(std::realloc(m_start, capacity));
    // A failed realloc leaves the old block allocated, so the members still describe it when this
    // throws.
    if (!grown)
        throw std::bad_alloc();
    m_start = grown;
    m_cursor = grown + used;
    m_end = grown + capacity;
}
