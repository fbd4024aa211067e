#include "base/VelFileLocal.h"

VelFileLocal::~VelFileLocal()
{
    QFile::close();
}

QString VelFileLocal::fileName() const
{
    return QFile::fileName();
}

bool VelFileLocal::setFileName(const QString& name)
{
    QFile::setFileName(name);
    return true;
}

bool VelFileLocal::open(QIODevice::OpenMode mode)
{
    return QFile::open(mode);
}

qint64 VelFileLocal::size() const
{
    return QFile::size();
}

void VelFileLocal::close()
{
    QFile::close();
}

bool VelFileLocal::exists() const
{
    return QFile::exists();
}

bool VelFileLocal::remove()
{
    return QFile::remove();
}

qint64 VelFileLocal::read(char* data, qint64 maxSize)
{
    return QFile::read(data, maxSize);
}

QByteArray VelFileLocal::readAll()
{
    return QFile::readAll();
}

qint64 VelFileLocal::write(const char* data, qint64 size)
{
    return QFile::write(data, size);
}

uchar* VelFileLocal::map(qint64 offset, qint64 size)
{
    // The platform would map pages past the end of the file, and touching
    // them ends the process: refuse such a range.
    if (offset < 0 || size < 0 || offset > QFile::size() - size) {
        return nullptr;
    }
    return QFile::map(offset, size);
}
