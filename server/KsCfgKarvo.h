#pragma once

#include "base/LoggingQObject.h"
#include "base/VelPause.h"
#include "base/VelRes.h"
#include "server/KsPorts.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class KsCfgNic;
class KsUserConnection;
class QDataStream;

// Who the server is (name, serial) and the network interfaces it is reached
// through. Box mode reads "cfg/NameAndSerial.cfg" and "cfg/Nics.cfg" of the
// application folder and asks the network-settings service for each listed
// interface's settings; client mode has fixed values and one loopback NIC.
class KsCfgKarvo : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr int DetectTimeoutMs = 10000;
    static constexpr int DetectRetryPauseMs = 1000;

    explicit KsCfgKarvo(QObject* parent = nullptr);
    ~KsCfgKarvo() override;

    VelRes LoadClient();
    // Asks the network-settings service on 127.0.0.1:netSettingsPort.
    VelRes LoadKarvo(quint16 netSettingsPort = KsPorts::kNetSettings);
    // Any thread: ends a NIC detection under way, at once in its pause between rounds, else
    // after the query in progress; the interfaces not found by then are left out, as when its
    // time is up. A later detection of this object ends at once.
    void StopDetection();
    VelRes LoadNameAndSerial();
    VelRes SetDefaultNameAndSerial();
    VelResV<QStringList> ReadNicsFile();

    QString getName() const { return name; }
    QString getSerial() const { return serial; }
    const QList<KsCfgNic*>& getNics() const { return nics; }
    // Points at the live list, for callers that answer with the NIC list.
    QList<KsCfgNic*>* getNicList() { return &nics; }

    KsCfgNic* FindNicByAddress(const QHostAddress& address) const;
    KsCfgNic* FindNicByName(const QString& nicName) const;
    KsUserConnection* FindConnection(quint32 uuid) const;
    QList<KsUserConnection*> ConnectionsOfUser(const QString& userName) const;
    void RemoveConnection(KsUserConnection* connection);
    int CountConnections() const;
    bool HasUser(const QString& userName) const;

private:
    static VelResV<QStringList> ReadLines(const QString& fileName, quint32 errorCode);

    QString name;
    QString serial;
    QList<KsCfgNic*> nics;
    VelPause detection; // the pause between detection rounds; StopDetection stops it
};

// Name, serial, the NIC count as decimal text, then each NIC.
QDataStream& operator<<(QDataStream& out, const KsCfgKarvo& cfg);
