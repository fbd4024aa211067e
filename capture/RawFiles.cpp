/*
 * Defines the byte formats of a capture's raw files: bit-packed sample rows, fixed-size timing
 * records and an XML description of the signals and capture settings. A row layout is computed
 * once from the configuration, after which its fields are written or read by bit offset in memory
 * the caller provides. The description goes out through Encode and Write and comes back through
 * Read and Decode. Failures are returned as result entries.
 */
#include "capture/RawFiles.h"

#include "common/KsErrorCodes.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>

namespace {

// Marks the root element of the description; DecodeInfo refuses a text whose Uuid differs,
// ignoring case.
const char* const kInfoUuid = "{da9cf284-1b1f-4852-9de5-1849e0804fd0}";

// Bits count from the least significant bit of byte 0, so bit 10 is bit 2 of byte 1.
bool RowBit(const uint8_t* row, uint32_t bit)
{
    return (row[bit / 8] >> (bit % 8)) & 1;
}

void SetRowBit(uint8_t* row, uint32_t bit, bool on)
{
    const uint8_t mask = uint8_t(1u << (bit % 8));
    row[bit / 8] = on ? uint8_t(row[bit / 8] | mask) : uint8_t(row[bit / 8] & ~mask);
}

} // namespace

QString RawFiles::Name(const QString& samplesFile, const QString& suffix)
{
    const QFileInfo samples(samplesFile);
    // Only the last suffix is replaced: "/data/run.1.sdf" with ".rawd" becomes "/data/run.1.rawd".
    return QString("%1/%2%3").arg(samples.path(), samples.completeBaseName(), suffix);
}

RawRowLayout::RawRowLayout(const CaptureConfigKarvo& config, bool skipTriggerProbes)
{
    const QList<CcProbeInfo>& probes = config.getProbeInfos();
    for (int i = 0; i < probes.size(); ++i) {
        if (skipTriggerProbes && probes[i].isTrigger)
            continue;
        // A skipped trigger probe takes neither bits nor a field, so field numbers can differ from
        // probe indices. With widths 3, 1 (trigger, skipped) and 8, the offsets are 0 and 3 and
        // the total is 11.
        fields.append(Field{i, totalWidth, probes[i].width});
        totalWidth += probes[i].width;
    }
    // Rounds up to whole 16-bit words: without padding, 11 bits take 2 bytes and 17 bits take 4.
    rowBytes = ((totalWidth + config.getDataPadding() + 15) / 16) * 2;
}

void RawRowLayout::Put(uint8_t* row, int field, const uint8_t* value) const
{
    const Field& f = fields[field];
    // Fields are not byte-aligned, so bits are set one by one and neighbours sharing a byte keep
    // their values.
    for (uint32_t i = 0; i < f.width; ++i)
        SetRowBit(row, f.offset + i, RowBit(value, i));
}

void RawRowLayout::Get(const uint8_t* row, int field, uint8_t* value) const
{
    const Field& f = fields[field];
    // Clears the whole bytes the value occupies, so with a width of 11 the bits 11 to 15 of the
    // result are 0.
    std::memset(value, 0, (f.width + 7) / 8);
    for (uint32_t i = 0; i < f.width; ++i)
        SetRowBit(value, i, RowBit(row, f.offset + i));
}

void RawRowLayout::PutU64(uint8_t* row, int field, uint64_t value) const
{
    const Field& f = fields[field];
    // Bits from 64 up are written as 0; the range test must come first, as shifting a 64-bit value
    // by 64 or more is undefined.
    for (uint32_t i = 0; i < f.width; ++i)
        SetRowBit(row, f.offset + i, i < 64 && ((value >> i) & 1));
}

uint64_t RawRowLayout::GetU64(const uint8_t* row, int field) const
{
    const Field& f = fields[field];
    uint64_t value = 0;
    // A field wider than 64 bits yields its low 64 bits only.
    for (uint32_t i = 0; i < f.width && i < 64; ++i)
        value |= uint64_t(RowBit(row, f.offset + i)) << i;
    return value;
}

VelRes RawRowLayout::CheckFileSize(qint64 size)
{
    VelRes res;
    // The row length plays no part here: with 4-byte rows, a size of 6 still passes.
    if (size % 2 != 0)
        res.AddEntry(KsErr::RawSampleFileSizeInvalid,
                     QString("Raw samples file size %1 is not a multiple of 16 bits.").arg(size));
    return res;
}

void RawTimingRecord::Encode(const TimestampEntry& entry, uint8_t* r)
{
    std::memset(r, 0, kSize);
    r[15] = 0x40;
    if (entry.firstInvalid) {
        r[10] = 0xC0;
    } else {
        // The low 48 bits go to bytes 4 to 9, least significant byte first.
        for (int i = 0; i < 6; ++i)
            r[4 + i] = uint8_t(entry.firstValue >> (8 * i));
        // Byte 10 holds bits 48 to 53 of the value together with the 0x40 mark: 0x3FFFFF leaves it
        // at 0, while 0x400000 sets 0x40.
        const uint8_t high = uint8_t((entry.firstValue >> 48) & 0x3F);
        // Values that fit 22 bits are written narrow, as the hardware's short counter.
        r[10] = entry.firstValue > 0x3FFFFF ? uint8_t(0x40 | high) : high;
    }
    // Without a second value, bytes 11 to 13 stay 0. With one, its low 22 bits are stored, so
    // 0x123456 gives 0x56, 0x34, 0x12; higher bits are cut off.
    if (entry.hasSecond) {
        r[15] |= 0x20;
        if (entry.secondInvalid) {
            r[13] = 0x80;
        } else {
            r[11] = uint8_t(entry.secondValue);
            r[12] = uint8_t(entry.secondValue >> 8);
            r[13] = uint8_t((entry.secondValue >> 16) & 0x3F);
        }
    }
}

