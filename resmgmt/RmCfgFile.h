#pragma once

#include "base/VelRes.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <functional>

class QXmlStreamWriter;

// One XML file of the cfg folder (HwUnits.cfg, LogicalUnits.cfg, Sessions.cfg): a document
// type line, then one "Root" element whose "id" names the file kind, indented one blank per
// level, UTF-8, no XML declaration.
//
// A write never leaves a half-written file: the new text replaces the file in one rename,
// and the file it replaces is first kept as "<name>.bak". A write that cannot keep that
// backup writes nothing, so the previous content always survives somewhere.
class RmCfgFile
{
public:
    struct Codes
    {
        quint32 openForWrite;
        quint32 shortWrite;
        quint32 parse;
        quint32 invalid;
    };

    struct Content
    {
        bool found = false;    // the file could be opened; an absent file is no error
        QDomDocument document; // keeps root alive
        QDomElement root;      // null unless the file parsed and its Root id matched
    };

    RmCfgFile(const QString& fileName, const QString& documentType, const QString& rootId,
              const Codes& codes);

    QString getPath() const;
    QString getBackupPath() const;

    // A file that does not parse adds the parse code and then, its empty document failing the
    // id check, the invalid code; a wrong or missing Root id adds the invalid code.
    Content Read(VelRes& res) const;
    // writeChildren writes the elements inside Root.
    VelRes Write(const std::function<void(QXmlStreamWriter&)>& writeChildren) const;
    // Moves the file to its backup, replacing an older one; an absent file is left alone.
    void Retire() const;

private:
    QString fileName;
    QString documentType;
    QString rootId;
    Codes codes;
};

// The three files of the resource model.
const RmCfgFile& HwUnitsCfgFile();
const RmCfgFile& LogicalUnitsCfgFile();
const RmCfgFile& SessionsCfgFile();

// Moves HwUnits.cfg, LogicalUnits.cfg and Sessions.cfg, in this order, to their backups:
// when the hardware changed they are rebuilt, and the old ones stay readable beside them.
void RetireRmCfgFiles();
