#pragma once

#include "base/VelDurable.h"
#include "common/KsErrorCodes.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ExImDataSignals;
struct ExportRecord;

// Base of the export writers: owns the output file, names it, numbers the
// rows and buffers the text. Output goes to the file in large writes, so an
// export's memory stays the same whatever its length; the written bytes are
// handed to the disk as the file grows and synced in the background every few
// steps (VelDurable::WriteBack), so that the sync that puts a finished export
// in place waits only for the tail.
//
// Calling order: SetExportRecord, SetTimeSuffix, CanCreateFile, Open(true),
// then per range SetRowNumber and WriteRow, and finally Close.
class ExImFileIntf
{
public:
    // Open's failure code. Callers know a failed export open by this code, although
    // its table text speaks of the network configuration file.
    static constexpr int ErrorOpen = int(KsErr::NetCfgReadFailed);
    // Close's code when some text could not be written.
    static constexpr int ErrorWrite = -1;

    ExImFileIntf() = default;
    virtual ~ExImFileIntf();
    ExImFileIntf(const ExImFileIntf&) = delete;
    ExImFileIntf& operator=(const ExImFileIntf&) = delete;

    virtual void SetExportRecord(ExportRecord* record) { m_record = record; }
    // Creates the file and closes it again; false without an export record.
    virtual bool CanCreateFile();
    // On: the file name gets the current local time as "yyMMdd_hhmmss".
    virtual void SetTimeSuffix(bool on);
    // 0 or ErrorOpen. Opening for writing replaces an existing file.
    virtual int Open(bool forWriting);
    // 0, or ErrorWrite when any text could not be written.
    virtual int Close(uint64_t lastSampleIndex);
    virtual QString FileName() const = 0;
    virtual void SetRowNumber(uint64_t rowNumber) { m_rowNumber = rowNumber; }
    virtual void WriteRow(const ExImDataSignals& data);

    // Text of rowCount rows formatted elsewhere, in order.
    void WriteText(const char* text, size_t size, uint64_t rowCount)
    {
        Put(text, size);
        m_rowNumber += rowCount;
    }

    uint64_t RowNumber() const { return m_rowNumber; }
    // Writes value's decimal digits at out; returns their end.
    static char* PutDecimal(char* out, uint64_t value);
    const QString& TimeSuffix() const { return m_timeSuffix; }

protected:
    // "<folder>/<complete base name of the output name>", the extension
    // added unless it ends in it already, the time suffix before the last dot.
    QString BuildFileName(const QString& extension) const;

    void Put(const char* text, size_t size)
    {
        if (m_used + size > m_buffer.size())
            FlushBuffer();
        if (size > m_buffer.size()) {
            WriteOut(text, size);
            return;
        }
        char* out = m_buffer.data() + m_used;
        if (size <= 16) {
            // Most pieces are a few characters: cheaper than a call.
            for (size_t i = 0; i < size; ++i)
                out[i] = text[i];
        } else {
            std::memcpy(out, text, size);
        }
        m_used += size;
    }
    void Put(const QByteArray& text) { Put(text.constData(), size_t(text.size())); }
    void Put(char c)
    {
        if (m_used == m_buffer.size())
            FlushBuffer();
        m_buffer[m_used++] = c;
    }
    void PutNumber(uint64_t value);
    // Room for n bytes (at most the buffer's size) at the end of the text;
    // Commit(end) takes what was written up to end.
    char* Reserve(size_t n)
    {
        if (m_used + n > m_buffer.size())
            FlushBuffer();
        return m_buffer.data() + m_used;
    }
    void Commit(const char* end) { m_used = size_t(end - m_buffer.data()); }
    size_t BufferSize() const { return m_buffer.size(); }
    void FlushBuffer();
    bool IsOpen() const { return m_file.isOpen(); }

    ExportRecord* m_record = nullptr;
    uint64_t m_rowNumber = 0;

private:
    void WriteOut(const char* data, size_t size);
    void CloseFile();

    QFile m_file;
    VelDurable::WriteBack m_writeBack;
    QString m_timeSuffix;
    std::vector<char> m_buffer = std::vector<char>(size_t(1) << 20);
    size_t m_used = 0;
    bool m_writeFailed = false;
};
