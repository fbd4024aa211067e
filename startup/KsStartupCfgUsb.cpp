#include "startup/KsStartupCfgUsb.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace {

const QString kBundle = QStringLiteral(":/probe_ul9m_1u");
const QString kDrpBundle = QStringLiteral(":/probe_ul9m_1u_drp");

// Two probe start-ups may overlap (a probe unplugged and plugged in again while the first one
// still copies); their copies take turns, so that no target is written by both at once.
QMutex& CopyMutex()
{
    static QMutex mutex;
    return mutex;
}

// Empty when the file cannot be read.
QByteArray ContentHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Compared by content, not by size: a damaged file of the bundle's size is no copy of it.
bool SameContent(const QString& source, const QString& target)
{
    const QByteArray sourceHash = ContentHash(source);
    return !sourceHash.isEmpty() && ContentHash(target) == sourceHash;
}

} // namespace

VelRes KsStartupCfgUsb::Prepare()
{
    QMutexLocker lock(&CopyMutex());
    VelRes res;
    const QString fpgaFolder = KsAppFolder() + "/cfg/boards/fpga";
    res.Append(CopyResourceFile(kBundle + "/StartUp.cfg", FilePath(), false));
    res.Append(
        CopyResourceFile(kBundle + "/ul9m_1u.bit", QString("%1/%2").arg(fpgaFolder, "ul9m_1u.bit"), false));
    res.Append(CopyDrpFiles(fpgaFolder + "/drp"));
    return res;
}

VelRes KsStartupCfgUsb::CopyDrpFiles(const QString& drpFolder)
{
    VelRes res = MakeFolder(drpFolder);
    if (res.HasError())
        return res;
    QDirIterator it(kDrpBundle, QDir::Files);
    while (it.hasNext()) {
        it.next();
        res.Append(CopyResourceFile(it.filePath(), QString("%1/%2").arg(drpFolder, it.fileName()), false));
    }
    return res;
}

VelRes KsStartupCfgUsb::CopyResourceFile(const QString& source, const QString& target, bool overwrite)
{
    VelRes res;
    const bool exists = QFileInfo::exists(target);
    if (exists && !overwrite && SameContent(source, target))
        return res;
    res.Append(MakeFolder(QFileInfo(target).absolutePath()));
    if (res.HasError())
        return res;
    if (exists) {
        // Made writable for the owner alone: a file whose removal fails must not stay open to
        // everyone.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::remove(target))
            res.AddEntry(KsErr::UsbCfgFileDeleteFailed,
                         QString("Failed to delete USB configuration file '%1'.").arg(target));
    }
    if (!QFile::copy(source, target))
        res.AddEntry(
            KsErr::UsbCfgFileCopyFailed,
            QString("Failed to copy USB configuration file (from '%1' to '%2').").arg(source, target));
    return res;
}

VelRes KsStartupCfgUsb::MakeFolder(const QString& folder)
{
    VelRes res;
    if (!QDir().mkpath(folder))
        res.AddEntry(KsErr::UsbCfgFolderCreateFailed,
                     QString("Failed to create USB configuration folder '%1'.").arg(folder));
    return res;
}

void KsStartupCfgUsb::Parse(const QDomElement& root)
{
    if (root.tagName() != "Root")
        return;
    const QString basePath = KsAppFolder();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() != "UsbDevice")
            continue;
        StartupUsbDeviceCfg device;
        for (QDomElement fpga = child.firstChildElement(); !fpga.isNull(); fpga = fpga.nextSiblingElement()) {
            if (fpga.tagName() == "Fpga")
                device.fpgas << ParseFpga(fpga, basePath);
        }
        usbDevices << device;
    }
}

QString KsStartupCfgUsb::DrpFolder() const
{
    if (usbDevices.isEmpty() || usbDevices.first().fpgas.isEmpty())
        return QString();
    return usbDevices.first().fpgas.first().drpFolder;
}
