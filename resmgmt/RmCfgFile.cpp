/*
 * Reads, writes and retires XML configuration files that share one layout: a document type line,
 * then a Root element whose id must match. An RmCfgFile holds a file's name, id and error codes,
 * and the accessors at the end each hand out one shared object. Write saves the previous content
 * under the .bak path before it replaces the file, and Retire moves the file to that same path.
 */
#include "resmgmt/RmCfgFile.h"

#include "base/VelDurable.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QFile>
#include <QXmlStreamWriter>

RmCfgFile::RmCfgFile(const QString& fileName, const QString& documentType, const QString& rootId,
                     const Codes& codes)
    : fileName(fileName), documentType(documentType), rootId(rootId), codes(codes)
{
}

QString RmCfgFile::getPath() const
{
    return QString("%1/%2").arg(KsCfgFolder(), fileName);
}

QString RmCfgFile::getBackupPath() const
{
    return getPath() + ".bak";
}

// A file that cannot be opened gives found false and no error, so callers must look at found. The
// root is set only once the id has matched.
RmCfgFile::Content RmCfgFile::Read(VelRes& res) const
{
    Content content;
    QFile file(getPath());
    if (!file.open(QIODevice::ReadOnly))
        return content;
    content.found = true;
    const QByteArray bytes = file.readAll();
    file.close();
    // The emptied document has no id, so the check below fails as well: unparsable text records
    // both the parse and the invalid code.
    if (!content.document.setContent(bytes)) {
        res.AddError(codes.parse);
        content.document = QDomDocument();
    }
    const QDomElement first = content.document.firstChildElement();
    if (first.attribute("id") != rootId) {
        res.AddError(codes.invalid);
        return content;
    }
    content.root = first;
    return content;
}

namespace {

// shortWrite is true for NotWritten alone; Write reports other failures as openForWrite.
bool WriteAtomically(const QString& path, const QByteArray& bytes, bool& shortWrite)
{
    const VelDurable::WriteResult result = VelDurable::WriteWhole(path, bytes);
    shortWrite = result == VelDurable::WriteResult::NotWritten;
    return result == VelDurable::WriteResult::Written;
}

} // namespace

VelRes RmCfgFile::Write(const std::function<void(QXmlStreamWriter&)>& writeChildren) const
{
    VelRes res;
    QByteArray body;
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement("Root");
    writer.writeAttribute("id", rootId);
    writeChildren(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    // Checked before the disk is touched, so a writer error leaves file and backup as they were.
    if (writer.hasError()) {
        res.AddError(codes.shortWrite);
        return res;
    }
    // The writer opens with a line break of its own, where the document type line goes.
    if (body.startsWith('\n'))
        body.remove(0, 1);
    const QByteArray text = QString("<!DOCTYPE %1>\n").arg(documentType).toUtf8() + body;

    const QString path = getPath();
    // The backup comes first: if it fails, Write stops and the current file stays in place.
    if (QFile::exists(path)) {
        QFile previous(path);
        bool unused = false;
        if (!previous.open(QIODevice::ReadOnly) ||
            !WriteAtomically(getBackupPath(), previous.readAll(), unused)) {
            res.AddError(codes.openForWrite);
            return res;
        }
    }
    bool shortWrite = false;
    if (!WriteAtomically(path, text, shortWrite))
        res.AddError(shortWrite ? codes.shortWrite : codes.openForWrite);
    return res;
}

void RmCfgFile::Retire() const
{
    const QString path = getPath();
    // With no file to retire, an existing backup is kept.
    if (!QFile::exists(path))
        return;
    QFile::remove(getBackupPath());
    // When the rename fails the file is removed all the same, as the caller rebuilds it.
    if (!VelDurable::RenameOver(path, getBackupPath()))
        QFile::remove(path);
}

const RmCfgFile& HwUnitsCfgFile()
{
    // Built on the first call and shared afterwards. The codes are matched by position, so their
    // order matters.
    static const RmCfgFile file("HwUnits.cfg", "HwUnits", "38c28cb8-f5f5-11eb-9a03-0242ac130003",
                                {KsErr::ResHwUnitsFileOpenWriteFailed, KsErr::ResHwUnitsFileWriteFailed,
                                 KsErr::ResHwUnitsFileOpenReadFailed, KsErr::ResHwUnitsFileInvalid});
    return file;
}

const RmCfgFile& LogicalUnitsCfgFile()
{
    static const RmCfgFile file("LogicalUnits.cfg", "LogicalUnits", "f6074bcc-f6a1-11eb-9a03-0242ac130003",
                                {KsErr::ResLogicUnitsFileOpenWriteFailed, KsErr::ResLogicUnitsFileWriteFailed,
                                 KsErr::ResLogicUnitsFileOpenReadFailed, KsErr::ResLogicUnitsFileInvalid});
    return file;
}

const RmCfgFile& SessionsCfgFile()
{
    // The document type differs from the file name here.
    static const RmCfgFile file("Sessions.cfg", "UserSessions", "4fdb29e6-f5f5-11eb-9a03-0242ac130003",
                                {KsErr::ResSessionsFileOpenWriteFailed, KsErr::ResSessionsFileWriteFailed,
                                 KsErr::ResSessionsFileOpenReadFailed, KsErr::ResSessionsFileInvalid});
    return file;
}

void RetireRmCfgFiles()
{
    HwUnitsCfgFile().Retire();
    LogicalUnitsCfgFile().Retire();
    SessionsCfgFile().Retire();
}
