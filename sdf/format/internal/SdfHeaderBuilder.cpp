/*
 * Assembles tagged items in a fixed buffer. Offsets must be set before Build and persist between
 * calls, while the buffer is restarted each time, so a returned pointer holds its bytes only until
 * the next Build.
 */
#include "sdf/format/internal/SdfHeaderBuilder.h"

#include "sdf/format/VarInt.h"

#include <cstring>

bool SdfHeaderBuilder::Append(const uint8_t* bytes, int n)
{
    if (m_length + n > int(sizeof m_buffer))
        return false;
    std::memcpy(m_buffer + m_length, bytes, size_t(n));
    m_length += n;
    return true;
}

bool SdfHeaderBuilder::AppendOffset(uint8_t tag, uint64_t offset)
{
    uint8_t item[1 + VarInt::MaxBytes + 1];
    item[0] = tag;
    const int n = VarInt::Encode(offset, 8, item + 1);
    return n > 0 && Append(item, 1 + n);
}

const uint8_t* SdfHeaderBuilder::Build(const Flags& flags, int* len)
{
    m_length = 0;
    *len = 0;
    bool ok = true;
    if (flags.formatUuid) {
        const uint8_t tag = Sdf::TagFormatUuid;
        // Once ok is false the remaining appends are skipped, so a header with a gap is never
        // returned.
        ok = ok && Append(&tag, 1) && Append(Sdf::FormatUuid, sizeof Sdf::FormatUuid);
    }
    if (flags.version) {
        // The word is stored least significant byte first whatever the host's byte order.
        const uint8_t item[5] = {Sdf::TagVersion, uint8_t(Sdf::VersionWord), uint8_t(Sdf::VersionWord >> 8),
                                 uint8_t(Sdf::VersionWord >> 16), uint8_t(Sdf::VersionWord >> 24)};
        ok = ok && Append(item, 5);
    }
    if (flags.indexLinks) {
        for (uint64_t offset : m_indexOffsets)
            ok = ok && AppendOffset(Sdf::TagIndexOffset, offset);
    }
    if (flags.info)
        ok = ok && AppendOffset(Sdf::TagInfoOffset, m_infoOffset);
    if (flags.timestamp)
        ok = ok && AppendOffset(Sdf::TagTimestampOffset, m_timestampOffset);
    // The end tag needs room too, so items that fill the area exactly make Build fail.
    const uint8_t end = Sdf::TagEnd;
    ok = ok && Append(&end, 1);
    if (!ok) {
        m_length = 0;
        return nullptr;
    }
    *len = m_length;
    return m_buffer;
}
