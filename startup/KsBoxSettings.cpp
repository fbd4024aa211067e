/*
 * Loads the start-up settings from a key and value file and judges them separately. Loading
 * accepts any text; each Problem method checks one setting when asked and returns a message with
 * the key, the value and the file name, or an empty text. The two endpoint checks share
 * SplitEndpoint for the host and port form.
 */
#include "startup/KsBoxSettings.h"

#include "common/KsDbgCfg.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

// "host:port" with a port of 1 to 65535; host empty when the text has no such form.
bool SplitEndpoint(const QString& text, QString& host, quint16& port)
{
    // The test below covers both a missing colon (-1) and an empty host (0).
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok, 10);
    // "localhost:3121" gives 3121, while "localhost:65536" is refused. The plus sign needs its own
    // test, because toUInt would read "+80" as 80.
    if (!ok || number == 0 || number > 65535 || text.mid(colon + 1).startsWith('+'))
        return false;
    host = text.left(colon);
    port = quint16(number);
    return true;
}

} // namespace

KsBoxSettings KsBoxSettings::Load()
{
    return LoadFile(QCoreApplication::applicationDirPath() + "/" + kFileName);
}

KsBoxSettings KsBoxSettings::LoadFile(const QString& path)
{
    KsBoxSettings settings;
    const KsDbgCfgMap map = ReadDbgCfgFile(path);
    GetDbgCfgValue(map, "LabToolPath", settings.labToolPath);
    GetDbgCfgValue(map, "HwServerAddress", settings.hwServerAddress);
    GetDbgCfgValue(map, "DirectorEndpoint", settings.directorEndpoint);
    return settings;
}

QString KsBoxSettings::LabToolPathProblem() const
{
    if (labToolPath.isEmpty() || !QDir::isAbsolutePath(labToolPath))
        return QString("LabToolPath '%1' of %2 is not an absolute path.").arg(labToolPath, kFileName);
    return QString();
}

// The host must begin and end with a letter or digit, so a bracketed IPv6 address such as
// "[::1]:3121" is refused.
QString KsBoxSettings::HwServerAddressProblem() const
{
    // The address stands in the lab tool's script, so it holds nothing that Tcl would read.
    static const QRegularExpression hostName("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$");
    QString host;
    quint16 port = 0;
    if (!SplitEndpoint(hwServerAddress, host, port) || !hostName.match(host).hasMatch())
        return QString("HwServerAddress '%1' of %2 is not a host name and port.")
            .arg(hwServerAddress, kFileName);
    return QString();
}

QString KsBoxSettings::DirectorEndpointProblem() const
{
    QString host;
    quint16 port = 0;
    if (!SplitEndpoint(directorEndpoint, host, port))
        host.clear();
    // QHostAddress parses numeric addresses only and looks up no names, so "localhost:4999" is
    // refused. The host cleared after a failed split gives a null address and takes the same path.
    const QHostAddress address(host);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || !address.isLoopback())
        return QString("DirectorEndpoint '%1' of %2 is not an IPv4 loopback address and port.")
            .arg(directorEndpoint, kFileName);
    return QString();
}
