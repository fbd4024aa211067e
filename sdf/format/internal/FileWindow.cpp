/*
 * Reads a window of the file into memory and moves a cursor through it. Map clears the cursor
 * first and sets it again only once every byte has arrived, so after a failed Map nothing remains
 * to be read.
 */
#include "sdf/format/internal/FileWindow.h"

#include "base/VelFile.h"

#include <QFileDevice>

#include <cerrno>
#include <unistd.h>

FileWindow::FileWindow(VelFile* file) : m_file(file)
{
    const qint64 size = file ? file->size() : 0;
    m_fileSize = size > 0 ? uint64_t(size) : 0;
}

FileWindow::~FileWindow() = default;

void FileWindow::Clear()
{
    m_cursor = nullptr;
    m_remaining = 0;
}

int FileWindow::Map(uint64_t offset)
{
    Clear();
    // Positional reads leave the file's own position alone.
    auto* device = dynamic_cast<QFileDevice*>(m_file);
    const int fd = device ? device->handle() : -1;
    if (fd < 0 || offset > m_fileSize)
        return -1;
    m_clipped = false;
    // Offset 900 in a file of 1000 bytes cuts a window of 1024 to 100. The cut size is stored, so
    // later Map calls use it until SetWindowSize is called.
    if (m_windowSize > m_fileSize - offset) {
        m_windowSize = m_fileSize - offset;
        m_clipped = true;
    }
    if (m_windowSize == 0 || m_windowSize > MaxWindowSize)
        return -1;
    // A large index window is not kept once the windows are block-sized again.
    if (m_bytes.capacity() > (uint64_t(16) << 20) && m_bytes.capacity() > 4 * m_windowSize)
        std::vector<uint8_t>().swap(m_bytes);
    m_bytes.resize(size_t(m_windowSize));
    uint64_t got = 0;
    while (got < m_windowSize) {
        const ssize_t n = ::pread(fd, m_bytes.data() + got, size_t(m_windowSize - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // The file size was taken at construction, so a file that shrank since then ends here with
        // 0 bytes.
        if (n <= 0)
            break;
        got += uint64_t(n);
    }
    if (got != m_windowSize) {
        // Offsets and sizes refused above do not set this flag.
        m_readFailed = true;
        return -1;
    }
    m_cursor = m_bytes.data();
    m_position = offset;
    m_remaining = m_windowSize;
    return 0;
}

int FileWindow::Advance(uint64_t n)
{
    if (n > m_remaining)
        return -1;
    m_cursor += n;
    m_position += n;
    m_remaining -= n;
    return 0;
}
