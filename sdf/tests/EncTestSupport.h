/*
 * Turns encoder output back into records and computes, by separate and simple code, what those
 * records should be. Blocks caught by CaptureSink and blocks read from a file by ReadFileSeries
 * both pass through DecodeBlock into a Series keyed by signal and level. Extract and
 * ExpectedChanges give the reference for level 0, ExpectedFold and CheckFolds the one for the
 * levels above it. The decoding and checking functions return an empty string on success and an
 * error text otherwise; records decoded before an error stay in the output.
 */
#pragma once

// Helpers of the encoder tests: a QCoreApplication for the stage threads'
// event loops, a block sink that keeps what it gets, a decoder of data blocks
// and the reference reductions that folded records must match.

#include "sdf/encoder/internal/EncBlockSink.h"
#include "sdf/format/BlockTable.h"
#include "sdf/format/FileReader.h"
#include "sdf/format/SdfFile.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/SignalTable.h"
#include "sdf/format/VarInt.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace enctest {

// The test framework takes ownership of the registered object. The pointer that registers it is an
// inline variable, so the program has one of them however many sources include this header.
class QtAppEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // An application that already exists is left alone; app_ then stays null and the delete in
        // TearDown does nothing.
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc_, argv_);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    // QCoreApplication keeps references to argc and argv, so they are members that live as long as
    // the application, not locals of SetUp.
    int argc_ = 1;
    char name_[16] = "sdf_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication* app_ = nullptr;
};

// Registered before main runs, so the application exists before any test.
inline ::testing::Environment* const qtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

inline void EnsureQtApp()
{
    // A failed ASSERT returns from this function alone; the calling test goes on.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

// One record of a series. At level 0 the value holds the signal's bytes, low byte first; at higher
// levels it holds the folded form that ExpectedFold describes.
struct Rec
{
    uint64_t sample;
    std::vector<uint8_t> value;
    bool operator==(const Rec& o) const { return sample == o.sample && value == o.value; }
};

using SeriesKey = std::pair<uint32_t, uint8_t>; // signal id, level
using Series = std::map<SeriesKey, std::vector<Rec>>;

// Bytes per value in a block. A 9-bit signal needs 2 bytes at level 0 and 4 * 2 = 8 when folded,
// for first, last, minimum and maximum; a 1-bit signal folds into a single byte.
inline uint32_t ValueSize(uint32_t width, uint8_t level)
{
    const uint32_t wb = (width + 7) / 8;
    if (level == 0)
        return wb;
    return width == 1 ? 1 : 4 * wb;
}

// Decodes one data block; appends its records. Empty string when the block
// is well formed (first delta 0, deltas ascending, exact size).
inline std::string DecodeBlock(const uint8_t* p, size_t size, uint64_t first, uint32_t count, uint32_t vsize,
                               std::vector<Rec>* out)
{
    // Deltas count from the block's first sample, not from the record before: with first = 1000,
    // the deltas 0, 3, 7 mean samples 1000, 1003 and 1007. The variable prev serves just to check
    // that they ascend.
    size_t pos = 0;
    uint64_t prev = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t delta = 0;
        const int n = VarInt::Decode(p + pos, size - pos, &delta);
        if (n == 0)
            return "delta VarInt cut short";
        if (i == 0 && delta != 0)
            return "first delta not 0";
        if (i > 0 && delta <= prev)
            return "deltas not ascending";
        prev = delta;
        pos += size_t(n);
        // Checked before the copy, which would otherwise read past the end of the block.
        if (pos + vsize > size)
            return "value cut short";
        out->push_back(Rec{first + delta, std::vector<uint8_t>(p + pos, p + pos + vsize)});
        pos += vsize;
    }
    if (pos != size)
        return "block has trailing bytes";
    return {};
}

struct CapturedBlock
{
    uint32_t id;
    uint8_t level;
    uint64_t first;
    uint32_t count;
    std::vector<uint8_t> bytes;
};

