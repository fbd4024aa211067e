#pragma once

#include "base/LoggingQObject.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

struct BlockTable;
class FileWindow;
class SdfFile;
class SignalTable;
class VelFile;
struct SdfInfoRecord;

// Opens a sample-data file, checks it and loads its description (header,
// every index section, info section) into tables that its owner keeps. All
// reading goes through windows of the file read into memory; a file that is
// cut short or damaged gives a result code, never a read outside a window.
//
// A rejected file is closed and left as it is: it may be one that is still
// being written or appended to.
class FileReader : public LoggingQObject
{
    Q_OBJECT

public:
    // Result codes of Open.
    enum Result
    {
        Ok = 0,
        // Cannot be named or opened, empty, a window beyond the end of the file
        // or a mapping that fails, an unreadable info section.
        ErrorFile = -1,
        ErrorUuidItem = -2,    // format UUID item cut short
        ErrorVersionItem = -3, // version item cut short
        ErrorInfoOffset = -5,  // info offset unreadable
        ErrorTag = -6,         // timestamp offset unreadable, or an unknown tag
        ErrorFormat = -10,     // another format UUID
        ErrorIncomplete = -20, // being written or appended to, or inconsistent
    };

    // Bounds of what one file may define, well beyond any capture: members of
    // one composed bus, and block entries of one signal at one level (32 bytes
    // each in memory; an int-sized vector holds no more than 2^26).
    static constexpr uint32_t MaxComposedMembers = uint32_t(1) << 20;
    static constexpr uint32_t MaxBlockEntries = uint32_t(1) << 25;

    FileReader(SignalTable* signalTable, BlockTable* blockTable, SdfInfoRecord* info,
               QObject* parent = nullptr);
    ~FileReader() override;

    int Open(const SdfFile& file);
    void Close();
    bool IsOpen() const;

    // The offset just after the header's end tag.
    uint64_t HeaderEnd() const { return m_headerEnd; }
    QString FileName() const;
    QList<uint64_t> IndexOffsets() const { return m_indexOffsets; }

    // The window through which the decoder reads data blocks; null when closed.
    FileWindow* Window() const { return m_window.get(); }
    // The open file, for windows of their own; null when closed.
    VelFile* File() const { return m_file.get(); }

private:
    int ReadHeader();
    int ReadIndex();
    int ReadInfo();

    SignalTable* m_signals;
    BlockTable* m_blocks;
    SdfInfoRecord* m_info;
    std::unique_ptr<VelFile> m_file;
    std::unique_ptr<FileWindow> m_window;
    QString m_fileName;
    uint64_t m_headerEnd = 0;
    QList<uint64_t> m_indexOffsets;
    bool m_hasInfoOffset = false;
    uint64_t m_infoOffset = 0;
    uint64_t m_timestampOffset = 0;
    uint8_t m_uuid[16] = {};
    uint32_t m_version = 0;
};
