#pragma once

#include <cstdint>
#include <vector>

class VelFile;

// The read cursor of the sample-data reader: a window of the file read into
// memory. Every read goes through Cursor()/Remaining(), so nothing outside the
// window's bytes is ever touched. The bytes are read, not mapped: another
// process may cut the file short at any time, and a mapped page past the new
// end would end the server at the first touch, where a read just comes back
// short. Such a short read fails the window and is remembered (ReadFailed), so
// that the reader's users can tell a damaged file from one that ends there.
class FileWindow
{
public:
    // Larger windows are refused rather than allocated: no section or block
    // the writer produces comes near this.
    static constexpr uint64_t MaxWindowSize = uint64_t(256) << 20;

    explicit FileWindow(VelFile* file);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // Stays as set until set again; Map cuts it at the end of the file.
    void SetWindowSize(uint64_t size) { m_windowSize = size; }
    uint64_t WindowSize() const { return m_windowSize; }

    // 0, or -1 when offset lies beyond the file, the window would be empty or
    // too large, or the bytes cannot all be read.
    int Map(uint64_t offset);
    // 0, or -1 when n exceeds the bytes left in the window.
    int Advance(uint64_t n);

    const uint8_t* Cursor() const { return m_cursor; }
    uint64_t Remaining() const { return m_remaining; }
    uint64_t Position() const { return m_position; }
    uint64_t FileSize() const { return m_fileSize; }
    bool Clipped() const { return m_clipped; }
    // Some window since the file was opened could not be read whole: the file
    // was cut short or failed while it was read.
    bool ReadFailed() const { return m_readFailed; }

private:
    void Clear();

    VelFile* m_file;
    uint64_t m_fileSize = 0;
    uint64_t m_position = 0;
    const uint8_t* m_cursor = nullptr;
    uint64_t m_windowSize = 1024;
    uint64_t m_remaining = 0;
    bool m_clipped = false;
    bool m_readFailed = false;
    std::vector<uint8_t> m_bytes;
};
