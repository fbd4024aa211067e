/*
 * Loads the server's name, serial and network interfaces, then answers lookups over them. In box
 * mode two files are read first, and a failure of either ends the load; the listed interfaces are
 * then queried in rounds until all are up, the time runs out or detection is stopped. The KsCfgNic
 * records found are owned here, and lookups of users and connections are passed on to them one by
 * one.
 */
#include "server/KsCfgKarvo.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "server/KsCfgNic.h"
#include "server/KsIpChangerIntf.h"
#include "server/KsUserConnection.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>

namespace {

const char* const ClientName = "Corvant";
const char* const ClientSerial = "MMXXIV";
const char* const ClientNicName = "localhost";

// An interface that the service does not know yet is reported at 0.0.0.0; one
// whose address does not parse is not usable either.
bool IsUp(const QHostAddress& address)
{
    return !address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4);
}

} // namespace

KsCfgKarvo::KsCfgKarvo(QObject* parent) : LoggingQObject(parent) {}

KsCfgKarvo::~KsCfgKarvo()
{
    // Deleting a record also deletes its connections, so pointers handed out by the lookups end
    // with this object.
    qDeleteAll(nics);
}

VelRes KsCfgKarvo::SetDefaultNameAndSerial()
{
    name = ClientName;
    serial = ClientSerial;
    return VelRes();
}

VelRes KsCfgKarvo::LoadClient()
{
    VelRes res = SetDefaultNameAndSerial();
    nics.append(new KsCfgNic(ClientNicName, QHostAddress("127.0.0.1"), QHostAddress("255.0.0.0"),
                             QHostAddress("0.0.0.0"), true));
    return res;
}

// Empty lines are dropped, so positions in the list count filled lines only. An empty file is no
// error here and gives an empty list; the caller decides whether that is enough.
VelResV<QStringList> KsCfgKarvo::ReadLines(const QString& fileName, quint32 errorCode)
{
    VelResV<QStringList> res;
    QFile file(QString("%1/%2").arg(KsCfgFolder(), fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        res.AddError(errorCode);
        return res;
    }
    res.setValue(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts));
    return res;
}

VelRes KsCfgKarvo::LoadNameAndSerial()
{
    VelResV<QStringList> lines = ReadLines("NameAndSerial.cfg", KsErr::KarvoNameAndSerialFileNotFound);
    if (lines.HasError())
        return lines;
    VelRes res;
    const QStringList pieces = lines.getValue();
    // The first filled line is the name and the second the serial; further lines are ignored.
    if (pieces.size() < 2) {
        res.AddError(KsErr::KarvoNameAndSerialFileCorrupted);
        return res;
    }
    name = pieces[0];
    serial = pieces[1];
    return res;
}

VelResV<QStringList> KsCfgKarvo::ReadNicsFile()
{
    return ReadLines("Nics.cfg", KsErr::NetNicsFileReadFailed);
}

