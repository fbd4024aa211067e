#include "sdf/export/ExImFileIntf.h"

#include "sdf/export/ExportRecord.h"

#include <QDateTime>
#include <QFileInfo>

ExImFileIntf::~ExImFileIntf()
{
    CloseFile();
}

bool ExImFileIntf::CanCreateFile()
{
    if (!m_record)
        return false;
    // A file made here goes again, so that the export's own creates it anew:
    // truncating a file, even an empty one, makes the file system write out
    // all that was written when it closes, a wait of its own at the end.
    const bool existed = QFile::exists(FileName());
    QFile probe(FileName());
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    if (!existed)
        probe.remove();
    return true;
}

void ExImFileIntf::SetTimeSuffix(bool on)
{
    m_timeSuffix.clear();
    if (on)
        m_timeSuffix = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_hhmmss"));
}

int ExImFileIntf::Open(bool forWriting)
{
    CloseFile();
    m_file.setFileName(FileName());
    // Unbuffered: the text is buffered here already, and each of its writes is then one write
    // of the file, whose end the write-back knows.
    QIODevice::OpenMode mode = forWriting
                                   ? (QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
                                   : QIODevice::ReadOnly;
    if (m_record && m_record->format == 0)
        mode |= QIODevice::Text;
    if (!m_file.open(mode))
        return ErrorOpen;
    if (forWriting)
        m_writeBack.Start(m_file.handle(), 0, VelDurable::WriteBack::FinalSync::Yes);
    m_used = 0;
    m_writeFailed = false;
    return 0;
}

int ExImFileIntf::Close(uint64_t)
{
    CloseFile();
    return m_writeFailed ? ErrorWrite : 0;
}

void ExImFileIntf::WriteRow(const ExImDataSignals&)
{
    ++m_rowNumber;
}

QString ExImFileIntf::BuildFileName(const QString& extension) const
{
    if (!m_record)
        return QString();
    QString name = QStringLiteral("%1/%2").arg(m_record->outputFolder,
                                               QFileInfo(m_record->outputName).completeBaseName());
    if (QFileInfo(name).suffix() != extension)
        name += QLatin1Char('.') + extension;
    if (!m_timeSuffix.isEmpty()) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        name.insert(dot, QLatin1Char('_') + m_timeSuffix);
    }
    return name;
}

char* ExImFileIntf::PutDecimal(char* out, uint64_t value)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    return out;
}

void ExImFileIntf::PutNumber(uint64_t value)
{
    char text[20];
    Put(text, size_t(PutDecimal(text, value) - text));
}

void ExImFileIntf::FlushBuffer()
{
    if (m_used)
        WriteOut(m_buffer.data(), m_used);
    m_used = 0;
}

void ExImFileIntf::WriteOut(const char* data, size_t size)
{
    if (!m_file.isOpen() || m_writeFailed)
        return;
    if (m_file.write(data, qint64(size)) != qint64(size))
        m_writeFailed = true;
    else
        m_writeBack.Written(m_file.pos());
}

void ExImFileIntf::CloseFile()
{
    if (!m_file.isOpen())
        return;
    FlushBuffer();
    if (!m_file.flush())
        m_writeFailed = true;
    // The job syncs the file by its name once it is closed, a sync that no longer learns of a
    // write-out the disk refused to a background sync or a wait on this descriptor.
    if (!m_writeBack.Stop())
        m_writeFailed = true;
    m_file.close();
}
