/*
 * Converts a timing file into a timestamp section. ReadRecords passes each whole record through
 * DecodeRecord and keeps those with a first value; WriteSection then writes the entry count and,
 * for each entry, a flag byte followed by the values it announces as VarInts. ReadRecords has to
 * run before WriteSection, but the file may be closed in between because the entries are held in
 * memory.
 */
#include "sdf/format/TimestampRecordReader.h"

#include "sdf/format/SdfFormat.h"
#include "sdf/format/VarInt.h"

#include <QByteArray>
#include <QIODevice>

int TimestampRecordReader::Open(const QString& fileName, int64_t* size)
{
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::ReadOnly))
        return -1;
    if (size)
        *size = m_file.size();
    return 0;
}

void TimestampRecordReader::Close()
{
    m_file.close();
}

bool TimestampRecordReader::DecodeRecord(const uint8_t* r, TimestampEntry* entry)
{
    // Records without this bit are dropped, and the caller's entry is left untouched.
    if (!(r[15] & 0x40))
        return false;
    TimestampEntry e;
    e.firstInvalid = (r[10] & 0x80) ? 1 : 0;
    if (e.firstInvalid) {
        // An invalid counter reads as 54 one bits, cut to 22 below when the wide flag is clear.
        e.firstValue = 0x3FFFFFFFFFFFFFull;
    } else {
        // Bytes 4 to 9, least significant first, give bits 0 to 47; the low six bits of byte 10
        // give bits 48 to 53, and its top two bits are flags.
        uint64_t v = 0;
        for (int i = 9; i >= 4; --i)
            v = (v << 8) | r[i];
        e.firstValue = v | (uint64_t(r[10] & 0x3F) << 48);
    }
    // Without the wide flag the counter is only 22 bits wide.
    if (!(r[10] & 0x40))
        e.firstValue &= 0x3FFFFF;
    if (r[15] & 0x20) {
        e.hasSecond = true;
        e.secondInvalid = (r[13] & 0x80) ? 1 : 0;
        e.secondValue = e.secondInvalid
                            ? 0x3FFFFFu
                            : (uint32_t(r[11]) | uint32_t(r[12]) << 8 | uint32_t(r[13] & 0x3F) << 16);
    }
    *entry = e;
    return true;
}

const QVector<TimestampEntry>& TimestampRecordReader::ReadRecords()
{
    m_entries.clear();
    // Set even when the file is not open, so WriteSection then writes a section with a count of 0.
    m_haveList = true;
    if (!m_file.isOpen())
        return m_entries;
    uint8_t record[RecordSize];
    while (!m_file.atEnd()) {
        const qint64 n = m_file.read(reinterpret_cast<char*>(record), RecordSize);
        if (n <= 0)
            break;
        if (n < RecordSize)
            continue;
        TimestampEntry entry;
        if (DecodeRecord(record, &entry))
            m_entries.append(entry);
    }
    return m_entries;
}

int TimestampRecordReader::WriteSection(QIODevice* file)
{
    if (!m_haveList)
        return -1;
    // Built in memory and written in pieces of bounded size, so a long capture
    // costs few writes.
    QByteArray out;
    auto flush = [&]() {
        const bool ok = file->write(out) == out.size();
        out.clear();
        return ok;
    };
    auto put = [&](uint64_t value) {
        uint8_t bytes[VarInt::MaxBytes + 1];
        const int n = VarInt::Encode(value, 8, bytes);
        out.append(reinterpret_cast<const char*>(bytes), n);
        return n > 0;
    };
    if (!put(uint64_t(m_entries.size())))
        return -1;
    for (const TimestampEntry& e : m_entries) {
        uint8_t flags = Sdf::TimestampFirstPresent;
        if (e.firstInvalid)
            flags |= Sdf::TimestampFirstInvalid;
        if (e.hasSecond) {
            flags |= Sdf::TimestampSecondPresent;
            if (e.secondInvalid)
                flags |= Sdf::TimestampSecondInvalid;
        }
        out.append(char(flags));
        // An invalid value is told by its flag alone and takes no bytes, so a reader must test the
        // flags before it expects a VarInt.
        if (!e.firstInvalid && !put(e.firstValue))
            return -1;
        if (e.hasSecond && !e.secondInvalid && !put(e.secondValue))
            return -1;
        // Tested after a whole entry, so a piece can run slightly past 64 KiB.
        if (out.size() >= 64 * 1024 && !flush())
            return -1;
    }
    return flush() ? 0 : -1;
}
