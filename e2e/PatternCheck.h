#pragma once

// What a capture of the simulated probe must hold, predicted from its sample pattern, and the
// checks of the files a client gets back against it: the samples file, its VCD and CSV
// exports. Each check reports through gtest assertions.

#include "platform/probe/SimPattern.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SignalDataBaseDecoder;

namespace e2e {

// The capture as the road configures it: captures of samples rows each, before of them ahead
// of the trigger, which is the counter on probe bits 0..7 reading triggerCount (by default the
// capture of the process tests' requests).
struct CaptureShape
{
    uint32_t captures = 2;
    uint32_t samples = 64;
    uint32_t before = 16;
    uint64_t triggerCount = 0x25;
};

// The sample time of every stored row: the IP looks for capture k's trigger from the earliest
// time it may come (the trigger position, after the first capture the end of the one before
// plus the trigger position) and stores the samples from before ahead of it.
std::vector<uint64_t> RowTimes(const SimPattern& pattern, const CaptureShape& shape);

// A signal's value from a row on, one entry per change (the first row included).
using Changes = std::vector<std::pair<uint64_t, uint64_t>>;

// A signal of the samples file: its id and name there, and the probe bit that each of its bits
// carries (bit 0 first).
struct ExpectedSignal
{
    uint32_t id = 0;
    std::string name;
    std::vector<uint32_t> probeBits;
    uint32_t kind = 0; // Sdf::KindSingleBit, KindBus, ...
};

// A signal's values as the decoder of an open samples file reads them.
Changes ReadSignal(SignalDataBaseDecoder& decoder, uint32_t id);

// Probe bits from .. from + width - 1, in order.
std::vector<uint32_t> BitRange(uint32_t from, uint32_t width);
Changes Predicted(const SimPattern& pattern, const std::vector<uint64_t>& rows,
                  const std::vector<uint32_t>& probeBits);

// Every signal of the samples file at path holds what the pattern predicts for its bits; the
// file has exactly the signals listed, the rows and captures of the shape.
void CheckSdfFile(const QString& path, const SimPattern& pattern, const CaptureShape& shape,
                  const std::vector<ExpectedSignal>& expected);

// A VCD export of all samples and signals of that file: one variable per signal (referenced
// by its name), every change at its row.
void CheckVcd(const QByteArray& text, const SimPattern& pattern, const CaptureShape& shape,
              const std::vector<ExpectedSignal>& expected);

// A CSV export of all samples and signals: the header names and widths, one row per sample
// numbered from 0, each value in its column's radix.
void CheckCsv(const QByteArray& text, const SimPattern& pattern, const CaptureShape& shape,
              const std::vector<ExpectedSignal>& expected);

// The bytes of one or more gzip members back to back (each download chunk is one); false when
// the data is not gzip or is cut short.
bool Gunzip(const std::string& data, QByteArray& out);

} // namespace e2e
