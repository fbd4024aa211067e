#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class SdfIntf;
struct ExportSignal;

// Reads the level-0 records of the exported signals range by range. Each
// signal has a cursor with a ring of RingRecords records read ahead, so the
// decoder is asked in batches and an export's memory does not grow with the
// length of the capture.
class ExportSampleReader
{
public:
    static constexpr int RingRecords = 128; // a power of two

    class Cursor
    {
    public:
        Cursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes);

        bool HasCurrent() const { return m_count > 0; }
        uint64_t CurrentSample() const { return m_currentSample; }
        const uint8_t* CurrentValue() const { return Record(0) + 8; }
        bool HasNext() const { return m_count > 1; }
        uint64_t NextSample() const { return m_nextSample; }

        uint32_t Id() const { return m_id; }
        ExportSignal* Signal() const { return m_signal; }
        // Copies the current record's value into the signal, marking it changed.
        void Apply();
        // The sample of the record applied last; UINT64_MAX when none in this range.
        uint64_t AppliedSample() const { return m_applied; }

    private:
        friend class ExportSampleReader;

        const uint8_t* Record(int index) const
        {
            return m_ring.data() + size_t((m_read + index) & (RingRecords - 1)) * m_recordSize;
        }
        uint64_t SampleAt(int index) const
        {
            uint64_t sample;
            std::memcpy(&sample, Record(index), 8);
            return sample;
        }
        void Store(uint64_t sample, const uint8_t* value);
        // Caches the sample numbers of the first two records.
        void Refresh()
        {
            m_currentSample = m_count > 0 ? SampleAt(0) : 0;
            m_nextSample = m_count > 1 ? SampleAt(1) : 0;
        }

        uint32_t m_id;
        ExportSignal* m_signal;
        uint32_t m_widthInBytes;
        size_t m_recordSize;
        std::vector<uint8_t> m_ring;
        int m_read = 0;
        int m_count = 0;
        bool m_exhausted = false;
        bool m_stored = false;
        uint64_t m_lastStored = 0;
        uint64_t m_first = 0;
        uint64_t m_last = 0;
        uint64_t m_applied = UINT64_MAX;
        uint64_t m_currentSample = 0;
        uint64_t m_nextSample = 0;
    };

    void SetSdfIntf(SdfIntf* intf) { m_intf = intf; }
    void Clear() { m_cursors.clear(); }
    Cursor* AddCursor(uint32_t id, ExportSignal* signal, uint32_t widthInBytes);
    const std::vector<std::unique_ptr<Cursor>>& Cursors() const { return m_cursors; }

    // Empties every ring and fills it from the record that holds at first.
    void Start(uint64_t first, uint64_t last);
    // Drops the current record, reading on when one or none is left.
    void Advance(Cursor& cursor);

private:
    void Fill(Cursor& cursor, bool start);

    SdfIntf* m_intf = nullptr;
    std::vector<std::unique_ptr<Cursor>> m_cursors;
};
