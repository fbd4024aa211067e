#pragma once

#include "sdf/export/ExportRecord.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class SdfIntf;
class SignalValueStream;

// Reads the level-0 records of the exported signals range by range. Each
// signal has a cursor that reads its blocks straight from the file through a
// stream of its own and keeps a batch of records ahead (about 32 KiB, at
// least 128 records), so an export's memory does not grow with the length of
// the capture.
class ExportSampleReader
{
public:
    class Cursor
    {
    public:
        Cursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes);
        ~Cursor();

        bool HasCurrent() const { return m_read < m_count; }
        uint64_t CurrentSample() const { return m_samples[size_t(m_read)]; }
        const uint8_t* CurrentValue() const { return ValueAt(0); }
        bool HasNext() const { return m_read + 1 < m_count; }
        uint64_t NextSample() const { return m_samples[size_t(m_read) + 1]; }

        // The records of the batch from the current one on: how many, and
        // the k-th one's sample and value.
        int Buffered() const { return m_count - m_read; }
        uint64_t SampleAt(int k) const { return m_samples[size_t(m_read + k)]; }
        const uint8_t* ValueAt(int k) const { return m_values.data() + size_t(m_read + k) * m_widthInBytes; }
        // Every record the range still has for this signal is in the batch.
        bool Complete() const { return m_exhausted || (m_stored && m_lastStored > m_last); }

        uint32_t Id() const { return m_id; }
        ExportSignal* Signal() const { return m_signal; }
        uint32_t WidthInBytes() const { return m_widthInBytes; }
        // Copies the current record's value into the signal, marking it changed.
        void Apply()
        {
            std::memcpy(m_signal->value.data(), CurrentValue(), m_widthInBytes);
            m_signal->changed = true;
            m_applied = CurrentSample();
        }
        // The same for the k-th record of the batch.
        void ApplyAt(int k)
        {
            std::memcpy(m_signal->value.data(), ValueAt(k), m_widthInBytes);
            m_signal->changed = true;
            m_applied = SampleAt(k);
        }
        // The sample of the record applied last; UINT64_MAX when none in this range.
        uint64_t AppliedSample() const { return m_applied; }

    private:
        friend class ExportSampleReader;

        // Reads on until the batch is full or holds a record after the
        // range's last sample.
        void Fill();

        uint32_t m_id;
        ExportSignal* m_signal;
        uint32_t m_widthInBytes;
        int m_capacity;
        std::unique_ptr<SignalValueStream> m_stream;
        std::vector<uint64_t> m_samples;
        std::vector<uint8_t> m_values;
        int m_read = 0;
        int m_count = 0;
        bool m_exhausted = false;
        bool m_stored = false; // a record was read in this range
        uint64_t m_lastStored = 0;
        uint64_t m_last = 0;
        uint64_t m_applied = UINT64_MAX;
    };

    void SetSdfIntf(SdfIntf* intf) { m_intf = intf; }
    void Clear() { m_cursors.clear(); }
    Cursor* AddCursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes);
    const std::vector<std::unique_ptr<Cursor>>& Cursors() const { return m_cursors; }

    // Empties every cursor and fills it from the record that holds at first.
    void Start(uint64_t first, uint64_t last);
    // Drops the current record, reading on when one or none is left.
    void Advance(Cursor& cursor) { Skip(cursor, 1); }
    // Drops the current record and the n - 1 after it (n at most Buffered()).
    void Skip(Cursor& cursor, int n)
    {
        cursor.m_read += n;
        if (cursor.m_count - cursor.m_read <= 1)
            cursor.Fill();
    }

private:
    SdfIntf* m_intf = nullptr;
    std::vector<std::unique_ptr<Cursor>> m_cursors;
};
