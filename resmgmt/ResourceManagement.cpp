/*
 * Keeps the model of hardware units, logical units and sessions, and turns changes of a session's
 * use into queued commands. The parts refer to each other by uuid: a session entry names a logical
 * unit, whose logic link names a unit link, which is then searched for in the hardware units. Most
 * lookups are steps along that chain and give null where it breaks. Connect, reconnect and
 * disconnect share one path: find the session, check the client, store the new use state, then
 * queue commands for the session's links. The model and the command sink have separate mutexes,
 * and the session methods reach the sink's while their caller holds the model's.
 */
#include "resmgmt/ResourceManagement.h"

#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsg.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdLogicalUnit.h"
#include "resmgmt/RmFsm.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmProbes.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmSessionRecords.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUnitMemory.h"
#include "resmgmt/RmUserSession.h"
#include "server/KsCmdIrqRouting.h"

#include <QMutexLocker>

// fsm is declared before both mutexes and cmdSink, so these are not constructed yet while RmFsm's
// constructor runs. That constructor must not lock the model or queue a command through the
// pointer it gets.
ResourceManagement::ResourceManagement(RmProbes* probes, RmNotifyIntf* notify, QObject* parent)
    : LoggingQObject(parent), probes(probes), fsm(new RmFsm(this, notify, this))
{
}

// The order matters. Removing the logical units sends commands to fsm, so fsm must still exist
// then. It is deleted by hand because QObject would delete its children only after the members of
// this class, the mutex among them, are gone.
ResourceManagement::~ResourceManagement()
{
    QMutexLocker lock(&mutex);
    RemoveEverything();
    lock.unlock();
    delete fsm;
    fsm = nullptr;
}

// Both callers hold the mutex. It is not recursive, so nothing reached from here may take it
// again.
void ResourceManagement::RemoveEverything()
{
    // Each logical unit's removal drops its link context first.
    logicalUnits.RemoveAll();
    sessions.Clear();
    ClearHwUnitList(hwUnits);
}

void ResourceManagement::setCmdSink(KsCmdSink* sink)
{
    // Waits for a handover in progress, so once this returns no QueueCmd call is still using the
    // previous sink.
    std::lock_guard<std::mutex> lock(sinkMutex);
    cmdSink = sink;
}

void ResourceManagement::QueueCmd(std::unique_ptr<KsCmd> cmd)
{
    if (!cmd)
        return;
    // The lock is held through the handover, so the sink must not call back into QueueCmd or
    // setCmdSink on this thread. The session methods arrive here with the model's mutex held, so
    // code that holds sinkMutex must not go on to take that one.
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (cmdSink)
        cmdSink->QueueCmd(std::move(cmd));
}

VelRes ResourceManagement::LoadResources()
{
    VelRes res;
    {
        QMutexLocker lock(&mutex);
        // The old model goes even when there is no probe interface; the result is then an empty
        // model and no error.
        RemoveEverything();
        if (probes)
            res = probes->Init(&hwUnits, &logicalUnits, &sessions, &systemInfo);
    }
    // Emitted outside the block because a directly connected slot runs on this thread, and one
    // that calls NoSessionInUse, for example, would block for ever on a mutex still held here.
    emit ResourcesLoaded();
    return res;
}

void ResourceManagement::HwMsgHandler(HwMsg* msg)
{
    // A message that an earlier receiver has marked as handled must not drive the link state
    // machine a second time.
    if (!msg || msg->getHandled())
        return;
    fsm->HandleMsg(msg);
}

bool ResourceManagement::NoSessionInUse()
{
    QMutexLocker lock(&mutex);
    return sessions.NoSessionInUse();
}

void ResourceManagement::ResetLinkContexts()
{
    fsm->ResetLinkContexts();
}

void ResourceManagement::ShutDownLinks()
{
    // fsm is null once the destructor has deleted it.
    if (fsm)
        fsm->CloseAllLinks();
}

std::vector<std::unique_ptr<VelCmd>>
ResourceManagement::WithdrawRetries(const std::function<bool(const VelCmd&)>& match)
{
    return fsm ? fsm->WithdrawRetries(match) : std::vector<std::unique_ptr<VelCmd>>();
}

