#pragma once

#include "base/KsCmd.h"
#include "base/KsCmdSink.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "kcom/IpType.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmSystemInfo.h"
#include "resmgmt/RmUserSessions.h"
#include "resmgmt/UserHomes.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HwMsg;
class KComIntf;
class RmFsm;
class RmHwSubUnit;
class RmHwUnit;
class RmLogicUnit;
class RmNotifyIntf;
class RmProbes;
class RmSessionLogicalUnit;
class RmUnitLink;
class RmUnitMemory;
class RmUserSession;
struct RmSessionProperties;

// The client that connects to, reconnects to or leaves a session: the user connection it
// holds (resolved from its address by the session command), its identity and where its
// notifications go.
struct RmSessionClient
{
    quint32 connectionUuid = 0;
    QString userName;
    QString clientName;
    QUuid clientUuid;
    QHostAddress ipAddress;
    quint16 irqPort = 0;
};

// The server's one owner of what describes the hardware as users see it: the hardware-resource
// model, the logical units, the user homes, the user sessions and the link state machine. The
// probe interface rebuilds the model (LoadResources); hardware messages that nobody else
// consumed end here; commands leave through QueueCmd for the management engine's queue.
//
// The resource-management mutex (Lock/Unlock, not recursive) is the lock of the whole model.
// LoadResources, the session commands, the link states' command steps and the few entry
// points that say so take it; the lookups never do, so their callers hold it around them
// (capture control and the translators run inside a holder). Hardware messages never take
// it: a link state waits for its acknowledgement while holding it.
class ResourceManagement : public LoggingQObject, public RmResourceOwner
{
    Q_OBJECT
public:
    // The probe interface and the notifications are not owned; either may be null.
    ResourceManagement(RmProbes* probes, RmNotifyIntf* notify, QObject* parent = nullptr);
    ~ResourceManagement() override;

    // Discards logical units (with their link contexts), sessions and hardware units, then has
    // the probe interface build them anew. Takes the mutex; ResourcesLoaded follows, whatever
    // the outcome, once the mutex is free again.
    VelRes LoadResources();
    // The last receiver of a hardware message (after the probe interface's own wait): the
    // link state machine. Takes no lock.
    void HwMsgHandler(HwMsg* msg);
    // Where the commands of resource management go: the management engine's queue; null
    // drops them from then on. Set while no command is being queued (it waits for one).
    void setCmdSink(KsCmdSink* sink);
    // Any thread: hands the command to the sink; without one the command is dropped, which
    // releases a caller that waits for it.
    void QueueCmd(std::unique_ptr<KsCmd> cmd);

    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
    QMutex* getMutex() const { return &mutex; }

    // A copy, taken under the record's own lock: the probe interface writes it on the thread
    // that delivers the report, which takes no resource-management lock.
    SystemInfo getSystemInfo() const { return systemInfo.Get(); }
    // The caller holds the mutex.
    UserHomes* getUserHomes() { return &userHomes; }
    RmLogicalUnits* getLogicalUnits() { return &logicalUnits; }
    RmUserSessions* getUserSessions() { return &sessions; }
    RmFsm* getFsm() const { return fsm; }

    // Take the mutex.
    bool NoSessionInUse();
    // Clears every link context's KCom interface, before the probe whose encoders they use
    // goes away.
    void ResetLinkContexts();
    // Deletes every created link; called once at shut-down, while the management engine
    // still runs.
    void ShutDownLinks();
    // The commands that wait for their time to be queued again (a busy link's reallocation)
    // and match: they are queued no more, and the caller owns them. Any thread.
    std::vector<std::unique_ptr<VelCmd>> WithdrawRetries(const std::function<bool(const VelCmd&)>& match);
    // The unit link bound to a logical unit, for the notifications' routing: true and its
    // uuid, or false.
    bool FindUnitLinkUuid(quint32 logicalUnitUuid, quint32& unitLinkUuid);

    // No lock: capture control asks for logical units that exist.
    IpType GetLinkIpType(quint32 logicalUnitUuid) const;

    // RmResourceOwner: the logical units join and leave through these (with the mutex held by
    // LoadResources, or from the destructor); each tells the link state machine on the calling
    // thread.
    VelRes AddLogicalUnit(RmLogicUnit* unit) override;
    void RemoveLogicalUnit(RmLogicUnit* unit) override;
    const QList<RmHwUnit*>& getHwUnits() const override { return hwUnits; }
    RmLogicUnit* GetLogicUnit(quint32 uuid) const override;
    void LogCfgNote(const QString& text) override;

