#pragma once

#include "sdf/format/SdfFormat.h"

#include <QList>

#include <cstdint>

// Builds the header items of a sample-data file, or the index link record
// that a later bus operation writes over the header's end tag.
class SdfHeaderBuilder
{
public:
    struct Flags
    {
        bool formatUuid = false;
        bool version = false;
        bool indexLinks = false;
        bool info = false;
        bool timestamp = false;
    };

    void SetIndexOffsets(const QList<uint64_t>& offsets) { m_indexOffsets = offsets; }
    void SetInfoOffset(uint64_t offset) { m_infoOffset = offset; }
    void SetTimestampOffset(uint64_t offset) { m_timestampOffset = offset; }

    // Empties the buffer and appends the flagged items in tag order and the end
    // tag. Returns the buffer and sets len, or returns null with len 0 when the
    // items would not fit the header area.
    const uint8_t* Build(const Flags& flags, int* len);

private:
    bool Append(const uint8_t* bytes, int n);
    bool AppendOffset(uint8_t tag, uint64_t offset);

    uint8_t m_buffer[Sdf::HeaderAreaSize] = {};
    int m_length = 0;
    QList<uint64_t> m_indexOffsets;
    uint64_t m_infoOffset = 0;
    uint64_t m_timestampOffset = 0;
};
