/*
 * Gives the SDF tests their byte strings, whole-file reads and writes, signals, blocks and one
 * small golden file. GoldenFile spells that file out by hand and WriteGoldenFile makes it with
 * SdfWriter, so comparing the two checks the writer, and the first also serves as input for the
 * decoder. Its parts follow each other as header area, blocks, index, info and timing.
 */
#pragma once

#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/SdfWriter.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

// Bytes from text such as "01 38 9C"; blanks and line breaks are ignored.
inline QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', "").replace('\n', ""));
}

// The result is empty for a file that can't be opened as well as for an empty one.
inline QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline SampleSignal MakeSignal(uint32_t id, const QString& name, uint32_t width, uint32_t kind = 0)
{
    SampleSignal s;
    s.setId(id);
    s.setName(name);
    s.SetWidth(width);
    // Kind 0 asks for the kind that fits the width: 1 gives a single bit, 12 a bus.
    s.setKind(kind ? kind : (width == 1 ? Sdf::KindSingleBit : Sdf::KindBus));
    return s;
}

// One data block as the encoder hands it over.
struct TestBlock
{
    uint32_t signalId;
    uint8_t level;
    uint64_t firstSample;
    uint32_t count;
    QByteArray bytes;
};

// Stops with -1 at the first refused block; the ones before it stay appended.
inline int AppendBlocks(SdfWriter& writer, const SampleSignalMap& map, const std::vector<TestBlock>& blocks)
{
    for (const TestBlock& b : blocks) {
        SdfBlockRecord record;
        // Points into the caller's bytes without a copy, so they must live through the append.
        record.data = reinterpret_cast<const uint8_t*>(b.bytes.constData());
        record.size = uint32_t(b.bytes.size());
        record.signal = map.Find(b.signalId);
        record.firstSample = b.firstSample;
        record.count = b.count;
        record.level = b.level;
        if (writer.AppendBlock(&record) != 0)
            return -1;
    }
    return 0;
}

// The complete one-signal file: signal a (id 1, width 1) is 0 from sample 0
// and 1 from sample 5; ten rows, one capture, trigger 0, no timing entries.
inline QByteArray GoldenFile()
{
    QByteArray bytes =
        Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01 03 34 04 04 34 18 00");
    // Zeros fill the header area up to 1024, where the blocks begin.
    bytes.append(QByteArray(1024 - bytes.size(), '\0'));
    // Delta 0 with value 00, then delta 5 with value 01. These four bytes put the index section at
    // 1028, the 34 04 in the header.
    bytes.append(Hex("10 00 15 01"));
    bytes.append(Hex("03 20 11 01 11 11 11 11 11 61 02 11 10 14 34 00 14 10 12 00"));
    // Follows the twenty index bytes at 1048, the header's 34 18, with the ten rows as 1A and the
    // one capture as 11.
    bytes.append(Hex("01 1A 02 11 03 10 00"));
    bytes.append(Hex("10"));
    return bytes;
}

// Writes the golden file through the writer (the timing file is empty).
inline int WriteGoldenFile(const QString& name, const QString& timingName)
{
    // The writer is given pointers to the map, the info and the timing source, so all three are
    // declared before it and outlive it.
    SampleSignalMap map;
    map.Insert(MakeSignal(1, "a", 1));
    SdfInfoRecord info{10, 1, 0};
    if (!WriteAll(timingName, QByteArray()))
        return -1;
    TimestampRecordReader timing;
    int64_t size = -1;
    if (timing.Open(timingName, &size) != 0)
        return -1;
    timing.ReadRecords();
    SdfWriter writer;
    writer.SetSignalMap(&map);
    writer.SetFileName(name);
    writer.SetInfo(&info);
    writer.SetTimestampSource(&timing);
    if (writer.Open(false) != 0)
        return -1;
    if (AppendBlocks(writer, map, {{1, 0, 0, 2, Hex("10 00 15 01")}}) != 0)
        return -1;
    SdfCloseOptions options;
    options.Clear();
    options.SetDefaults();
    return writer.Close(options);
}
