#pragma once

// The SDF encoder fed rows from memory with the signals the raw encoding makes of a capture's
// probe list: the baseline of the benchmarks that run the raw encoding.

#include "capture/CaptureConfigKarvo.h"
#include "capture/EncodeRawSamples.h"
#include "capture/RawFiles.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SdfInfoRecord.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace bench {

inline double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One capture of 16-byte rows: 32 probes of 1, 3, 4 and 8 bits, eight of each.
inline CaptureConfigKarvo MixedConfig(const QString& samplesFile)
{
    CaptureConfigKarvo config;
    const quint32 widths[] = {1, 3, 4, 8};
    for (int group = 0; group < 4; ++group)
        for (int i = 0; i < 8; ++i)
            config.addProbeInfo(
                CcProbeInfo{QString("p%1_%2").arg(widths[group]).arg(i), widths[group], false});
    config.setSamplesFile(samplesFile);
    config.setNrOfCaptures(1);
    return config;
}

// Encodes `rows` rows of the configuration's layout into fileName, taking them from a block of
// blockRows rows, round and round, in 64 KiB pieces as the raw encoding feeds them (a whole
// number of pieces must fit the block). Seconds, or -1.
inline double EncodeAlone(const uint8_t* block, uint64_t blockRows, uint64_t rows,
                          const CaptureConfigKarvo& config, const QString& fileName)
{
    const RawRowLayout layout(config, false);
    const uint32_t rowBytes = layout.RowBytes();
    SampleSignalMap map;
    for (const RawRowLayout::Field& field : layout.Fields()) {
        SampleSignal signal;
        signal.setKind(field.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        signal.setName(config.getProbeInfos()[field.probe].name);
        signal.setId(map.NextId());
        signal.SetWidth(field.width);
        signal.SetBitOffset(field.offset);
        map.Insert(signal);
    }
    SdfInfoRecord info;
    const double t0 = Now();
    SignalDataBaseEncoderForSamples encoder;
    encoder.SetFileName(fileName);
    encoder.SetRowWidth(rowBytes);
    encoder.SetSignalMap(&map);
    encoder.SetInfo(&info);
    if (encoder.Open(false) != 0)
        return -1;
    const uint64_t chunkRows = uint64_t(EncodeRawSamples::kReadBufferSize) / rowBytes;
    for (uint64_t r = 0; r < rows; r += chunkRows) {
        const uint64_t n = std::min(chunkRows, rows - r);
        encoder.AddSamples(block + (r % blockRows) * rowBytes, n);
    }
    encoder.Flush();
    info.rowCount = encoder.RowCount();
    info.captureCount = 1;
    SdfCloseOptions options;
    options.SetDefaults();
    const int rc = encoder.Finish(options);
    const double seconds = Now() - t0;
    return rc == 0 ? seconds : -1;
}

} // namespace bench
