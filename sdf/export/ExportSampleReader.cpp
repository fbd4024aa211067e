/*
 * Feeds an export with stored signal records, one batch per cursor. Start rewinds the cursors to a
 * range and fills them; from then on Skip calls Fill again once at most one record is left, so the
 * next record's sample can be looked up until the range runs out.
 */
#include "sdf/export/ExportSampleReader.h"

#include "sdf/export/ExportRecord.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/internal/SignalValueStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Each record takes 8 bytes for its sample plus the value: 4-byte values give 32768 / 12 = 2730
// records. Above 248 bytes the floor of 128 applies and the batch outgrows 32 KiB.
int BatchRecords(uint32_t widthInBytes)
{
    const uint64_t records = (uint64_t(32) << 10) / (8 + uint64_t(widthInBytes));
    return int(records < 128 ? 128 : (records > 4096 ? 4096 : records));
}

} // namespace

ExportSampleReader::Cursor::Cursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes)
    : m_id(id), m_signal(signal), m_widthInBytes(widthInBytes), m_capacity(BatchRecords(widthInBytes)),
      m_samples(size_t(m_capacity)), m_values(size_t(m_capacity) * widthInBytes)
{
}

ExportSampleReader::Cursor::~Cursor() = default;

void ExportSampleReader::Cursor::Fill()
{
    // What is left moves to the front.
    const int left = m_count - m_read;
    // Moving the records makes pointers from ValueAt stale, so a value must be used before Skip.
    if (left > 0 && m_read > 0) {
        std::memmove(m_samples.data(), m_samples.data() + m_read, size_t(left) * sizeof(uint64_t));
        std::memmove(m_values.data(), m_values.data() + size_t(m_read) * m_widthInBytes,
                     size_t(left) * m_widthInBytes);
    }
    m_read = 0;
    m_count = left;
    // One record after the range's last sample is read, and none beyond it.
    if (m_exhausted || !m_stream || (m_stored && m_lastStored > m_last))
        return;
    const size_t got = m_stream->Read(size_t(m_capacity - m_count), m_last, m_samples.data() + m_count,
                                      m_values.data() + size_t(m_count) * m_widthInBytes, m_widthInBytes);
    if (got > 0) {
        m_count += int(got);
        m_lastStored = m_samples[size_t(m_count) - 1];
        m_stored = true;
    }
    m_exhausted = m_stream->Ended();
}

ExportSampleReader::Cursor* ExportSampleReader::AddCursor(uint32_t id, ExportSignal* signal,
                                                          uint32_t widthInBytes)
{
    // The cursor is allocated on its own, so the returned pointer survives growth of the list,
    // until Clear.
    m_cursors.push_back(std::make_unique<Cursor>(id, signal, widthInBytes));
    return m_cursors.back().get();
}

void ExportSampleReader::Start(uint64_t first, uint64_t last)
{
    SignalDataBaseDecoder* decoder = m_intf ? m_intf->Decoder() : nullptr;
    for (auto& cursor : m_cursors) {
        cursor->m_read = 0;
        cursor->m_count = 0;
        cursor->m_last = last;
        cursor->m_applied = UINT64_MAX;
        cursor->m_stored = false;
        if (!cursor->m_stream && decoder)
            cursor->m_stream = decoder->Stream(cursor->m_id, 0);
        // A cursor without a stream counts as exhausted, so it stays empty and the range goes on
        // without it.
        cursor->m_exhausted = !cursor->m_stream || !cursor->m_stream->Start(first);
        cursor->Fill();
    }
}
