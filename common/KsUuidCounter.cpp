#include "common/KsUuidCounter.h"

#include "base/VelDurable.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

KsUuidCounter& KsUuidCounter::Instance()
{
    static KsUuidCounter instance;
    return instance;
}

QString KsUuidCounter::FilePath()
{
    return KsCfgFolder() + "/uuid.bin";
}

VelResV<quint32> KsUuidCounter::Next()
{
    QMutexLocker lock(&mutex);
    VelResV<quint32> res;
    res.setValue(0);
    if (QFile::exists(FilePath())) {
        Load(res);
    }
    if (res.HasError()) {
        return res;
    }
    ++last;
    // A file holding 0xFFFFFFFF wraps to 0, which is no id either.
    if (last == 0xFFFFFFFFu || last == 0) {
        last = 1;
    }
    res.setValue(last);
    Save(res);
    return res;
}

void KsUuidCounter::Load(VelRes& res)
{
    QFile file(FilePath());
    if (file.size() % 4 != 0) {
        res.AddError(KsErr::ResUuidFileSizeInvalid);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        res.AddError(KsErr::ResUuidFileReadFailed);
        return;
    }
    while (!file.atEnd()) {
        uchar word[4];
        if (file.read(reinterpret_cast<char*>(word), 4) != 4) {
            res.AddError(KsErr::ResUuidFileReadFailed);
            return;
        }
        last = qFromLittleEndian<quint32>(word);
    }
}

void KsUuidCounter::Save(VelRes& res)
{
    // The new word replaces the file in one rename: a program that ends in the middle of the
    // write (killed, or the machine gone) leaves the previous id, never an empty file that
    // would start the ids again at 1, beside objects that already carry them.
    uchar word[4];
    qToLittleEndian<quint32>(last, word);
    if (VelDurable::WriteWhole(FilePath(), QByteArray(reinterpret_cast<const char*>(word), 4)) !=
        VelDurable::WriteResult::Written)
        res.AddError(KsErr::ResUuidFileWriteFailed);
}

void KsUuidCounter::DeleteFile()
{
    QFile::remove(FilePath());
}
