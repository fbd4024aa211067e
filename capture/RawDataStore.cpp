/*
 * Writes one raw capture file through an unbuffered QFile and tells the write-back how far the
 * file has grown after a complete write. Open comes before Write, and Close stops the write-back
 * before it drops the file.
 */
#include "capture/RawDataStore.h"

#include "common/KsErrorCodes.h"

#include <QFile>

RawDataStore::RawDataStore() = default;

RawDataStore::~RawDataStore()
{
    Close();
}

VelRes RawDataStore::Open(const QString& path)
{
    VelRes res;
    Close();
    filePath = path;
    file = std::make_unique<QFile>(path);
    // A failed removal is recorded but opening is still tried, so the result can hold both errors.
    if (file->exists() && !file->remove())
        res.AddEntry(KsErr::CaptureSamplesFileDeleteFailed,
                     QString("Failed to delete samples file %1: %2").arg(path, file->errorString()));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        res.AddEntry(KsErr::CaptureSamplesFileOpenFailed,
                     QString("Failed to open samples file %1: %2").arg(path, file->errorString()));
    else
        // Nothing declares the raw files whole, and nothing syncs them: handed over only.
        writeBack.Start(file->handle(), 0, VelDurable::WriteBack::FinalSync::No);
    return res;
}

VelRes RawDataStore::Write(const char* data, qint64 length)
{
    VelRes res;
    if (!file) {
        res.AddError(KsErr::CaptureSamplesFileNotOpen);
        return res;
    }
    // A file object whose opening failed gives -1, reported as 0 bytes; a short write, such as
    // 4096 of 8192, also fails.
    const qint64 written = file->isOpen() ? file->write(data, length) : -1;
    if (written != length)
        res.AddEntry(KsErr::CaptureSamplesWriteFailed,
                     QString("Failed to write samples to file %1: %2 of %3 bytes written.")
                         .arg(filePath)
                         .arg(written < 0 ? 0 : written)
                         .arg(length));
    else
        writeBack.Written(file->pos());
    return res;
}

void RawDataStore::Close()
{
    // A write-out the disk refused goes unreported, as nothing relies on these bytes being on
    // the disk.
    writeBack.Stop();
    // Destroying the QFile closes the handle the write-back was started with, so this must come
    // after Stop.
    file.reset();
}

bool RawDataStore::IsOpen() const
{
    return file && file->isOpen();
}
