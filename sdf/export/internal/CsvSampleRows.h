#pragma once

#include "sdf/export/ExportSampleReader.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The rows of a CSV of every sample, from the cursors of a sample reader
// started at the first row: at the first row each cursor's current record
// applies; after it each record applies at its own sample, and the rows
// between keep the values of the row before. The values are those the
// export's row loop applied.
//
// It works in tiles of up to kTile rows that the cursors' batches hold: the
// records of a tile are marked in one pass per signal, then the rows are
// handed out, each after the records marked for it applied. A row where a
// record does not come after the one before it, or where the batches may miss
// one, is taken by that row loop itself.
class CsvSampleRows
{
public:
    static constexpr uint64_t kTile = 4096;

    CsvSampleRows(ExportSampleReader& reader, uint64_t first);

    // Hands out the rows up to last: deliver(sample, indices, count) once the
    // row's values are applied, with the indices of the signals that changed,
    // in order (null when the row loop took the row: not known). Ends when deliver returns false or an abort
    // is seen; false then, true once the rows up to last are done.
    template <typename Deliver> bool Run(uint64_t last, const std::atomic<bool>& abort, Deliver deliver);

private:
    // The row loop's step for the next row.
    void StepRow();
    // The end of the tile that starts at the next row: no record of it is
    // missing from a batch or out of order; the next row when there is none.
    uint64_t TileEnd(uint64_t last);
    void Mark(uint64_t t0, uint64_t t1);

    ExportSampleReader& reader_;
    uint64_t row_; // the next row's sample
    bool started_ = false;
    uint64_t nextEvent_; // the row loop's: the first row at which a cursor may move
    size_t words_;
    std::vector<uint64_t> marks_;
    std::vector<int> used_; // per signal: records of the tile applied so far
    std::vector<uint32_t> changed_;
    // Per signal: the records from the current one on that come each after
    // the one before, as far as TileEnd looked.
    std::vector<int> regular_;
};

template <typename Deliver>
bool CsvSampleRows::Run(uint64_t last, const std::atomic<bool>& abort, Deliver deliver)
{
    const auto& cursors = reader_.Cursors();
    while (row_ <= last) {
        if (abort)
            return false;
        const uint64_t t0 = row_;
        const uint64_t t1 = started_ ? TileEnd(last) : t0;
        if (t1 == t0) {
            // The row loop takes this row, with its own view of what is due.
            if (started_)
                nextEvent_ = t0;
            started_ = true;
            StepRow();
            ++row_;
            if (!deliver(t0, static_cast<const uint32_t*>(nullptr), size_t(0)))
                return false;
            continue;
        }
        Mark(t0, t1);
        std::fill(used_.begin(), used_.end(), 0);
        bool going = true;
        uint64_t o = 0;
        for (; o < t1 - t0 && going; ++o) {
            uint64_t* mask = &marks_[size_t(o) * words_];
            size_t n = 0;
            for (size_t w = 0; w < words_; ++w) {
                uint64_t bits = mask[w];
                mask[w] = 0;
                while (bits) {
                    const size_t i = w * 64 + size_t(__builtin_ctzll(bits));
                    bits &= bits - 1;
                    cursors[i]->ApplyAt(++used_[i]);
                    changed_[n++] = uint32_t(i);
                }
            }
            going = deliver(t0 + o, static_cast<const uint32_t*>(changed_.data()), n);
        }
        for (uint64_t rest = o; rest < t1 - t0; ++rest)
            std::fill_n(&marks_[size_t(rest) * words_], words_, 0);
        for (size_t i = 0; i < cursors.size(); ++i) {
            if (used_[i])
                reader_.Skip(*cursors[i], used_[i]);
        }
        row_ = t0 + o;
        if (!going)
            return false;
    }
    return true;
}
