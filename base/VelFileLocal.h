/*
 * Makes one object usable both as a QFile and through the VelFile interface, by redeclaring the
 * file operations the bases share.
 */
#pragma once

#include "base/VelFile.h"

#include <QFile>

// VelFile over a file of the local file system.
class VelFileLocal : public QFile, public VelFile
{
public:
    VelFileLocal() = default;
    explicit VelFileLocal(const QString& name) : QFile(name) {}
    ~VelFileLocal() override;

    QString fileName() const override;
    // Overrides VelFile's method only: QFile's setFileName is not virtual, so a call through a
    // QFile pointer bypasses this one.
    bool setFileName(const QString& name) override;
    bool open(QIODevice::OpenMode mode) override;
    qint64 size() const override;
    void close() override;
    bool exists() const override;
    bool remove() override;
    qint64 read(char* data, qint64 maxSize) override;
    QByteArray readAll() override;
    qint64 write(const char* data, qint64 size) override;
    uchar* map(qint64 offset, qint64 size) override;
};