bool ResourceManagement::FindUnitLinkUuid(quint32 logicalUnitUuid, quint32& unitLinkUuid)
{
    // The uuid is copied out under the lock instead of handing out the link, which a LoadResources
    // on another thread could delete. On false, unitLinkUuid keeps its old value.
    QMutexLocker lock(&mutex);
    const RmUnitLink* link = GetUnitLinkOfLogicUnit(logicalUnitUuid);
    if (!link)
        return false;
    unitLinkUuid = link->getUuid();
    return true;
}

IpType ResourceManagement::GetLinkIpType(quint32 logicalUnitUuid) const
{
    return fsm->GetLinkIpType(logicalUnitUuid);
}

// ---- Logical units ------------------------------------------------------------------------

VelRes ResourceManagement::AddLogicalUnit(RmLogicUnit* unit)
{
    VelRes res;
    // The unit joins the list before the state machine hears of it, because the command carries
    // only the uuid and GetLogicUnit has to find the unit by it.
    logicalUnits.Append(unit);
    RmCmdLogicalUnit cmd;
    cmd.setUuid(unit->getUuid());
    cmd.setAdd(true);
    // A pointer to a local is enough here: the command is handled on this thread before HandleCmd
    // returns.
    cmd.setResult(&res);
    fsm->HandleCmd(&cmd);
    return res;
}

// Mirror image of AddLogicalUnit: the state machine is told while the unit can still be found by
// its uuid, and only then is the unit taken out and deleted. The caller's pointer is dangling
// afterwards.
void ResourceManagement::RemoveLogicalUnit(RmLogicUnit* unit)
{
    RmCmdLogicalUnit cmd;
    cmd.setUuid(unit->getUuid());
    cmd.setRemove(true);
    fsm->HandleCmd(&cmd);
    logicalUnits.Take(unit);
    delete unit;
}

RmLogicUnit* ResourceManagement::GetLogicUnit(quint32 uuid) const
{
    return logicalUnits.Find(uuid);
}

void ResourceManagement::LogCfgNote(const QString& text)
{
    emit Log(text, VelLog::Warning, false);
}

// ---- Sessions -----------------------------------------------------------------------------

VelRes ResourceManagement::AddSession(RmUserSession* session)
{
    VelRes res;
    for (int i = 0; i < sessions.getCount(); ++i) {
        // Compares pointers, so this refuses the very same object added twice; anything else that
        // Append refuses comes back in Append's own result.
        if (sessions.getAt(i) == session) {
            res.AddEntry(KsErr::ResSessionUuidInUse,
                         QString("User session '0x%1' with UUID %2 is already used.")
                             .arg(session->getName())
                             .arg(session->getUuid(), 8, 16, QChar('0')));
            return res;
        }
    }
    return sessions.Append(session);
}

void ResourceManagement::RemoveSession(const RmSessionProperties& properties)
{
    sessions.Remove(properties.uuid);
}

VelRes ResourceManagement::SaveSessions()
{
    return sessions.Save();
}

namespace {

VelRes NoSession(quint32 sessionUuid)
{
    VelRes res;
    res.AddEntry(KsErr::ResSessionNotFound, QString("No session found matching UUID %1.").arg(sessionUuid),
                 VelResEntry::Error, true);
    return res;
}

bool Allowed(const RmUserSession& session, const QString& userName)
{
    // The allow-all flag wins, whatever the list of names holds.
    return session.getAllowAllUsers() || session.getAllowedUsers().contains(userName);
}

VelRes NotAllowed(const RmUserSession& session, const QString& userName)
{
    VelRes res;
    res.AddEntry(KsErr::ResSessionUserNotAllowed,
                 QString("User %1 is not allowed to use session with UUID %2.")
                     .arg(VelPrintable(userName))
                     .arg(session.getUuid()));
    return res;
}

// The client may act for the holder: the same user and client, through the connection that
// took the session up or, once that is closed, another one of the same user.
bool IsHolder(const RmSessionUseState& state, const RmSessionClient& client, bool holderConnectionLive)
{
    // Example: a session was taken up through connection 7. The same user and client arriving on
    // connection 9 are refused while 7 is open and accepted once it is closed. Another client uuid
    // is refused in both cases.
    return state.userName == client.userName && state.clientUuid == client.clientUuid &&
           (state.connectionUuid == client.connectionUuid || !holderConnectionLive);
}

} // namespace

