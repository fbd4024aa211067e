#pragma once

#include "RmTestSupport.h"
#include "TestKComProbe.h"

#include "base/KsCmdSink.h"
#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCallerIntf.h"
#include "resmgmt/RmCmdHandler.h"
#include "resmgmt/RmNotifyIntf.h"
#include "resmgmt/RmProbes.h"

#include <QHostAddress>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class RmLinkContext;

// The probe interface as resource management sees it: Init builds one hardware unit of the
// given sub-units (each with one link) and the default logical units and sessions, as the
// USB probe's interface does; every unit's KCom encoder is the test probe's.
class TestProbes : public RmProbes
{
public:
    VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* sessions,
                RmSystemInfo* systemInfo) override;
    KComIntf* GetKComIntf(qint32) override { return withKCom ? &probe.encoder : nullptr; }

    QList<SubUnitShape> shapes{{11, 1024, 2, 0x001}};
    QString drpFolder;
    bool withKCom = true;
    int inits = 0;
    TestKComProbe probe;
};

// The clients' side of the hardware-unit messages.
class TestNotify : public RmNotifyIntf
{
public:
    struct Msg
    {
        quint32 uuid = 0;
        StatusSeverity type = StatusSeverity::None;
        quint32 errCode = 0;
        QString message;
    };
    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg) override;
    std::vector<Msg> Msgs() const;

private:
    mutable std::mutex mutex;
    std::vector<Msg> msgs;
};

// The user connections of the clients, by address.
class TestCallers : public RmCallerIntf
{
public:
    QList<RmCallerConnection> ConnectionsOf(const QHostAddress& peer) const override;
    bool IsLive(quint32 connectionUuid) const override;

    void Connect(const QHostAddress& peer, quint32 uuid, const QString& userName, bool administrator = false);
    void Disconnect(quint32 uuid);

private:
    mutable std::mutex mutex;
    QMap<quint32, QPair<QHostAddress, RmCallerConnection>> connections;
};

// What the management engine's first handler does with what resource management queues for
// it: the notices and the routing, recorded in order.
struct Notice
{
    quint32 type = 0;
    bool linkUp = false;
    quint32 logicalUnit = 0;
    bool matchingIp = false;
    bool ecoCompatible = false;
    bool matchingEco = false;
    QString ipUuid;
    QString projectUuid;
    bool enable = false;
    QHostAddress address;
    quint16 port = 0;
    QList<quint32> uuids;
};

class NoticeRecorder : public VelCmdHandler
{
    Q_OBJECT
public:
    void Handle(VelCmd* cmd) override;
    std::vector<Notice> Notices() const;
    std::vector<Notice> NoticesOf(quint32 type) const;
    // Waits until at least n notices of the type have come.
    bool WaitFor(quint32 type, size_t n, int timeoutMs = 5000) const;
    // Every other command that reached the recorder (its type), before the resource handler.
    QList<quint32> Seen() const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Notice> notices;
    QList<quint32> seen;
};

// A command sink that is a queue.
class QueueSink : public KsCmdSink
{
public:
    void QueueCmd(std::unique_ptr<KsCmd> cmd) override { queue->Add(std::move(cmd)); }

    VelCmdQueue* queue = nullptr;
};

// Resource management as the server builds it, with the management engine's queue and chain
// (the notice recorder, then the session and project-file handler) and the test probe.
class RmLinkFixture : public ::testing::Test
{
protected:
    static const QHostAddress kClient;
    static constexpr quint16 kIrqPort = 7777;
    static constexpr quint32 kConnection = 501;

    void SetUp() override;
    void TearDown() override;

    // Loads the resources with the given reply time-out of the link contexts.
    void Load(std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(3000));
    // Runs the command on the queue and waits until it has run.
    void Run(KsCmd* cmd);
    // Waits until everything queued so far, and what that queued, has run.
    void Settle();

    quint32 LogicalUnit(int i = 0) const;
    quint32 Link(int i = 0) const;
    quint32 SessionUuid(int i = 0) const;
    RmUserSession* Session(int i = 0) const;
    std::shared_ptr<RmLinkContext> Context(int i = 0) const;
    QString StateName(int i = 0) const;

    // Allows the user, has the client connect it and takes the session up.
    VelRes ConnectSession(int i = 0, const QString& user = "ann", quint32 connection = kConnection);
    // A project file for the session's first logical unit, as its capture port passes it on.
    RmCmdUpdateProjectFile* ProjectFile(int i = 0, quint64 rate = 10000000000ull, quint32 lanes = 4);
    // Lines of resource management's log, in order.
    QStringList LogLines() const;
    bool WaitForLog(const QString& line, int timeoutMs = 5000);

    TestProbes probes;
    TestNotify notify;
    TestCallers callers;
    std::unique_ptr<ResourceManagement> rm;
    VelCmdHandler* head = nullptr;
    NoticeRecorder* recorder = nullptr;
    RmCmdHandler* handler = nullptr;
    VelCmdQueue* queue = nullptr;
    QueueSink sink;

private:
    mutable std::mutex logMutex;
    std::condition_variable logged;
    QStringList log;
};

// Events of the Qt event loop of this (the test's main) thread run until the predicate holds.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
