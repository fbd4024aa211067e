#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// A file as the sample-data reader sees it, whatever reaches the bytes.
// Failures show only in the results: false, -1, an empty array or null.
class VelFile
{
public:
    virtual ~VelFile() = default;
    virtual QString fileName() const = 0;
    virtual bool setFileName(const QString& name) = 0;
    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual qint64 size() const = 0;
    virtual void close() = 0;
    virtual bool exists() const = 0;
    virtual bool remove() = 0;
    virtual qint64 read(char* data, qint64 maxSize) = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const char* data, qint64 size) = 0;
    // Valid until the file is closed or destroyed.
    virtual uchar* map(qint64 offset, qint64 size) = 0;
};
