/*
 * Runs the start-up as a fixed sequence in which a derived class supplies the configuration
 * object, the attaching of hardware and the board configuration. Run stores the configuration in a
 * member; ReadStartupCfg fills it from the XML file, and the folder queries later read that same
 * object.
 */
#include "startup/KsStartup.h"

#include "common/KsErrorCodes.h"
#include "startup/KsStartupLog.h"

#include <QDomDocument>
#include <QFile>

KsStartup::KsStartup(QObject* parent) : LoggingQObject(parent) {}

KsStartup::~KsStartup() = default;

VelRes KsStartup::Run(bool configureBoards, KsStartupFeedback* feedback)
{
    VelRes res;
    emit Log("\nStarting system...", VelLog::Info, false);
    // Must come first, since Prepare and ReadStartupCfg use the object without a null test:
    // CreateCfg has to return one.
    cfg = CreateCfg();
    res.Append(cfg->Prepare());
    if (!res.HasError())
        res.Append(ReadStartupCfg());
    if (!res.HasError())
        res.Append(AttachHardware());
    // Without configureBoards the feedback stays untouched and a start can still succeed.
    if (!res.HasError() && configureBoards)
        res.Append(ConfigureBoards(feedback));
    if (res.HasError())
        emit Log("Failed to start system.\n", VelLog::CriticalError, false);
    else
        emit Log("System up and running.\n", VelLog::Info, false);
    return res;
}

VelRes KsStartup::ReadStartupCfg()
{
    VelRes res;
    emit Log("Reading system startup configuration file.", VelLog::Info, false);
    QFile file(KsStartupCfg::FilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        res.AddError(KsErr::StartupCfgReadFailed);
    } else {
        const QByteArray content = file.readAll();
        file.close();
        QDomDocument document;
        QString message;
        int line = 0;
        int column = 0;
        if (!document.setContent(content, false, &message, &line, &column)) {
            res.AddEntry(KsErr::StartupCfgCorrupted,
                         QString("System startup configuration file is corrupted (errMsg = %1, errLine = %2, "
                                 "errColumn = %3)).")
                             .arg(message)
                             .arg(line)
                             .arg(column));
        } else {
            // Takes the first element and so skips a leading XML declaration or comment. The id is
            // compared before Parse, so a file of another kind leaves the configuration unfilled.
            const QDomElement root = document.firstChildElement();
            if (root.attribute("id") != KsStartupCfg::kFileKindId)
                res.AddError(KsErr::StartupCfgInvalid);
            else
                cfg->Parse(root);
        }
    }
    if (res.HasError())
        LogUnreported(this, res);
    return res;
}

QString KsStartup::getTransceiverDrpFolder() const
{
    // Before Run there is no configuration, and the answer is an empty text.
    return cfg ? cfg->DrpFolder() : QString();
}

QString KsStartup::getTransceiverDrpFolder(const QString& pciBus) const
{
    return cfg ? cfg->DrpFolder(pciBus) : QString();
}
