#pragma once

// Small sample-data files for the bus-operation, action-list and export
// tests: signals over sample rows, encoded with the real encoder, and their
// level-0 records read back.

#include "EncTestSupport.h"
#include "SdfTestFiles.h"

#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalValue.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace bustest {

struct Sig
{
    uint32_t id;
    const char* name;
    uint32_t width;
    uint32_t bitOffset;
};

// Bits [offset, offset + width) of a row, width up to 64.
inline uint64_t Bits(const std::vector<uint8_t>& rows, uint32_t rowWidth, uint64_t row, uint32_t offset,
                     uint32_t width)
{
    uint64_t value = 0;
    for (uint32_t b = 0; b < width; ++b) {
        const uint32_t bit = offset + b;
        if (rows[row * rowWidth + bit / 8] & (1u << (bit % 8)))
            value |= uint64_t(1) << b;
    }
    return value;
}

// The signals as the encoder's signal table.
inline void FillSignalMap(const std::vector<Sig>& sigs, SampleSignalMap* map)
{
    for (const Sig& s : sigs) {
        SampleSignal sig;
        sig.setId(s.id);
        sig.setName(QString::fromLatin1(s.name));
        sig.setKind(s.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        sig.SetWidth(s.width);
        sig.SetBitOffset(s.bitOffset);
        map->Insert(sig);
    }
}

// Writes rows of rowWidth bytes; rowOf(r, row) fills row r.
inline int WriteSdf(const QString& path, const std::vector<Sig>& sigs, uint32_t rowWidth, uint64_t count,
                    const std::function<void(uint64_t, uint8_t*)>& rowOf,
                    std::vector<uint8_t>* keep = nullptr)
{
    SampleSignalMap map;
    FillSignalMap(sigs, &map);
    std::vector<uint8_t> rows(rowWidth * count, 0);
    for (uint64_t r = 0; r < count; ++r)
        rowOf(r, rows.data() + r * rowWidth);
    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(path);
    enc.SetRowWidth(rowWidth);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0)
        return -100;
    enc.AddSamples(rows.data(), count);
    enc.Flush();
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    SdfCloseOptions o;
    o.SetDefaults();
    const int result = enc.Finish(o);
    if (keep)
        *keep = std::move(rows);
    return result;
}

using Records = std::vector<std::pair<uint64_t, uint64_t>>; // sample, value (up to 64 bits)

inline uint64_t ValueOf(const SignalValue* v)
{
    uint64_t value = 0;
    const uint32_t bytes = std::min<uint32_t>(8, v->Definition()->widthInBytes);
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint64_t(v->Value()[i]) << (8 * i);
    return value;
}

inline Records ReadRecords(SignalDataBaseDecoder& dec, uint32_t id)
{
    Records out;
    ValueRequest request;
    request.signalId = id;
    for (SignalValue* v = dec.ValueAt(request); v; v = dec.Next())
        out.emplace_back(v->Sample(), ValueOf(v));
    return out;
}

// The change points of a value that is given per sample.
inline Records Changes(uint64_t count, const std::function<uint64_t(uint64_t)>& valueAt)
{
    Records out;
    for (uint64_t s = 0; s < count; ++s) {
        const uint64_t v = valueAt(s);
        if (out.empty() || out.back().second != v)
            out.emplace_back(s, v);
    }
    return out;
}

} // namespace bustest
