#include "sdf/format/internal/FileWindow.h"

#include "base/VelFile.h"

#include <QFileDevice>

FileWindow::FileWindow(VelFile* file) : m_file(file)
{
    const qint64 size = file ? file->size() : 0;
    m_fileSize = size > 0 ? uint64_t(size) : 0;
}

FileWindow::~FileWindow()
{
    Unmap();
}

void FileWindow::Unmap()
{
    if (m_mapped) {
        if (auto* device = dynamic_cast<QFileDevice*>(m_file))
            device->unmap(m_mapped);
        m_mapped = nullptr;
    }
    m_cursor = nullptr;
    m_remaining = 0;
}

int FileWindow::Map(uint64_t offset)
{
    Unmap();
    if (!m_file || offset > m_fileSize)
        return -1;
    m_clipped = false;
    if (m_windowSize > m_fileSize - offset) {
        m_windowSize = m_fileSize - offset;
        m_clipped = true;
    }
    if (m_windowSize == 0)
        return -1;
    uint8_t* p = m_file->map(qint64(offset), qint64(m_windowSize));
    if (!p)
        return -1;
    m_mapped = p;
    m_cursor = p;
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
