#pragma once

#include "sdf/export/ExportSampleReader.h"
#include "sdf/export/internal/ExportText.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rows of a VCD or a CSV of changes after its first row, from the
// cursors of a started sample reader: every sample where an exported signal
// has a stored value is a mark, at which the records stored there apply (in
// signal order); the marks come in sample order, as the export's row loop
// found them one cursor after the other.
//
// It works in tiles of up to kTile samples that the cursors' batches hold:
// each signal's records in a tile are marked in one pass over the signal,
// then the marks are handed out sample by sample. A tile ends before a
// record that does not come after the one before it, so such a record starts
// the next tile, and the marks are the same.
class ChangeMarks
{
public:
    static constexpr uint64_t kTile = 4096;

    // The first signalCount cursors take part.
    ChangeMarks(ExportSampleReader& reader, size_t signalCount);

    // Passes over the records before first: they began before it, so they
    // are no change there.
    void SkipBefore(uint64_t first);

    // Hands out the marks up to last: for each, after its records applied,
    // deliver(sample, indices, count) with the indices of the signals that
    // changed, in order. Ends when deliver returns false or an abort is seen;
    // false then, true once the marks up to last are done.
    template <typename Deliver> bool Run(uint64_t last, const std::atomic<bool>& abort, Deliver deliver);

private:
    // The smallest current sample over the cursors that take part.
    bool FindNext(uint64_t* next) const;
    // The end of the tile that starts at t0: no record of it is missing from
    // a batch, none is out of order, none is after last.
    uint64_t TileEnd(uint64_t t0, uint64_t last);
    // Marks the records of [t0, t1), noting how many each signal has.
    void Mark(uint64_t t0, uint64_t t1);

    ExportSampleReader& reader_;
    size_t signals_;
    size_t words_; // 64-bit mask words per sample
    std::vector<uint64_t> marks_;
    std::vector<int> used_;
    std::vector<uint32_t> changed_;
    // Per signal: the records from the current one on that come each after
    // the one before, as far as TileEnd looked.
    std::vector<int> regular_;
};

// A VCD's value lines straight into text: "0a\n", "b0101 b\n".
class VcdLineText
{
public:
    VcdLineText(const ExportSampleReader& reader, const QVector<QByteArray>& identifiers);
    // "#<time>\n" and the lines of the signals, from their current values.
    void AppendMark(uint64_t time, const uint32_t* indices, size_t count, ExportText* text) const;

private:
    struct Line
    {
        const ExportSignal* signal;
        std::string tail; // " <identifier>\n" for a bus, "<identifier>\n" for a bit
    };
    std::vector<Line> lines_;
};

template <typename Deliver>
bool ChangeMarks::Run(uint64_t last, const std::atomic<bool>& abort, Deliver deliver)
{
    const auto& cursors = reader_.Cursors();
    for (;;) {
        uint64_t t0 = 0;
        if (abort)
            return false;
        if (!FindNext(&t0) || t0 > last)
            return true;
        const uint64_t t1 = TileEnd(t0, last);
        Mark(t0, t1);
        std::fill(used_.begin(), used_.end(), 0);
        bool going = true;
        for (uint64_t o = 0; o < t1 - t0 && going; ++o) {
            uint64_t* mask = &marks_[size_t(o) * words_];
            size_t n = 0;
            for (size_t w = 0; w < words_; ++w) {
                uint64_t bits = mask[w];
                mask[w] = 0;
                while (bits) {
                    const size_t i = w * 64 + size_t(__builtin_ctzll(bits));
                    bits &= bits - 1;
                    cursors[i]->ApplyAt(used_[i]++);
                    changed_[n++] = uint32_t(i);
                }
            }
            if (n)
                going = deliver(t0 + o, changed_.data(), n);
        }
        // Marks not handed out are dropped with the rest of the range.
        for (uint64_t o = 0; !going && o < t1 - t0; ++o)
            std::fill_n(&marks_[size_t(o) * words_], words_, 0);
        for (size_t i = 0; i < signals_; ++i) {
            if (used_[i])
                reader_.Skip(*cursors[i], used_[i]);
        }
        if (!going)
            return false;
    }
}
