#pragma once

#include <cstdint>

class VelFile;

// The read cursor of the sample-data reader: a memory-mapped window of the
// file. Every read goes through Cursor()/Remaining(), so nothing outside the
// mapped bytes is ever touched. Mapping a new window releases the previous one
// (when the file can unmap), so a long reading sweep does not pile up
// mappings.
class FileWindow
{
public:
    explicit FileWindow(VelFile* file);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // Stays as set until set again; Map cuts it at the end of the file.
    void SetWindowSize(uint64_t size) { m_windowSize = size; }
    uint64_t WindowSize() const { return m_windowSize; }

    // 0, or -1 when offset lies beyond the file, the window would be empty or
    // the mapping fails.
    int Map(uint64_t offset);
    // 0, or -1 when n exceeds the bytes left in the window.
    int Advance(uint64_t n);

    const uint8_t* Cursor() const { return m_cursor; }
    uint64_t Remaining() const { return m_remaining; }
    uint64_t Position() const { return m_position; }
    uint64_t FileSize() const { return m_fileSize; }
    bool Clipped() const { return m_clipped; }

private:
    void Unmap();

    VelFile* m_file;
    uint64_t m_fileSize = 0;
    uint64_t m_position = 0;
    const uint8_t* m_cursor = nullptr;
    uint64_t m_windowSize = 1024;
    uint64_t m_remaining = 0;
    bool m_clipped = false;
    uint8_t* m_mapped = nullptr;
};
