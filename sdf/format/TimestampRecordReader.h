#pragma once

#include <QFile>
#include <QString>
#include <QVector>

#include <cstdint>

class QIODevice;

// One timing record of a raw capture as the timestamp section stores it.
struct TimestampEntry
{
    uint8_t firstInvalid = 0;
    uint64_t firstValue = 0; // up to 54 bits
    bool hasSecond = false;
    uint8_t secondInvalid = 0;
    uint32_t secondValue = 0; // up to 22 bits
};

// Reads the 32-byte timing records of a raw capture's timing file and writes
// them as the timestamp section of a sample-data file.
class TimestampRecordReader
{
public:
    static constexpr int RecordSize = 32;

    // Opens the file read-only; size receives its size in bytes. 0 or -1.
    int Open(const QString& fileName, int64_t* size);
    // Reads every whole record from the current position to the end; a short
    // record at the end is ignored. The list stays the current list.
    const QVector<TimestampEntry>& ReadRecords();
    void Close();

    // Writes the section from the current list at the file's position; 0, or
    // -1 at the first short write or when ReadRecords never ran.
    int WriteSection(QIODevice* file);

    // Decodes one record; false when it has no first time value.
    static bool DecodeRecord(const uint8_t* record, TimestampEntry* entry);

    const QVector<TimestampEntry>& Entries() const { return m_entries; }

private:
    QFile m_file;
    QVector<TimestampEntry> m_entries;
    bool m_haveList = false;
};