class CaptureSink : public EncBlockSink
{
public:
    int AppendBlock(const EncBlock& b) override
    {
        // The lock lets several threads append at once. Decode takes no lock, so it must run after
        // the last append.
        QMutexLocker lock(&mutex);
        // The bytes are copied, so a captured block does not depend on the caller's buffer after
        // the call.
        blocks.push_back(CapturedBlock{b.signalId, b.level, b.firstSample, b.count,
                                       std::vector<uint8_t>(b.data, b.data + b.size)});
        return 0;
    }
    // Blocks of each signal and level in the order they were appended.
    std::string Decode(const std::map<uint32_t, uint32_t>& widths, Series* out) const
    {
        // Blocks of one signal and level are joined in append order; the order of samples is
        // checked inside a block, not from one block to the next. A signal id missing from widths
        // makes at() throw.
        for (const CapturedBlock& b : blocks) {
            auto& recs = (*out)[{b.id, b.level}];
            const std::string e = DecodeBlock(b.bytes.data(), b.bytes.size(), b.first, b.count,
                                              ValueSize(widths.at(b.id), b.level), &recs);
            if (!e.empty())
                return e;
        }
        return {};
    }
    QMutex mutex;
    std::vector<CapturedBlock> blocks;
};

// Reads every block of a file through the reader's tables.
inline std::string ReadFileSeries(const QString& name, Series* out, std::map<uint32_t, uint32_t>* widths,
                                  SdfInfoRecord* info)
{
    SignalTable signalTable;
    BlockTable blockTable;
    FileReader reader(&signalTable, &blockTable, info);
    const int rc = reader.Open(SdfFile(name));
    if (rc != 0)
        return "reader open failed: " + std::to_string(rc);
    // The widths must be known before any block is decoded, because the size of a value follows
    // from them.
    for (SignalDefinition* d : signalTable.definitions)
        (*widths)[d->id] = d->width;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "cannot open file";
    const QByteArray all = f.readAll();
    // The table key holds the signal id in its low 32 bits and the level above them: 0x100000007
    // is signal 7 at level 1.
    for (auto it = blockTable.lists.begin(); it != blockTable.lists.end(); ++it) {
        const uint32_t id = uint32_t(it.key() & 0xFFFFFFFFu);
        const uint8_t level = uint8_t(it.key() >> 32);
        auto& recs = (*out)[{id, level}];
        for (const BlockEntry& e : it.value()) {
            if (e.offset + e.size > uint64_t(all.size()))
                return "block outside the file";
            const std::string err =
                DecodeBlock(reinterpret_cast<const uint8_t*>(all.constData()) + e.offset, e.size,
                            e.firstSample, e.count, ValueSize(widths->at(id), level), &recs);
            if (!err.empty())
                return err;
        }
    }
    return {};
}

// Value bits [offset, offset + width) of a row, as little-endian bytes.
inline std::vector<uint8_t> Extract(const uint8_t* row, uint32_t offset, uint32_t width)
{
    // For 4 bits at offset 6, bo is 0, sh is 6 and lastRowByte is 1: bytes 0 and 1 are joined,
    // shifted right by 6 and masked with 0x0F. The width must be at least 1.
    const uint32_t nb = (width + 7) / 8;
    std::vector<uint8_t> v(nb, 0);
    const uint32_t bo = offset / 8, sh = offset % 8;
    const uint32_t lastRowByte = (offset + width - 1) / 8;
    for (uint32_t i = 0; i < nb; ++i) {
        uint32_t w = row[bo + i];
        // The next byte is joined in only while it still belongs to the signal; a signal at the
        // end of the last row would otherwise read past the data.
        if (bo + i + 1 <= lastRowByte)
            w |= uint32_t(row[bo + i + 1]) << 8;
        v[i] = uint8_t(w >> sh);
    }
    // Clears the neighbour's bits in the top byte: 12 bits use two bytes, and the second keeps its
    // low 4 bits.
    if (width % 8)
        v[nb - 1] &= uint8_t((1u << (width % 8)) - 1);
    return v;
}