VelRes ResourceManagement::ConnectSession(quint32 sessionUuid, const RmSessionClient& client,
                                          QString* targetFolder)
{
    RmUserSession* session = GetSession(sessionUuid);
    if (!session)
        return NoSession(sessionUuid);
    if (!Allowed(*session, client.userName))
        return NotAllowed(*session, client.userName);
    VelRes res;
    const RmSessionUseState& state = session->getState();
    if (state.inUse) {
        // The connection is not compared, so the same client on a second connection also ends here
        // without an error. The stored connection stays the old one; only ReconnectSession moves
        // it.
        if (state.clientUuid == client.clientUuid && state.userName == client.userName) {
            emit Log(QString("User %1 on client %2 is already connected to session with UUID %3.")
                         .arg(VelPrintable(client.userName), VelPrintable(client.clientName))
                         .arg(sessionUuid),
                     VelLog::Info, false);
            // The use state does not hold the folder, so the path is worked out again from the
            // user name and the session.
            if (targetFolder)
                *targetFolder =
                    MakeProjectFolder(userHomes, client.userName, ProjectRelative(*session)).getValue();
        } else {
            res.AddEntry(KsErr::ResSessionInUseByAnotherUser,
                         QString("User %1 on client %2 is already connected to session with UUID %3.")
                             .arg(VelPrintable(state.userName), VelPrintable(state.clientName))
                             .arg(sessionUuid));
        }
        return res;
    }

    // Everything that can fail comes first: a connect that fails leaves the session free.
    res.Append(GetOrCreateUserHome(userHomes, client.userName));
    // The project folder lies below the user's home, so it is tried only when the home is there.
    if (!res.HasError()) {
        const VelResV<QString> folder =
            MakeProjectFolder(userHomes, client.userName, ProjectRelative(*session));
        res.Append(folder);
        // Assigned even when making the folder failed, so the caller has to look at the result
        // before using the path.
        if (targetFolder)
            *targetFolder = folder.getValue();
    }
    if (res.HasError())
        return res;

    RmSessionUseState used;
    used.inUse = true;
    used.userName = client.userName;
    used.clientName = client.clientName;
    used.clientUuid = client.clientUuid;
    used.connectionUuid = client.connectionUuid;
    session->setState(used);
    // Runs after the last check that can fail, because it overwrites the lanes of the links and
    // nothing here would restore them.
    ApplySessionLanes(session);
    auto routing = std::make_unique<KsCmdIrqRouting>();
    routing->setEnable(true);
    routing->setIpAddress(client.ipAddress);
    routing->setIrqPort(client.irqPort);
    // The link uuids are resolved now and travel with the command, so it does not need the session
    // when it is run later.
    routing->setUuids(GetSessionLinkUuids(sessionUuid));
    QueueCmd(std::move(routing));
    emit Log(QString("User %1 connected to session with UUID %2.")
                 .arg(VelPrintable(client.userName))
                 .arg(sessionUuid),
             VelLog::Info, false);
    return res;
}