QByteArray RawTimingRecord::Encode(const QVector<TimestampEntry>& entries)
{
    QByteArray out(entries.size() * kSize, '\0');
    for (int i = 0; i < entries.size(); ++i)
        Encode(entries[i], reinterpret_cast<uint8_t*>(out.data()) + i * kSize);
    return out;
}

VelRes RawTimingRecord::CheckFileSize(qint64 size)
{
    VelRes res;
    // An empty file passes, as 0 is a multiple of the record size.
    if (size % kSize != 0)
        res.AddEntry(KsErr::RawTimingFileSizeInvalid,
                     QString("Raw timing file size %1 is not a multiple of 32 bytes.").arg(size));
    return res;
}

QByteArray RawInfoFile::Encode(const CaptureConfigKarvo& config)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartElement("RawDataInfo");
    xml.writeAttribute("Uuid", kInfoUuid);
    xml.writeStartElement("Signals");
    for (const CcProbeInfo& probe : config.getProbeInfos()) {
        xml.writeEmptyElement("Signal");
        xml.writeAttribute("Name", probe.name);
        xml.writeAttribute("Width", QString::number(probe.width));
    }
    xml.writeEndElement();
    xml.writeEmptyElement("Capture");
    xml.writeAttribute("NrOfCaptures", QString::number(config.getNrOfCaptures()));
    xml.writeAttribute("SamplesPerCapture", QString::number(config.getSamplesPerCapture()));
    xml.writeAttribute("TriggerPosition", QString::number(config.getTriggerPosition()));
    // Closes RawDataInfo: Capture was written as an empty element and needs no end of its own.
    xml.writeEndElement();
    xml.writeEndDocument();
    // Auto-formatting puts a line break before the first element when no declaration precedes it.
    if (text.startsWith('\n'))
        text.remove(0, 1);
    return text;
}

namespace {

bool ReadNumber(const QXmlStreamAttributes& attributes, const char* name, qint64* value)
{
    // A missing attribute reads as empty text, which fails the conversion just as a malformed
    // number does.
    bool ok = false;
    *value = attributes.value(QLatin1String(name)).toLongLong(&ok);
    return ok;
}

// Returns the reason for a refusal, or an empty string on success. It fills info as it goes, so
// after a refusal info may be partly filled and Decode resets it. Signals must come before
// Capture.
QString DecodeInfo(QXmlStreamReader& xml, RawInfoFile::Info* info)
{
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("RawDataInfo"))
        return "no RawDataInfo element";
    if (xml.attributes().value("Uuid").compare(QLatin1String(kInfoUuid), Qt::CaseInsensitive) != 0)
        return "not the raw data info uuid";
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Signals"))
        return "no Signals element";
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Signal"))
            return QString("unexpected element %1").arg(xml.name().toString());
        CcProbeInfo probe;
        probe.name = xml.attributes().value("Name").toString();
        bool ok = false;
        probe.width = xml.attributes().value("Width").toUInt(&ok);
        if (!ok || !xml.attributes().hasAttribute("Name"))
            return "a Signal without a name or a decimal width";
        info->probes.append(probe);
        // Moves to the end of this Signal, so that the next call finds its sibling and not a
        // child.
        xml.skipCurrentElement();
    }
    // The loop ends both at the closing Signals tag and on malformed XML; this tells them apart.
    if (xml.hasError())
        return xml.errorString();
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Capture"))
        return "no Capture element";
    const QXmlStreamAttributes capture = xml.attributes();
    if (!ReadNumber(capture, "NrOfCaptures", &info->nrOfCaptures) ||
        !ReadNumber(capture, "SamplesPerCapture", &info->samplesPerCapture) ||
        !ReadNumber(capture, "TriggerPosition", &info->triggerPosition))
        return "a Capture number is missing or not decimal";
    xml.skipCurrentElement();
    // Reading on to the end makes damage after Capture, such as a missing closing tag, count as an
    // error.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return xml.errorString();
    return QString();
}

} // namespace

VelRes RawInfoFile::Decode(const QByteArray& text, Info* info)
{
    VelRes res;
    *info = Info();
    QXmlStreamReader xml(text);
    const QString why = DecodeInfo(xml, info);
    if (!why.isEmpty()) {
        *info = Info();
        res.AddEntry(KsErr::CcRawInfoInvalid, QString("Raw data info is not valid: %1.").arg(why));
    }
    return res;
}

VelRes RawInfoFile::Write(const QString& path, const CaptureConfigKarvo& config)
{
    VelRes res;
    const QByteArray text = Encode(config);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        res.AddEntry(KsErr::CcRawInfoWriteFailed,
                     QString("Failed to write raw data info file %1: %2").arg(path, file.errorString()));
        return res;
    }
    // A short write or a failed close leaves a damaged description: that is a failure too.
    if (file.write(text) != text.size() || !file.flush()) {
        // QFile buffers what write accepts, so a full disk may show only at the flush.
        res.AddEntry(KsErr::CcRawInfoWriteFailed,
                     QString("Failed to write raw data info file %1: %2").arg(path, file.errorString()));
    }
    file.close();
    return res;
}

VelRes RawInfoFile::Read(const QString& path, Info* info)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *info = Info();
        VelRes res;
        res.AddEntry(KsErr::CcRawInfoReadFailed,
                     QString("Failed to read raw data info file %1: %2").arg(path, file.errorString()));
        return res;
    }
    // readAll cannot report an error, so a file cut short inside the root element is reported by
    // Decode as invalid, not as unreadable.
    return Decode(file.readAll(), info);
}
