#pragma once

#include "base/VelRes.h"
#include "capture/CaptureConfigKarvo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>

struct TimestampEntry;

// The three raw files of a capture, beside its samples file: ".rawd" holds the sample rows,
// ".rawt" the 32-byte timing records, ".rawi" the description of both. The download appends to
// the first two; the encoding reads them back into the samples file.
namespace RawFiles {

// "<folder>/<complete base name><suffix>" of the samples file: all but its last suffix stays.
QString Name(const QString& samplesFile, const QString& suffix);
inline QString SamplesName(const QString& samplesFile)
{
    return Name(samplesFile, QStringLiteral(".rawd"));
}
inline QString TimingName(const QString& samplesFile)
{
    return Name(samplesFile, QStringLiteral(".rawt"));
}
inline QString InfoName(const QString& samplesFile)
{
    return Name(samplesFile, QStringLiteral(".rawi"));
}

} // namespace RawFiles

// The layout of one ".rawd" row: the probes' bits one after the other from row bit 0 (bit 0 of
// byte 0), then the padding, rounded up to whole 16-bit words.
class RawRowLayout
{
public:
    struct Field
    {
        int probe = 0;       // index in the configuration's probe list
        uint32_t offset = 0; // row bit of the field's bit 0
        uint32_t width = 0;
    };

    // Trigger probes have no bits in the row when skipTriggerProbes is set.
    RawRowLayout(const CaptureConfigKarvo& config, bool skipTriggerProbes);

    const QVector<Field>& Fields() const { return fields; }
    uint32_t TotalWidth() const { return totalWidth; }
    uint32_t RowBytes() const { return rowBytes; }

    // A field's value, bit 0 in bit 0 of byte 0 of value; (width + 7) / 8 bytes.
    void Put(uint8_t* row, int field, const uint8_t* value) const;
    void Get(const uint8_t* row, int field, uint8_t* value) const;
    // The same for the low 64 bits of a field; a wider field gets zeros above them.
    void PutU64(uint8_t* row, int field, uint64_t value) const;
    uint64_t GetU64(const uint8_t* row, int field) const;

    // A ".rawd" holds whole 16-bit words: 0x80050004 for an odd size.
    static VelRes CheckFileSize(qint64 size);

private:
    QVector<Field> fields;
    uint32_t totalWidth = 0;
    uint32_t rowBytes = 0;
};

// One 32-byte record of a ".rawt" file, the fields the encoding takes from it: byte 15 bit 6
// (a first time value) and bit 5 (a second one); the first value in bytes 4 to 9 and the low
// six bits of byte 10, whose bit 6 marks it 54 bits wide (else 22) and bit 7 invalid; the
// second value in bytes 11 to 13 (22 bits), bit 7 of byte 13 marking it invalid. Every other
// byte is 0 when written here. Decoding is TimestampRecordReader::DecodeRecord.
namespace RawTimingRecord {

constexpr int kSize = 32;

void Encode(const TimestampEntry& entry, uint8_t* record);
QByteArray Encode(const QVector<TimestampEntry>& entries);
// A ".rawt" holds whole records: 0x80050008 otherwise.
VelRes CheckFileSize(qint64 size);

} // namespace RawTimingRecord

// The ".rawi" description: an XML document without declaration, indented by 1:
//
//   <RawDataInfo Uuid="{da9cf284-1b1f-4852-9de5-1849e0804fd0}">
//    <Signals>
//     <Signal Name="clk" Width="1"/>
//    </Signals>
//    <Capture NrOfCaptures="1" SamplesPerCapture="1024" TriggerPosition="512"/>
//   </RawDataInfo>
//
// Every probe is listed, trigger probes included. The system writes it and never reads it;
// Decode is for the tools and tests that check it.
namespace RawInfoFile {

struct Info
{
    QList<CcProbeInfo> probes; // isTrigger is not stored
    qint64 nrOfCaptures = 0;
    qint64 samplesPerCapture = 0;
    qint64 triggerPosition = 0;
};

QByteArray Encode(const CaptureConfigKarvo& config);
// 0x8004000A when the text is no such document.
VelRes Decode(const QByteArray& text, Info* info);
// Truncates or creates the file; 0x80040008 when it cannot be opened or fully written.
VelRes Write(const QString& path, const CaptureConfigKarvo& config);
// 0x80040009 when it cannot be read, else what Decode gives.
VelRes Read(const QString& path, Info* info);

} // namespace RawInfoFile
