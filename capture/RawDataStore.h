#pragma once

#include "base/VelDurable.h"
#include "base/VelRes.h"

#include <QString>

#include <memory>

class QFile;

// One raw output file of a capture (its ".rawd" or its ".rawt"), written by the thread that
// delivers the sample-data packets. Packets go straight from their buffer to the file: the
// file is opened unbuffered and stays open for the whole transfer. The files outlive the
// capture, so their bytes are handed to the disk while they grow (VelDurable::WriteBack)
// rather than left for the kernel to write out later, when the encoding or the next capture
// wants the disk. They are never synced: nothing declares them whole.
class RawDataStore
{
public:
    RawDataStore();
    ~RawDataStore();
    RawDataStore(const RawDataStore&) = delete;
    RawDataStore& operator=(const RawDataStore&) = delete;

    // Closes an open file, removes an existing one (0x90050006 when it stays) and opens the
    // path empty for writing (0x90050007 on failure). The file object stays even when
    // opening failed, so Write reports the write failure, not a missing file.
    VelRes Open(const QString& path);
    // 0x90050005 without a file object; 0x90050008 when the write fails or is short.
    VelRes Write(const char* data, qint64 length);
    void Close();
    bool IsOpen() const;
    QString getFilePath() const { return filePath; }

private:
    QString filePath;
    std::unique_ptr<QFile> file;
    VelDurable::WriteBack writeBack;
};