VelRes ResourceManagement::ReconnectSession(quint32 sessionUuid, const RmSessionClient& client,
                                            bool holderConnectionLive)
{
    RmUserSession* session = GetSession(sessionUuid);
    if (!session)
        return NoSession(sessionUuid);
    VelRes res;
    // A copy, unlike in the connect: the holder's user name and client uuid stay as they are, and
    // only the client name and the connection are replaced before it is written back.
    RmSessionUseState state = session->getState();
    if (!state.inUse) {
        res.AddEntry(KsErr::ResSessionNotInUse,
                     QString("Session with UUID %1 is not used.").arg(sessionUuid));
        return res;
    }
    if (!IsHolder(state, client, holderConnectionLive)) {
        res.AddError(KsErr::ResSessionInUseByAnotherUser);
        return res;
    }
    // The rights may have changed since the connect.
    if (!Allowed(*session, client.userName))
        return NotAllowed(*session, client.userName);
    state.clientName = client.clientName;
    state.connectionUuid = client.connectionUuid;
    session->setState(state);
    const QList<quint32> links = GetSessionLinkUuids(sessionUuid);
    // A routing command without setEnable(true) switches off. It has to be queued before the one
    // that switches on, since both name the same links and in the other order the new routing
    // would be stopped at once.
    auto off = std::make_unique<KsCmdIrqRouting>();
    off->setUuids(links);
    QueueCmd(std::move(off));
    auto on = std::make_unique<KsCmdIrqRouting>();
    on->setEnable(true);
    on->setIpAddress(client.ipAddress);
    on->setIrqPort(client.irqPort);
    on->setUuids(links);
    QueueCmd(std::move(on));
    emit Log(QString("User %1 reconnected to session with UUID %2.")
                 .arg(VelPrintable(client.userName))
                 .arg(sessionUuid),
             VelLog::Info, false);
    return res;
}

VelRes ResourceManagement::DisconnectSession(quint32 sessionUuid, const RmSessionClient& client,
                                             bool holderConnectionLive)
{
    RmUserSession* session = GetSession(sessionUuid);
    if (!session)
        return NoSession(sessionUuid);
    VelRes res;
    const RmSessionUseState& state = session->getState();
    // Leaving a session that nobody uses is logged and gives no error, so a repeated disconnect
    // does no harm. ReconnectSession reports an error in the same state.
    if (!state.inUse) {
        emit Log(QString("User %1 is not connected to session with UUID %2.")
                     .arg(VelPrintable(client.userName))
                     .arg(sessionUuid),
                 VelLog::Info, false);
        return res;
    }
    if (!IsHolder(state, client, holderConnectionLive)) {
        res.AddEntry(KsErr::ResSessionInUseByAnotherUser,
                     QString("Can't disconnect user %1 from session with UUID %2.")
                         .arg(VelPrintable(state.userName))
                         .arg(sessionUuid));
        return res;
    }
    // The session is free from here on, although the commands below have only been queued and the
    // links may still exist. The final log can use the client's name because IsHolder has shown it
    // to equal the holder's.
    session->setState(RmSessionUseState());
    const QList<quint32> links = GetSessionLinkUuids(sessionUuid);
    // Each link gets its own delete command, while a single routing command covers the whole list.
    for (quint32 link : links) {
        auto remove = std::make_unique<RmCmdCreateDeleteLink>();
        remove->setUnitLinkUuid(link);
        remove->setDeleteLink(true);
        QueueCmd(std::move(remove));
    }
    auto off = std::make_unique<KsCmdIrqRouting>();
    off->setUuids(links);
    QueueCmd(std::move(off));
    emit Log(QString("User %1 disconnected from session with UUID %2.")
                 .arg(VelPrintable(client.userName))
                 .arg(sessionUuid),
             VelLog::Info, false);
    return res;
}

VelRes ResourceManagement::ApplySessionLanes(RmUserSession* session)
{
    for (int i = 0; i < session->getNrOfSessionLogicalUnits(); ++i) {
        const RmSessionLogicalUnit* entry = session->getSessionLogicalUnit(i);
        RmUnitLink* link = GetUnitLinkOfLogicUnit(entry->getUuid());
        if (!link)
            continue;
        // Clearing first makes the entry's lanes replace the old ones instead of adding to them: a
        // link with lanes 0 and 1 and an entry with lane 2 ends up with lane 2 alone. An entry
        // without lanes leaves its link with none.
        link->ClearUsedLanes();
        for (quint8 lane : entry->getUsedLanes())
            link->AddUsedLane(lane);
    }
    return VelRes();
}

// Built from uuids alone, in decimal, so a later connect finds the same folder: session 7 with
// first logical unit 12 gives "7/12", without logical units "7". Changing which unit comes first
// changes the path.
QString ResourceManagement::ProjectRelative(const RmUserSession& session)
{
    const RmSessionLogicalUnit* first = session.getSessionLogicalUnit(0);
    return first ? QString("%1/%2").arg(session.getUuid()).arg(first->getUuid())
                 : QString::number(session.getUuid());
}

