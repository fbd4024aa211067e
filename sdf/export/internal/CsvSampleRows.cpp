#include "sdf/export/internal/CsvSampleRows.h"

CsvSampleRows::CsvSampleRows(ExportSampleReader& reader, uint64_t first)
    : reader_(reader), row_(first), nextEvent_(first), words_((reader.Cursors().size() + 63) / 64),
      marks_(size_t(kTile) * words_, 0), used_(reader.Cursors().size(), 0),
      changed_(reader.Cursors().size(), 0), regular_(reader.Cursors().size(), 0)
{
}

void CsvSampleRows::StepRow()
{
    const uint64_t current = row_;
    if (current >= nextEvent_) {
        nextEvent_ = UINT64_MAX;
        for (const auto& cursor : reader_.Cursors()) {
            while (cursor->HasNext() && cursor->NextSample() <= current)
                reader_.Advance(*cursor);
            if (cursor->HasCurrent() && cursor->AppliedSample() != cursor->CurrentSample())
                cursor->Apply();
            if (cursor->HasNext())
                nextEvent_ = std::min(nextEvent_, cursor->NextSample());
        }
    }
}

uint64_t CsvSampleRows::TileEnd(uint64_t last)
{
    const uint64_t t0 = row_;
    uint64_t t1 = std::min(t0 + kTile, last + 1);
    const auto& cursors = reader_.Cursors();
    for (size_t i = 0; i < cursors.size(); ++i) {
        const ExportSampleReader::Cursor& c = *cursors[i];
        const int n = c.Buffered();
        regular_[i] = n;
        if (n == 0)
            continue;
        // The current record is applied; the ones after it apply at their
        // samples.
        uint64_t previous = c.SampleAt(0);
        int k = 1;
        for (; k < n; ++k) {
            const uint64_t s = c.SampleAt(k);
            if (s >= t1)
                break;
            if (s <= previous || s < t0) {
                // The row loop moves on past such a record at the row of the
                // one before it, or at once.
                t1 = std::max(t0, k == 1 ? t0 : std::min(t1, previous));
                regular_[i] = k;
                break;
            }
            previous = s;
        }
        // Records after the batch could move the row loop on at the row of
        // the batch's last one.
        if (k == n && !c.Complete())
            t1 = std::max(t0, std::min(t1, previous));
    }
    return t1;
}

void CsvSampleRows::Mark(uint64_t t0, uint64_t t1)
{
    const auto& cursors = reader_.Cursors();
    for (size_t i = 0; i < cursors.size(); ++i) {
        const ExportSampleReader::Cursor& c = *cursors[i];
        const int n = c.Buffered();
        uint64_t* column = &marks_[i / 64];
        const uint64_t bit = uint64_t(1) << (i % 64);
        for (int k = 1; k < n && k < regular_[i] && c.SampleAt(k) < t1; ++k)
            column[size_t(c.SampleAt(k) - t0) * words_] |= bit;
    }
}
