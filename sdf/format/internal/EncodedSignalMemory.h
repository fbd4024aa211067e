#pragma once

#include <cstddef>
#include <cstdint>

// A growing malloc'ed byte buffer into which values are encoded in place:
// Reserve room, write at Cursor(), Advance by what was written.
class EncodedSignalMemory
{
public:
    EncodedSignalMemory(size_t initialSize, size_t step, size_t reserve);
    virtual ~EncodedSignalMemory();
    EncodedSignalMemory(const EncodedSignalMemory&) = delete;
    EncodedSignalMemory& operator=(const EncodedSignalMemory&) = delete;

    virtual void Advance(size_t n) { m_cursor += n; }
    virtual void Rewind() { m_cursor = m_start; }

    // Makes sure n more bytes fit at the cursor, keeping the reserve free
    // behind them. Aborts the process when memory runs out.
    void Reserve(size_t n);

    uint8_t* Cursor() { return m_cursor; }
    const uint8_t* Data() const { return m_start; }
    size_t Size() const { return size_t(m_cursor - m_start); }

private:
    uint8_t* m_start = nullptr;
    uint8_t* m_cursor = nullptr;
    uint8_t* m_end = nullptr;
    size_t m_initialSize;
    size_t m_step;
    size_t m_reserve;
};