// ---- Lookups ------------------------------------------------------------------------------

RmUserSession* ResourceManagement::GetSession(quint32 sessionUuid) const
{
    return sessions.Find(sessionUuid);
}

RmUserSession* ResourceManagement::GetSessionAt(int index) const
{
    return sessions.getAt(index);
}

int ResourceManagement::GetSessionCount() const
{
    return sessions.getCount();
}

RmUserSession* ResourceManagement::GetUsedSessionOfLogicUnit(quint32 logicalUnitUuid) const
{
    for (int i = 0; i < sessions.getCount(); ++i) {
        RmUserSession* session = sessions.getAt(i);
        // More than one session may list the same logical unit, so a match counts only if its
        // session is in use.
        if (session->getState().inUse && session->getSessionLogicalUnitByUuid(logicalUnitUuid))
            return session;
    }
    return nullptr;
}

RmSessionLogicalUnit* ResourceManagement::GetSessionLogicalUnit(quint32 logicalUnitUuid, bool onlyUsed) const
{
    return sessions.FindSessionLogicalUnit(logicalUnitUuid, onlyUsed);
}

RmSessionLogicalUnit* ResourceManagement::GetSessionLogicalUnitOfLink(quint32 unitLinkUuid,
                                                                      bool onlyUsed) const
{
    const RmLogicUnit* unit = GetLogicUnitOfLink(unitLinkUuid);
    return unit ? GetSessionLogicalUnit(unit->getUuid(), onlyUsed) : nullptr;
}

QList<quint32> ResourceManagement::GetSessionLinkUuids(quint32 sessionUuid) const
{
    QList<quint32> links;
    const RmUserSession* session = GetSession(sessionUuid);
    // An unknown session ends the loop before its first pass and gives an empty list. Because
    // entries without a link are skipped, a position in the result is not a position in the
    // session: of three entries with the second unbound, the third one's link is at index 1.
    for (int i = 0; session && i < session->getNrOfSessionLogicalUnits(); ++i) {
        if (const RmUnitLink* link = GetUnitLinkOfLogicUnit(session->getSessionLogicalUnit(i)->getUuid()))
            links.append(link->getUuid());
    }
    return links;
}

RmHwUnit* ResourceManagement::GetHwUnit(int index) const
{
    // value() returns null for an index out of range, a negative one included, where operator[]
    // would not allow it.
    return hwUnits.value(index, nullptr);
}

int ResourceManagement::GetHwUnitCount() const
{
    return hwUnits.size();
}

RmHwUnit* ResourceManagement::GetHwUnitOfUnitLink(quint32 unitLinkUuid) const
{
    return FindHwUnitOfLink(hwUnits, unitLinkUuid);
}

RmHwUnit* ResourceManagement::GetHwUnitOfLogicUnit(quint32 logicalUnitUuid) const
{
    const RmUnitLink* link = GetUnitLinkOfLogicUnit(logicalUnitUuid);
    return link ? GetHwUnitOfUnitLink(link->getUuid()) : nullptr;
}

// The first link that can be resolved decides. If the session's links lie on several hardware
// units, the others are not reported.
RmHwUnit* ResourceManagement::GetHwUnitOfSession(quint32 sessionUuid) const
{
    const QList<quint32> links = GetSessionLinkUuids(sessionUuid);
    return links.isEmpty() ? nullptr : GetHwUnitOfUnitLink(links.first());
}

RmHwSubUnit* ResourceManagement::GetHwSubUnit(quint32 unitLinkUuid) const
{
    return FindHwSubUnitOfLink(hwUnits, unitLinkUuid);
}

RmHwSubUnit* ResourceManagement::GetHwSubUnitOfLogicUnit(quint32 logicalUnitUuid) const
{
    const RmUnitLink* link = GetUnitLinkOfLogicUnit(logicalUnitUuid);
    return link ? GetHwSubUnit(link->getUuid()) : nullptr;
}