// Level-0 records a signal must have: its value at the first row and then
// each change.
inline std::vector<Rec> ExpectedChanges(const std::vector<uint8_t>& rows, uint32_t rowWidth, uint64_t count,
                                        uint32_t offset, uint32_t width,
                                        const uint64_t* sampleNumbers = nullptr)
{
    std::vector<Rec> out;
    std::vector<uint8_t> last;
    for (uint64_t r = 0; r < count; ++r) {
        std::vector<uint8_t> v = Extract(rows.data() + r * rowWidth, offset, width);
        // The test for an empty result makes the first row count as a change whatever its value
        // is.
        if (out.empty() || last != v) {
            // The copy into last has to come before v is moved into the record.
            last = v;
            out.push_back(Rec{sampleNumbers ? sampleNumbers[r] : r, std::move(v)});
        }
    }
    return out;
}

inline int CompareLe(const uint8_t* a, const uint8_t* b, size_t n)
{
    // Runs from the most significant byte, the last one, down, so the first difference decides.
    for (size_t i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// The folded value of the raw changes over [t, end).
inline std::vector<uint8_t> ExpectedFold(const std::vector<Rec>& raw, uint64_t t, uint64_t end,
                                         uint32_t width)
{
    // upper_bound finds the first change after t, and the one before it is the value in force at
    // t. With changes at 0, 10 and 20 and t = 12 it finds 20 and steps back to 10.
    auto it =
        std::upper_bound(raw.begin(), raw.end(), t, [](uint64_t s, const Rec& r) { return s < r.sample; });
    --it; // raw starts at the first sample, so t has a value
    const size_t n = it->value.size();
    const uint8_t* first = it->value.data();
    const uint8_t *last = first, *mn = first, *mx = first;
    bool toggled = false;
    for (++it; it != raw.end() && it->sample < end; ++it) {
        const uint8_t* v = it->value.data();
        // Compares with the value just before, not with the first one, so 0, 1, 0 counts as
        // toggled although first and last are equal.
        if (std::memcmp(v, last, n) != 0)
            toggled = true;
        last = v;
        if (CompareLe(v, mn, n) < 0)
            mn = v;
        if (CompareLe(v, mx, n) > 0)
            mx = v;
    }
    // One bit needs no minimum or maximum: bit 0 is the first value, bit 1 the last and bit 2 the
    // toggle flag. The run 0, 1, 0 gives 4.
    if (width == 1)
        return {uint8_t((first[0] & 1) | (last[0] & 1) << 1 | (toggled ? 4 : 0))};
    // Four planes of n bytes each, in the order first, last, minimum, maximum.
    std::vector<uint8_t> out(first, first + n);
    out.insert(out.end(), last, last + n);
    out.insert(out.end(), mn, mn + n);
    out.insert(out.end(), mx, mx + n);
    return out;
}

// Every folded record must be the reduction of the raw values it covers: from
// its sample up to the next record's, the last one up to end.
inline std::string CheckFolds(const Series& series, const std::map<uint32_t, uint32_t>& widths, uint64_t end)
{
    // A series without folded levels passes, so a test that needs a certain level must check for
    // it separately.
    for (const auto& [key, recs] : series) {
        if (key.second == 0)
            continue;
        auto raw = series.find({key.first, 0});
        if (raw == series.end() || raw->second.empty())
            return "folded level without raw values";
        for (size_t i = 0; i < recs.size(); ++i) {
            // A record does not store where it ends; the next record's sample is the limit, and
            // for the last one the end passed in, which is exclusive.
            const uint64_t e = i + 1 < recs.size() ? recs[i + 1].sample : end;
            if (e <= recs[i].sample)
                return "folded records not ascending";
            if (ExpectedFold(raw->second, recs[i].sample, e, widths.at(key.first)) != recs[i].value) {
                std::ostringstream os;
                // Computed again for the message, which prints the expected bytes first and the
                // decoded ones after the bar.
                const auto ex = ExpectedFold(raw->second, recs[i].sample, e, widths.at(key.first));
                for (auto b : ex)
                    os << std::hex << int(b) << ' ';
                os << "| ";
                for (auto b : recs[i].value)
                    os << std::hex << int(b) << ' ';
                os << std::dec << " end " << e << " prev " << (i ? recs[i - 1].sample : 0) << " ";
                os << "signal " << key.first << " level " << int(key.second) << " record " << i << " at "
                   << recs[i].sample << " is not the reduction of its span";
                return os.str();
            }
        }
    }
    return {};
}

} // namespace enctest
