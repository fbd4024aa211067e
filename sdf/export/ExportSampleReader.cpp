#include "sdf/export/ExportSampleReader.h"

#include "sdf/export/ExportRecord.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalValue.h"

#include <cstring>

ExportSampleReader::Cursor::Cursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes)
    : m_id(id), m_signal(signal), m_widthInBytes(widthInBytes), m_recordSize(8 + widthInBytes),
      m_ring(size_t(RingRecords) * m_recordSize)
{
}

void ExportSampleReader::Cursor::Store(uint64_t sample, const uint8_t* value)
{
    uint8_t* record = m_ring.data() + size_t((m_read + m_count) % RingRecords) * m_recordSize;
    std::memcpy(record, &sample, 8);
    std::memcpy(record + 8, value, m_widthInBytes);
    ++m_count;
    m_lastStored = sample;
    m_stored = true;
    if (m_count <= 2)
        Refresh();
}

void ExportSampleReader::Cursor::Apply()
{
    m_signal->value.assign(CurrentValue(), CurrentValue() + m_widthInBytes);
    m_signal->changed = true;
    m_applied = CurrentSample();
}

ExportSampleReader::Cursor* ExportSampleReader::AddCursor(uint32_t id, ExportSignal* signal,
                                                          uint32_t widthInBytes)
{
    m_cursors.push_back(std::make_unique<Cursor>(id, signal, widthInBytes));
    return m_cursors.back().get();
}

void ExportSampleReader::Start(uint64_t first, uint64_t last)
{
    for (auto& cursor : m_cursors) {
        cursor->m_read = 0;
        cursor->m_count = 0;
        cursor->m_exhausted = false;
        cursor->m_stored = false;
        cursor->m_first = first;
        cursor->m_last = last;
        cursor->m_applied = UINT64_MAX;
        Fill(*cursor, true);
    }
}

void ExportSampleReader::Advance(Cursor& cursor)
{
    if (cursor.m_count == 0)
        return;
    cursor.m_read = (cursor.m_read + 1) % RingRecords;
    --cursor.m_count;
    cursor.Refresh();
    if (cursor.m_count <= 1)
        Fill(cursor, false);
}

void ExportSampleReader::Fill(Cursor& cursor, bool start)
{
    if (cursor.m_exhausted || !m_intf)
        return;
    if (start) {
        SignalValue* v = m_intf->ValueAt(cursor.m_id, cursor.m_first);
        if (!v) {
            cursor.m_exhausted = true;
            return;
        }
        cursor.Store(v->Sample(), v->Value());
    } else {
        if (!cursor.m_stored || cursor.m_lastStored > cursor.m_last || cursor.m_count == RingRecords)
            return;
        // Back to the record stored last; the decoder serves every cursor
        // in turn, so its position belongs to whoever asked last.
        SignalValue* v = m_intf->ValueAt(cursor.m_id, cursor.m_lastStored);
        if (!v || v->Sample() != cursor.m_lastStored) {
            cursor.m_exhausted = true;
            return;
        }
    }
    while (cursor.m_count < RingRecords && cursor.m_lastStored <= cursor.m_last) {
        SignalValue* v = m_intf->Next();
        if (!v) {
            cursor.m_exhausted = true;
            return;
        }
        cursor.Store(v->Sample(), v->Value());
    }
}