int ResourceManagement::GetHwSubUnitIndex(quint32 unitLinkUuid) const
{
    const RmHwUnit* unit = GetHwUnitOfUnitLink(unitLinkUuid);
    return unit ? unit->IndexOfHwSubUnitOfLink(unitLinkUuid) : -1;
}

RmUnitLink* ResourceManagement::GetUnitLink(quint32 unitLinkUuid) const
{
    return FindUnitLink(hwUnits, unitLinkUuid);
}

RmUnitLink* ResourceManagement::GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid) const
{
    const RmLogicUnit* unit = GetLogicUnit(logicalUnitUuid);
    // Relies on each logical unit having a logic link, which is not checked. A link uuid that no
    // hardware unit holds gives null, just like an unknown logical unit.
    return unit ? GetUnitLink(unit->getLogicLink()->getUnitLink()) : nullptr;
}

RmUnitMemory* ResourceManagement::GetUnitMemory(quint32 unitLinkUuid) const
{
    RmHwSubUnit* subUnit = GetHwSubUnit(unitLinkUuid);
    return subUnit ? subUnit->getUnitMemory() : nullptr;
}

RmLogicUnit* ResourceManagement::GetLogicUnitOfLink(quint32 unitLinkUuid) const
{
    // The logical units hold the binding, so the way back from a link is a search through them.
    for (int i = 0; i < logicalUnits.getCount(); ++i) {
        RmLogicUnit* unit = logicalUnits.getAt(i);
        if (unit->getLogicLink()->getUnitLink() == unitLinkUuid)
            return unit;
    }
    return nullptr;
}

KComIntf* ResourceManagement::GetKComIntfOfLogicUnit(quint32 logicalUnitUuid) const
{
    const RmHwUnit* unit = GetHwUnitOfLogicUnit(logicalUnitUuid);
    // The hardware unit knows only the index of its interface; the interface object comes from the
    // probes, which may be null.
    return unit && probes ? probes->GetKComIntf(unit->getInterfaceIndex()) : nullptr;
}

bool ResourceManagement::GetFirstCaptureUnitUuid(quint32 unitLinkUuid, quint32& captureUnitUuid) const
{
    const RmLogicUnit* unit = GetLogicUnitOfLink(unitLinkUuid);
    // The count has to be checked before index 0 is asked for. captureUnitUuid is left alone when
    // this returns false.
    if (!unit || unit->getLogicLink()->getNrOfCaptureUnits() == 0)
        return false;
    captureUnitUuid = unit->getLogicLink()->getCaptureUnitUuid(0);
    return true;
}

VelRes ResourceManagement::GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex,
                                              quint32& out) const
{
    VelRes res;
    const RmLogicUnit* unit = GetLogicUnit(logicalUnitUuid);
    if (!unit) {
        res.AddEntry(
            KsErr::ResCaptureUnitUuidNotFound,
            QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                .arg(logicalUnitUuid)
                .arg(captureUnitIndex));
        return res;
    }
    const VelResV<quint32> mapped = unit->getLogicLink()->GetCaptureUnitUuid(captureUnitIndex);
    if (mapped.HasError())
        res.AppendErrors(mapped);
    else
        out = mapped.getValue();
    return res;
}

VelRes ResourceManagement::GetLinkUuidOfCaptureUnit(quint32 captureUnitUuid, quint32& out) const
{
    VelRes res;
    // Set first, so a value from an earlier call cannot be taken for the link of this capture
    // unit.
    out = 0;
    if (const RmUnitLink* link = logicalUnits.FindUnitLinkOfCaptureUnit(captureUnitUuid))
        out = link->getUuid();
    else
        res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                     QString("Link UUID not found for capture unit uuid %1.").arg(captureUnitUuid));
    return res;
}

// Goes from logical unit and index to the capture unit's uuid, and from there to the link. If the
// first step fails, out keeps its old value; if the second fails, out is 0. Callers therefore have
// to test the result, not out.
VelRes ResourceManagement::GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& out) const
{
    quint32 captureUnit = 0;
    VelRes res = GetCaptureUnitUuid(logicalUnitUuid, captureUnitIndex, captureUnit);
    if (!res.HasError())
        res.Append(GetLinkUuidOfCaptureUnit(captureUnit, out));
    return res;
}
