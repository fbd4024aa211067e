#pragma once

// Sample-data files for the sample-file RPC tests, written with the real encoder, and the
// reading of a server-streaming call to its end.

#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SdfInfoRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sdfjobstest {

// Rows of the standard file: one-bit signals a, b, c (ids 1, 2, 3) in bits 0 to 2, an 8-bit
// bus d (id 5) in byte 1 and a 12-bit bus e (id 7) over bytes 2 and 3.
inline uint64_t StdValue(uint32_t id, uint64_t r)
{
    switch (id) {
    case 1:
        return (r / 7) & 1;
    case 2:
        return (r / 50) & 1;
    case 3:
        return r % 333 == 5;
    case 5:
        return (r / 3) & 0xFF;
    case 7:
        return ((r / 5) * 37) & 0xFFF;
    default:
        return 0;
    }
}

// 0 on success.
inline int WriteStdSdf(const QString& path, uint64_t rows)
{
    struct Sig
    {
        uint32_t id;
        const char* name;
        uint32_t width;
        uint32_t bitOffset;
    };
    const Sig sigs[] = {{1, "a", 1, 0}, {2, "b", 1, 1}, {3, "c", 1, 2}, {5, "d", 8, 8}, {7, "e", 12, 16}};
    SampleSignalMap map;
    for (const Sig& s : sigs) {
        SampleSignal sig;
        sig.setId(s.id);
        sig.setName(QString::fromLatin1(s.name));
        sig.setKind(s.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        sig.SetWidth(s.width);
        sig.SetBitOffset(s.bitOffset);
        map.Insert(sig);
    }
    QDir().mkpath(QFileInfo(path).path());
    SdfInfoRecord info;
    SignalDataBaseEncoderForSamples enc;
    enc.SetFileName(path);
    enc.SetRowWidth(4);
    enc.SetSignalMap(&map);
    enc.SetInfo(&info);
    if (enc.Open(false) != 0)
        return -100;
    constexpr uint64_t kBatch = 65536;
    std::vector<uint8_t> batch(kBatch * 4);
    for (uint64_t first = 0; first < rows; first += kBatch) {
        const uint64_t count = std::min(kBatch, rows - first);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t r = first + i;
            uint8_t* row = batch.data() + i * 4;
            row[0] = uint8_t(StdValue(1, r) | StdValue(2, r) << 1 | StdValue(3, r) << 2);
            row[1] = uint8_t(StdValue(5, r));
            row[2] = uint8_t(StdValue(7, r));
            row[3] = uint8_t(StdValue(7, r) >> 8);
        }
        if (enc.AddSamples(batch.data(), count) != 0)
            return -101;
    }
    enc.Flush();
    info.rowCount = enc.RowCount();
    info.captureCount = 1;
    SdfCloseOptions options;
    options.SetDefaults();
    return enc.Finish(options);
}

inline QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything in a folder, hidden entries included.
inline QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The replies of one server-streaming call, read to its end.
template <typename Reply> struct Stream
{
    std::vector<Reply> replies;
    grpc::Status status;

    const Reply& Final() const { return replies.back(); }
};

} // namespace sdfjobstest
