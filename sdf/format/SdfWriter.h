#pragma once

#include "base/VelDurable.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <memory>

class SampleSignalMap;
class SdfIndexWriter;
class TimestampRecordReader;
struct SdfBlockRecord;
struct SdfCloseOptions;
struct SdfInfoRecord;

// Owns a sample-data file while it is written: creates it (or opens it for
// appending), appends data blocks from any number of threads, and at close
// writes the index, info and timestamp sections, the header and last of all
// the state byte.
//
// A file is marked complete only when every block and section written through
// the writer reached the disk whole: after a failed write Complete() reports
// -1 and a new file keeps its "being written" state byte, so a reader never
// takes a file with lost data for a complete one. A failed append that never
// reached the header (the link record is not written after a failure) is
// undone: the file is cut back to its old size and marked complete again.
//
// The file's bytes are synced to the disk before its state byte is written, and the state
// byte before the file closes (see VelDurable); a failed sync counts as a failed write. While
// blocks and sections are appended, the bytes behind them are handed to the disk a step at a
// time and synced in the background every few steps (VelDurable::WriteBack), so that those
// syncs wait only for the tail.
class SdfWriter
{
public:
    SdfWriter();
    ~SdfWriter();
    SdfWriter(const SdfWriter&) = delete;
    SdfWriter& operator=(const SdfWriter&) = delete;

    // The table must stay alive until the file is closed.
    void SetSignalMap(const SampleSignalMap* map);
    uint32_t SignalCount() const { return m_signalCount; }
    void SetFileName(const QString& name) { m_fileName = name; }
    const QString& FileName() const { return m_fileName; }
    // Not owned; may be null (the info section then holds zeros).
    void SetInfo(const SdfInfoRecord* info) { m_info = info; }
    // Not owned; may be null (no timestamp section is written).
    void SetTimestampSource(TimestampRecordReader* source) { m_timestamps = source; }

    // New file: created (an existing one is truncated) with 1024 zero bytes.
    // Append: the state byte becomes "being appended" and writing continues
    // at the end of the file, which must hold at least the header area.
    // 0 or -1.
    int Open(bool append);

    // Thread-safe. Writes the block at the end position and records its entry
    // with the offset at which its bytes lie. 0, or -1 when the writer is not
    // open or the bytes could not all be written (no entry then, and the file
    // will not be marked complete).
    int AppendBlock(SdfBlockRecord* block);
    // Appends n blocks whose bytes lie back to back at data (each record's
    // data pointing into it) with one write; 0 when all are in the file.
    int AppendBlocks(SdfBlockRecord* blocks, size_t n, const uint8_t* data, size_t size);

    // Each writes its section at the current end and stores its offset; 0 or -1.
    int WriteIndex(uint64_t* offset);
    int WriteInfo(uint64_t* offset);
    // Without a timestamp source: writes nothing, leaves offset alone, 0.
    int WriteTimestamps(uint64_t* offset);
    // Writes the header at offset 0, except its first byte, which is the
    // state byte that Complete() writes. The write position is kept.
    int WriteHeader(const uint8_t* bytes, int length);
    // Writes bytes at position - 1 (the index link record over the end tag);
    // -1 when they would leave the header area.
    int WriteAt(uint64_t position, const uint8_t* bytes, int length);
    // Writes the state byte "complete" when nothing failed (or when a failed
    // append left the header untouched), then closes the file. 0, or -1 when
    // the file was not open or a write failed before.
    int Complete();

    // The whole close under the options: sections, header, index link record,
    // Complete(). A failing step does not stop the later ones; the result is
    // -1 when anything failed, and the file is then not marked complete.
    int Close(const SdfCloseOptions& options);

    uint64_t EndPosition() const;
    bool IsOpen() const;
    bool HasFailed() const;

private:
    int Fail(); // with the mutex held
    void MarkFailed();
    int WriteBytesAt(qint64 offset, const uint8_t* bytes, int length);
    // Reserves disk space ahead of the blocks (with the mutex held), and
    // gives back what is left past the end before the file closes.
    void ReserveFor(size_t size);
    void ReleaseReserve();

    uint32_t m_signalCount = 0;
    std::unique_ptr<SdfIndexWriter> m_index;
    const SdfInfoRecord* m_info = nullptr;
    TimestampRecordReader* m_timestamps = nullptr;
    QString m_fileName;
    // Guards everything below: block appends come from several threads.
    mutable QMutex m_mutex;
    QFile m_file;
    uint64_t m_endPosition = 0;
    VelDurable::WriteBack m_writeBack;
    bool m_failed = false;
    bool m_appending = false;
    qint64 m_appendStart = 0; // the file size before an append
    bool m_headerTouched = false;
    uint64_t m_reservedEnd = 0; // 0: no space reserved past the file's end
    bool m_reserveFailed = false;
};