// Only an unreadable or short file makes the load fail. Interfaces that never come up are left out
// and the result is still without errors, even with an empty list.
VelRes KsCfgKarvo::LoadKarvo(quint16 netSettingsPort)
{
    VelRes res = LoadNameAndSerial();
    if (res.HasError())
        return res;
    const VelResV<QStringList> lines = ReadNicsFile();
    if (lines.HasError()) {
        VelRes errors;
        errors.AppendErrors(lines);
        return errors;
    }

    KsIpChangerIntf service(this, netSettingsPort);
    QElapsedTimer clock;
    clock.start();
    // Pending holds the entries still to ask in this round, retry those for the next. An interface
    // that comes up late is therefore appended after the others, and the NIC list need not follow
    // the order of the file.
    QStringList pending = lines.getValue();
    QStringList retry;
    while (!pending.isEmpty() && clock.elapsed() < DetectTimeoutMs && !detection.Stopped()) {
        const QString entry = pending.takeFirst();
        const QStringList pieces = entry.split(',', Qt::SkipEmptyParts);
        const QString nicName = pieces.value(0).simplified();
        // A line of commas and blanks names nothing: there is nothing to ask for.
        if (!nicName.isEmpty()) {
            // "eth0, fixed" gives the name eth0 and a fixed interface; with a third piece the
            // entry no longer counts as fixed.
            const bool fixed = pieces.size() == 2 && pieces[1].simplified() == QLatin1String("fixed");
            QHostAddress address, subnet, gateway;
            VelRes query = service.GetIp(nicName, address, subnet, gateway);
            if (!query.HasError() && IsUp(address)) {
                emit Log(QString("Detected NIC '%1' at IP address %2%3.")
                             .arg(nicName, address.toString(), fixed ? QString(" (fixed)") : QString()),
                         VelLog::Info);
                nics.append(new KsCfgNic(nicName, address, subnet, gateway, fixed));
            } else {
                // The whole entry is kept, not just the name, so that the next round can read the
                // fixed mark again.
                retry.append(entry);
                // A failed query of an interface that may still come up is
                // not a failure of the load.
                res.Clear();
            }
        }
        // The round is over but some interfaces are missing. The pause is cut to the time left:
        // after 9600 ms it lasts 400 ms instead of 1000, and the loop condition then ends the
        // detection.
        if (pending.isEmpty() && !retry.isEmpty()) {
            const qint64 left = DetectTimeoutMs - clock.elapsed();
            if (left <= 0)
                break;
            if (!detection.Wait(std::chrono::milliseconds(qMin<qint64>(DetectRetryPauseMs, left))))
                break;
            pending = retry;
            retry.clear();
        }
    }
    return res;
}

void KsCfgKarvo::StopDetection()
{
    detection.Stop();
}

// Compares with the current address, so a record is found under its new address once a change has
// been stored.
KsCfgNic* KsCfgKarvo::FindNicByAddress(const QHostAddress& address) const
{
    for (KsCfgNic* nic : nics)
        if (nic->getAddress() == address)
            return nic;
    return nullptr;
}

KsCfgNic* KsCfgKarvo::FindNicByName(const QString& nicName) const
{
    for (KsCfgNic* nic : nics)
        if (nic->getName() == nicName)
            return nic;
    return nullptr;
}

KsUserConnection* KsCfgKarvo::FindConnection(quint32 uuid) const
{
    for (KsCfgNic* nic : nics)
        if (KsUserConnection* connection = nic->FindConnection(uuid))
            return connection;
    return nullptr;
}

// The list is the caller's, but the connections stay owned by their NICs and are valid only until
// removed there.
QList<KsUserConnection*> KsCfgKarvo::ConnectionsOfUser(const QString& userName) const
{
    QList<KsUserConnection*> found;
    for (KsCfgNic* nic : nics)
        found.append(nic->ConnectionsOfUser(userName));
    return found;
}

void KsCfgKarvo::RemoveConnection(KsUserConnection* connection)
{
    // The NIC that holds the connection deletes it, so the search must end there: the pointer is
    // dangling afterwards. A connection that no NIC holds is left alone.
    for (KsCfgNic* nic : nics)
        if (nic->RemoveConnection(connection))
            return;
}

int KsCfgKarvo::CountConnections() const
{
    int count = 0;
    for (const KsCfgNic* nic : nics)
        count += nic->CountConnections();
    return count;
}

bool KsCfgKarvo::HasUser(const QString& userName) const
{
    for (const KsCfgNic* nic : nics)
        if (nic->HasUser(userName))
            return true;
    return false;
}

QDataStream& operator<<(QDataStream& out, const KsCfgKarvo& cfg)
{
    // The count tells a reader how many NIC records follow.
    out << cfg.getName() << cfg.getSerial() << QString::number(cfg.getNics().size());
    for (const KsCfgNic* nic : cfg.getNics())
        out << *nic;
    return out;
}