    // Sessions; the caller holds the mutex.
    VelRes AddSession(RmUserSession* session);
    void RemoveSession(const RmSessionProperties& properties);
    VelRes SaveSessions();
    // Binds the client to a free session after the user-rights check: the user's home folder
    // and the project folder of the session's first logical unit are made first, and only
    // then is the session marked in use, its lanes given to its links and its notifications
    // routed to the client; a connect that fails leaves the session as it was. The same
    // client again is no error and changes nothing. targetFolder, when given, receives the
    // project folder's path.
    VelRes ConnectSession(quint32 sessionUuid, const RmSessionClient& client,
                          QString* targetFolder = nullptr);
    // Hands a session in use to another client of its holder: same user, same client uuid,
    // and the holder's connection or, once that is closed, another live one of the user.
    // holderConnectionLive tells whether the connection that took the session up is still
    // open.
    VelRes ReconnectSession(quint32 sessionUuid, const RmSessionClient& client, bool holderConnectionLive);
    // Frees the session for its holder (the same rule as a reconnect), deletes every link of
    // the session and stops its notifications.
    VelRes DisconnectSession(quint32 sessionUuid, const RmSessionClient& client, bool holderConnectionLive);
    // Gives each entry's used lanes to the unit link of its logical unit.
    VelRes ApplySessionLanes(RmUserSession* session);

    // Lookups. None takes the mutex; each returns the first match in list order, or none.
    RmUserSession* GetSession(quint32 sessionUuid) const;
    RmUserSession* GetSessionAt(int index) const;
    int GetSessionCount() const;
    RmUserSession* GetUsedSessionOfLogicUnit(quint32 logicalUnitUuid) const;
    RmSessionLogicalUnit* GetSessionLogicalUnit(quint32 logicalUnitUuid, bool onlyUsed) const;
    RmSessionLogicalUnit* GetSessionLogicalUnitOfLink(quint32 unitLinkUuid, bool onlyUsed) const;
    // For each entry of the session, the uuid of its logical unit's unit link; entries whose
    // logical unit or link is missing are skipped.
    QList<quint32> GetSessionLinkUuids(quint32 sessionUuid) const;
    RmHwUnit* GetHwUnit(int index) const;
    int GetHwUnitCount() const;
    RmHwUnit* GetHwUnitOfUnitLink(quint32 unitLinkUuid) const;
    RmHwUnit* GetHwUnitOfLogicUnit(quint32 logicalUnitUuid) const;
    RmHwUnit* GetHwUnitOfSession(quint32 sessionUuid) const;
    RmHwSubUnit* GetHwSubUnit(quint32 unitLinkUuid) const;
    RmHwSubUnit* GetHwSubUnitOfLogicUnit(quint32 logicalUnitUuid) const;
    // -1 when no unit holds the link.
    int GetHwSubUnitIndex(quint32 unitLinkUuid) const;
    RmUnitLink* GetUnitLink(quint32 unitLinkUuid) const;
    RmUnitLink* GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid) const;
    RmUnitMemory* GetUnitMemory(quint32 unitLinkUuid) const;
    RmLogicUnit* GetLogicUnitOfLink(quint32 unitLinkUuid) const;
    KComIntf* GetKComIntfOfLogicUnit(quint32 logicalUnitUuid) const;
    // False when no logical unit is bound to the link or it maps no capture unit; otherwise
    // the uuid of capture-unit index 0 (0 when index 0 is not mapped).
    bool GetFirstCaptureUnitUuid(quint32 unitLinkUuid, quint32& captureUnitUuid) const;
    // out is left unchanged on an error.
    VelRes GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& out) const;
    // out is 0 on an error.
    VelRes GetLinkUuidOfCaptureUnit(quint32 captureUnitUuid, quint32& out) const;
    VelRes GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& out) const;

signals:
    // The model was built anew, and with it the sessions, each one free: whoever serves a
    // session serves one that has gone. On the thread that loaded.
    void ResourcesLoaded();

public:
    // The session's project folder below its user's home: "<session>/<first logical unit>",
    // or "<session>" for a session without logical units.
    static QString ProjectRelative(const RmUserSession& session);

private:
    void RemoveEverything();

    RmProbes* probes; // not owned
    RmSystemInfo systemInfo;
    QList<RmHwUnit*> hwUnits;
    RmLogicalUnits logicalUnits{this};
    UserHomes userHomes;
    RmUserSessions sessions{&logicalUnits, this};
    RmFsm* fsm = nullptr; // child
    mutable QMutex mutex; // the resource-management mutex
    std::mutex sinkMutex; // guards cmdSink; held while a command is handed over
    KsCmdSink* cmdSink = nullptr;
};
