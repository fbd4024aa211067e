/*
 * Ties one sample-data file to a decoder and forwards signal lookups and value reads to it,
 * answering null, zero or an empty list while none is open. Only Lock and Unlock touch the mutex,
 * so a caller that shares the object brackets its own run of reads with them. After a failed Open,
 * the static OpenFailureText looks at the file again to word the reason.
 */
#include "sdf/format/SdfIntf.h"

#include "sdf/format/CfgFileLocal.h"
#include "sdf/format/FileReader.h"
#include "sdf/format/SdfFile.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

SdfIntf::SdfIntf(QObject* parent) : LoggingQObject(parent) {}

SdfIntf::~SdfIntf()
{
    Close();
}

int SdfIntf::Open(SdfFile* file)
{
    // Resetting to the pointer already held would delete the file and keep a dangling pointer, so
    // reopening the same object skips it.
    if (file != m_file.get())
        m_file.reset(file);
    // Drops the decoder and configuration file but not m_file, so FileName still answers after a
    // close or a failed open.
    Close();
    if (!m_file)
        return FileReader::ErrorFile;
    m_decoder = std::make_unique<SignalDataBaseDecoder>();
    connect(m_decoder.get(), &LoggingQObject::Log, this, &LoggingQObject::Log);
    const int result = m_decoder->Open(*m_file);
    if (result != 0) {
        Close();
        return result;
    }
    const QString name = m_file->getFileName();
    if (!name.isEmpty()) {
        // run1.sdf gives run1.cfg; a name without ".sdf" gets "cfg" appended.
        const int dot = name.lastIndexOf(QLatin1String(".sdf"));
        // Whatever follows the last ".sdf" is dropped too: run1.sdf.bak gives run1.cfg.
        m_cfgFile =
            std::make_unique<CfgFileLocal>((dot >= 0 ? name.left(dot + 1) : name) + QStringLiteral("cfg"));
    }
    return 0;
}

void SdfIntf::Close()
{
    m_decoder.reset();
    m_cfgFile.reset();
}

const SignalDefinition* SdfIntf::FindSignal(uint32_t id) const
{
    return m_decoder ? m_decoder->FindSignal(id) : nullptr;
}

uint64_t SdfIntf::SampleCount() const
{
    return m_decoder ? m_decoder->Info().rowCount : 0;
}

QVector<const SignalDefinition*> SdfIntf::AllSignals() const
{
    QVector<const SignalDefinition*> list;
    if (!m_decoder)
        return list;
    for (uint32_t id : m_decoder->SignalIds()) {
        if (const SignalDefinition* definition = m_decoder->FindSignal(id))
            list.append(definition);
    }
    return list;
}

QString SdfIntf::FileName() const
{
    return m_file ? m_file->getFileName() : QString();
}

bool SdfIntf::ReadFailed() const
{
    return m_decoder && m_decoder->ReadFailed();
}

void SdfIntf::Lock(bool cacheLock)
{
    m_mutex.lock();
    if (m_decoder)
        m_decoder->SetCacheLock(cacheLock);
}

void SdfIntf::Unlock()
{
    // Cleared while the mutex is still held; after the unlock it could undo the setting of the
    // next holder.
    if (m_decoder)
        m_decoder->SetCacheLock(false);
    m_mutex.unlock();
}

SignalValue* SdfIntf::ValueAt(uint32_t id, uint64_t sample)
{
    if (!m_decoder)
        return nullptr;
    ValueRequest request;
    request.signalId = id;
    request.sample = sample;
    return m_decoder->ValueAt(request);
}

SignalValue* SdfIntf::Next()
{
    return m_decoder ? m_decoder->Next() : nullptr;
}

QString SdfIntf::OpenFailureText(const QString& fileName, int code)
{
    if (code == FileReader::Ok)
        return QString();
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile())
        return QStringLiteral("the file does not exist");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read");
    // 17 bytes: the state byte, which doubles as the first item's tag, then the 16 UUID bytes.
    const QByteArray start = file.read(1 + sizeof Sdf::FormatUuid);
    const bool marked = start.size() == 1 + int(sizeof Sdf::FormatUuid) &&
                        std::memcmp(start.constData() + 1, Sdf::FormatUuid, sizeof Sdf::FormatUuid) == 0;
    // Tested before the UUID: a new file's header is all zero until it is closed, so it would
    // otherwise be reported as not a sample-data file.
    if (!start.isEmpty() &&
        (uint8_t(start[0]) == Sdf::StateBeingWritten || uint8_t(start[0]) == Sdf::StateAppending))
        return QStringLiteral("the file is incomplete: it is being written or appended to");
    // An empty file or one shorter than 17 bytes also ends here, since marked needs the full
    // length.
    if (!marked || code == FileReader::ErrorFormat)
        return QStringLiteral("the file is not a sample-data file");
    if (code == FileReader::ErrorIncomplete)
        return QStringLiteral("the file is incomplete or inconsistent");
    return QStringLiteral("the file's header or index is damaged (code %1)").arg(code);
}
