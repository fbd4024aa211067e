/*
 * Finds, tile by tile, the samples at which signals change, and formats such changes as VCD text.
 * Run takes a tile's start from FindNext, lets TileEnd shorten the tile to what the buffered
 * batches fully cover, and has Mark set one bit per signal in the mask row of each sample. Run
 * clears the rows again as it hands them out or drops them, so Mark starts on zeroed masks.
 */
#include "sdf/export/internal/ChangeMarks.h"

#include "sdf/export/ExImFileIntfVcd.h"

// The word count rounds up: 70 signals take two words per sample, with signal 69 at bit 5 of the
// second.
ChangeMarks::ChangeMarks(ExportSampleReader& reader, size_t signalCount)
    : reader_(reader), signals_(std::min(signalCount, reader.Cursors().size())), words_((signals_ + 63) / 64),
      marks_(size_t(kTile) * words_, 0), used_(signals_, 0), changed_(signals_, 0), regular_(signals_, 0)
{
}

// Leaves *next untouched when it returns false, so the value counts only after true.
bool ChangeMarks::FindNext(uint64_t* next) const
{
    bool any = false;
    const auto& cursors = reader_.Cursors();
    for (size_t i = 0; i < signals_; ++i) {
        const ExportSampleReader::Cursor& c = *cursors[i];
        if (c.HasCurrent() && (!any || c.CurrentSample() < *next)) {
            *next = c.CurrentSample();
            any = true;
        }
    }
    return any;
}

void ChangeMarks::SkipBefore(uint64_t first)
{
    for (const auto& cursor : reader_.Cursors()) {
        while (cursor->HasCurrent() && cursor->CurrentSample() < first)
            reader_.Advance(*cursor);
    }
}

uint64_t ChangeMarks::TileEnd(uint64_t t0, uint64_t last)
{
    uint64_t t1 = std::min(t0 + kTile, last + 1);
    const auto& cursors = reader_.Cursors();
    for (size_t i = 0; i < signals_; ++i) {
        const ExportSampleReader::Cursor& c = *cursors[i];
        const int n = c.Buffered();
        regular_[i] = n;
        if (n == 0)
            continue;
        // No current record lies before t0, the smallest of them, so a cut to previous + 1 keeps
        // at least one sample in the tile and Run moves on.
        uint64_t previous = c.SampleAt(0);
        int k = 1;
        for (; k < n; ++k) {
            const uint64_t s = c.SampleAt(k);
            if (s >= t1)
                break;
            if (s <= previous) {
                // The tile takes the record before; this one starts the next.
                t1 = std::min(t1, previous + 1);
                // Records at 10, 14, 14 end the tile at 15 with two regular ones; the second 14
                // opens the next tile.
                regular_[i] = k;
                break;
            }
            previous = s;
        }
        // Records after the batch may lie in the tile, or be out of order.
        if (k == n && !c.Complete())
            t1 = std::min(t1, previous + 1);
    }
    return t1;
}

void ChangeMarks::Mark(uint64_t t0, uint64_t t1)
{
    const auto& cursors = reader_.Cursors();
    for (size_t i = 0; i < signals_; ++i) {
        const ExportSampleReader::Cursor& c = *cursors[i];
        const int n = c.Buffered();
        uint64_t* column = &marks_[i / 64];
        const uint64_t bit = uint64_t(1) << (i % 64);
        // A later signal may have shortened the tile after regular_ was set, hence the test
        // against t1 too. Without the regular_ limit, records at 10, 14, 12 would mark 12 as well,
        // and Run would apply the value of 14 there.
        for (int k = 0; k < n && k < regular_[i] && c.SampleAt(k) < t1; ++k)
            column[size_t(c.SampleAt(k) - t0) * words_] |= bit;
    }
}

VcdLineText::VcdLineText(const ExportSampleReader& reader, const QVector<QByteArray>& identifiers)
{
    const auto& cursors = reader.Cursors();
    // Line i belongs to cursor i, which lets the indices from ChangeMarks select lines directly;
    // they must stay below the shorter of the two lists.
    for (size_t i = 0; i < cursors.size() && int(i) < identifiers.size(); ++i) {
        Line line;
        line.signal = cursors[i]->Signal();
        line.tail = ExImFileIntfVcd::LineTail(line.signal->width, identifiers[int(i)]);
        lines_.push_back(std::move(line));
    }
}

void VcdLineText::AppendMark(uint64_t time, const uint32_t* indices, size_t count, ExportText* text) const
{
    // Room for '#', the up to 20 digits of a 64-bit time and the newline.
    size_t most = 22;
    for (size_t k = 0; k < count; ++k) {
        const Line& line = lines_[indices[k]];
        most += ExImFileIntfVcd::LineSize(line.signal->width, line.tail);
    }
    // Reserved once for the whole mark, because a Reserve in between could move the buffer and
    // leave out dangling.
    char* out = text->Reserve(most);
    *out++ = '#';
    out = ExImFileIntf::PutDecimal(out, time);
    *out++ = '\n';
    for (size_t k = 0; k < count; ++k) {
        const Line& line = lines_[indices[k]];
        out = ExImFileIntfVcd::PutLine(out, *line.signal, line.tail);
    }
    text->Commit(out);
}
