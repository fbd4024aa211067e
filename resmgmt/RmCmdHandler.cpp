/*
 * Carries out the resource-management commands that count, describe, use and edit sessions, store
 * project files and shut the application down. Handle picks a method by the command's type,
 * appends its outcome to the command's result and gives what is not yet handled to the target's
 * state machine. Methods that touch sessions take the target's mutex themselves, and the helpers
 * they call rely on it being held. Who is calling is decided by the client's address, looked up
 * among the user connections. Checks run before changes, so a command refused here leaves the
 * session list and its settings as they were.
 */
#include "resmgmt/RmCmdHandler.h"

#include "base/VelDurable.h"
#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdGetSessionInfo.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdSessionAddRemove.h"
#include "resmgmt/RmCmdSessionCount.h"
#include "resmgmt/RmCmdSessionUpdate.h"
#include "resmgmt/RmCmdSessionUse.h"
#include "resmgmt/RmCmdShutDownApp.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmFsm.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmSessionInfo.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUnitMemory.h"
#include "resmgmt/RmUserSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>

#include <limits>

#include <cstdio>
#include <unistd.h>

namespace {

// Adds one error entry. The dialog stays off unless asked for, which only the two failed look-ups
// in UpdateProjectFile do.
void Report(VelRes& res, quint32 code, const QString& text, bool showDialog = false)
{
    res.AddEntry(code, text, VelResEntry::Error, showDialog);
}

} // namespace

// The handled flag decides how far a command travels. Count, info, use, project file and shut-down
// are marked handled and end here, even when they fail. SessionUpdate and SessionAddRemove leave
// the flag alone, so the state machine receives them as well, after their outcome has been
// appended to the result.
void RmCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->getHandled())
        return;
    VelRes res;
    // Stays true only if a branch below took the command, so that nothing is appended to the
    // result of a command that merely passes through.
    bool mine = true;
    if (auto* count = dyn_cast<RmCmdSessionCount>(cmd)) {
        res = SessionCount(count);
        cmd->setHandled(true);
    } else if (auto* info = dyn_cast<RmCmdGetSessionInfo>(cmd)) {
        res = GetSessionInfo(info);
        cmd->setHandled(true);
    } else if (auto* use = dyn_cast<RmCmdSessionUse>(cmd)) {
        res = SessionUse(use);
        cmd->setHandled(true);
    } else if (auto* update = dyn_cast<RmCmdSessionUpdate>(cmd)) {
        res = SessionUpdate(update);
    } else if (auto* addRemove = dyn_cast<RmCmdSessionAddRemove>(cmd)) {
        res = SessionAddRemove(addRemove);
    } else if (auto* project = dyn_cast<RmCmdUpdateProjectFile>(cmd)) {
        res = UpdateProjectFile(project);
        cmd->setHandled(true);
    } else if (auto* shutDown = dyn_cast<RmCmdShutDownApp>(cmd)) {
        res = ShutDownApp(shutDown);
        cmd->setHandled(true);
    } else {
        mine = false;
    }
    // A command may come without a result object; its errors are then dropped.
    if (mine && cmd->getResult())
        cmd->getResult()->Append(res);
    // A command that is no server command (a KsCmd) is nobody's here.
    KsCmd* serverCmd = dyn_cast<KsCmd>(cmd);
    if (!cmd->getHandled() && target && serverCmd)
        target->getFsm()->HandleCmd(serverCmd);
}

// ---- Who the command comes from -----------------------------------------------------------

VelResV<RmCallerConnection> RmCmdHandler::CallerOf(const QHostAddress& peer, const QString& userName) const
{
    VelResV<RmCallerConnection> res;
    const QList<RmCallerConnection> connections =
        callers && !peer.isNull() ? callers->ConnectionsOf(peer) : QList<RmCallerConnection>();
    // Becomes false as soon as two connections from the address belong to different users. An
    // address without connections starts as false, so first() is not reached on an empty list.
    bool oneUser = !connections.isEmpty();
    for (const RmCallerConnection& c : connections) {
        // A named user matches the first connection under that name, whoever else is connected
        // from the same address.
        if (!userName.isEmpty() && c.userName == userName) {
            res.setValue(c);
            return res;
        }
        oneUser = oneUser && c.userName == connections.first().userName;
    }
    // Without a name the address must speak for one user. Two connections of user A give the first
    // of them; one of A and one of B are ambiguous and refused.
    if (userName.isEmpty() && oneUser) {
        res.setValue(connections.first());
        return res;
    }
    Report(
        res, KsErr::AcctCallerNotConnected,
        QString("Refused: user %1 holds no user connection from this client.").arg(VelPrintable(userName)));
    return res;
}

// One administrator connection from the address is enough, even beside ordinary ones. The two
// errors tell a client that has to connect first from one that is connected without the role. A
// null address, or no connection source, counts as not connected.
VelRes RmCmdHandler::CheckAdministrator(const QHostAddress& peer, const QString& what) const
{
    VelRes res;
    const QList<RmCallerConnection> connections =
        callers && !peer.isNull() ? callers->ConnectionsOf(peer) : QList<RmCallerConnection>();
    for (const RmCallerConnection& c : connections) {
        if (c.administrator)
            return res;
    }
    if (connections.isEmpty())
        Report(res, KsErr::AcctCallerNotConnected,
               QString("Refused: the calling client holds no user connection. Connect a user with "
                       "ConnectUser first."));
    else
        Report(res, KsErr::AcctAdministratorRequired,
               QString("Refused: %1 needs a user connection with the administrator role.").arg(what));
    return res;
}

// ---- Sessions -----------------------------------------------------------------------------

VelRes RmCmdHandler::SessionCount(RmCmdSessionCount* cmd)
{
    VelRes res;
    QMutexLocker lock(target->getMutex());
    // The caller must have set a VelResV<uint> as the result. With another type the error is
    // appended to that result; with none, nothing reaches the caller.
    if (auto* count = dynamic_cast<VelResV<uint>*>(cmd->getResult()))
        count->setValue(uint(target->GetSessionCount()));
    else
        res.AddError(KsErr::ResSessionCountCmdInvalid);
    return res;
}

VelRes RmCmdHandler::GetSessionInfo(RmCmdGetSessionInfo* cmd)
{
    VelRes res;
    QMutexLocker lock(target->getMutex());
    // Null if the caller set no result or one of another type. Both look-ups below are then
    // skipped, so a session that was found implies a valid info pointer when the value is set.
    auto* info = dynamic_cast<VelResV<RmSessionInfo>*>(cmd->getResult());
    const RmUserSession* session = nullptr;
    // The uuid is looked at only if byIndex is off. GetSessionAt takes an int, so a larger index
    // must not be cast: 3000000000 would turn negative. It counts as not found instead.
    if (info && cmd->getByIndex())
        session = cmd->getIndex() <= quint32(std::numeric_limits<int>::max())
                      ? target->GetSessionAt(int(cmd->getIndex()))
                      : nullptr;
    else if (info && cmd->getByUuid())
        session = target->GetSession(cmd->getUuid());
    // A wrong result type, no selector and no matching session all end in this one error.
    if (!session)
        res.AddError(KsErr::ResGetSessionInfoCmdInvalid);
    else
        info->setValue(RmSessionInfo::Of(*session));
    return res;
}

VelRes RmCmdHandler::SessionUse(RmCmdSessionUse* cmd)
{
    QMutexLocker lock(target->getMutex());
    // With none of the three flags set the command succeeds without doing anything, before the
    // caller is even looked up. If several are set, connect wins over disconnect, and disconnect
    // over reconnect.
    if (!cmd->getConnect() && !cmd->getDisconnect() && !cmd->getReconnect())
        return VelRes();
    const VelResV<RmCallerConnection> caller = CallerOf(cmd->getIpAddress(), cmd->getUserName());
    if (caller.HasError())
        return caller;
    // User name and connection uuid come from the connection that was found, not from the request,
    // so a request without a name still records the real user. The other fields are taken as the
    // client sent them.
    RmSessionClient client;
    client.connectionUuid = caller.getValue().uuid;
    client.userName = caller.getValue().userName;
    client.clientName = cmd->getClientName();
    client.clientUuid = cmd->getClientUuid();
    client.ipAddress = cmd->getIpAddress();
    client.irqPort = cmd->getIrqPort();
    if (cmd->getConnect())
        return target->ConnectSession(cmd->getSessionUuid(), client, cmd->getTargetFolder());
    const RmUserSession* session = target->GetSession(cmd->getSessionUuid());
    // callers cannot be null here, because CallerOf fails without it. An unknown session gives
    // false, and its uuid still goes to the target, whose answer is returned.
    const bool holderLive = session && callers->IsLive(session->getState().connectionUuid);
    if (cmd->getDisconnect())
        return target->DisconnectSession(cmd->getSessionUuid(), client, holderLive);
    return target->ReconnectSession(cmd->getSessionUuid(), client, holderLive);
}

VelRes RmCmdHandler::SessionUpdate(RmCmdSessionUpdate* cmd)
{
    QMutexLocker lock(target->getMutex());
    VelRes res = CheckAdministrator(cmd->getCallerAddress(), "A session update");
    if (res.HasError())
        return res;
    const quint32 uuid = cmd->getSession().uuid;
    RmUserSession* session = target->GetSession(uuid);
    if (!session) {
        Report(res, KsErr::ResSessionNotFound, QString("No session found matching UUID %1").arg(uuid));
        return res;
    }
    // Edits go straight into the listed session, so this copy is what makes the update all or
    // nothing. If the second of three logical units is unknown, the session's new name and the
    // first unit's changes are undone too.
    const RmUserSession backup(*session);
    session->setName(cmd->getSession().name);
    session->setNotes(cmd->getSession().notes);
    session->setAllowAllUsers(cmd->getUsers().allowAllUsers);
    session->setAllowedUsers(cmd->getUsers().allowedUsers);
    for (const RmSessionLogicalUnitUpdate& update : cmd->getLogicalUnits()) {
        RmSessionLogicalUnit* entry = session->getSessionLogicalUnitByUuid(update.uuid);
        if (!entry) {
            Report(res, KsErr::ResLogicUnitNotFoundForSession,
                   QString("Logic unit %1 not found for user session %2.").arg(update.uuid).arg(uuid));
            break;
        }
        entry->setName(update.name);
        entry->setNotes(update.notes);
        entry->setUsedLanes(update.usedLanes);
    }
    if (res.HasError()) {
        *session = backup;
        return res;
    }
    // Reached only when each entry was found, so a rolled-back update is not saved.
    res.Append(target->SaveSessions());
    return res;
}

VelRes RmCmdHandler::SessionAddRemove(RmCmdSessionAddRemove* cmd)
{
    QMutexLocker lock(target->getMutex());
    // Neither flag set is a successful no-op that needs no role. With both set, the command adds
    // and does not remove.
    if (!cmd->getAdd() && !cmd->getRemove())
        return VelRes();
    VelRes res = CheckAdministrator(cmd->getCallerAddress(),
                                    cmd->getAdd() ? "Adding a session" : "Removing a session");
    if (res.HasError())
        return res;
    return cmd->getAdd() ? SessionAdd(cmd) : SessionRemove(cmd);
}

// Builds the session completely before the target sees it. An unknown logical unit returns early,
// the unique_ptr deletes the unfinished session, and the list is unchanged.
VelRes RmCmdHandler::SessionAdd(RmCmdSessionAddRemove* cmd)
{
    VelRes res;
    auto session = std::make_unique<RmUserSession>(target);
    session->setUuid(cmd->getSession().uuid);
    session->setName(cmd->getSession().name);
    session->setNotes(cmd->getSession().notes);
    session->setAllowAllUsers(cmd->getUsers().allowAllUsers);
    session->setAllowedUsers(cmd->getUsers().allowedUsers);
    for (const RmSessionLogicalUnitUpdate& update : cmd->getLogicalUnits()) {
        // The new entry starts as a copy of one that exists: connector, project file, rates
        // and capture units come from there.
        const RmSessionLogicalUnit* existing = target->GetSessionLogicalUnit(update.uuid, false);
        if (!existing) {
            Report(res, KsErr::ResLogicUnitNotFoundForSession,
                   QString("Logic unit %1 not found for user session %2.")
                       .arg(update.uuid)
                       .arg(session->getUuid()));
            return res;
        }
        // The copy also carries the uuid and texts of the existing entry, so the fields that the
        // command supplies are set over them. The existing entry itself is not touched.
        auto* entry = new RmSessionLogicalUnit(*existing);
        entry->setUuid(update.uuid);
        entry->setName(update.name);
        entry->setNotes(update.notes);
        entry->setUsedLanes(update.usedLanes);
        session->AddSessionLogicalUnit(entry);
    }
    // A session whose uuid is listed already is refused: look-ups by uuid would never find it.
    res.Append(target->AddSession(session.get()));
    if (res.HasError())
        return res;
    // The list holds the session from here on, so the unique_ptr must give it up or it would be
    // deleted on return. It may do so only after AddSession succeeded; in the error return above
    // it still has to delete it.
    session.release();
    res.Append(target->SaveSessions());
    return res;
}

// Runs under the lock and after the role check of SessionAddRemove. The result carries what
// SaveSessions reports.
VelRes RmCmdHandler::SessionRemove(RmCmdSessionAddRemove* cmd)
{
    target->RemoveSession(cmd->getSession());
    return target->SaveSessions();
}

// ---- Project files ------------------------------------------------------------------------

VelRes RmCmdHandler::UpdateProjectFile(RmCmdUpdateProjectFile* cmd)
{
    const quint32 sessionUuid = cmd->getSessionUuid();
    const quint32 logicalUnitUuid = cmd->getLogicalUnitUuid();
    // Session 7 with logical unit 3 gives "7/3". It names the folder below the user's home and
    // also stands in the error texts, which thus show no full path.
    const QString relative = QString("%1/%2").arg(sessionUuid).arg(logicalUnitUuid);
    const QString fileName = cmd->getFileName();
    emit Log(QString("Received project file %1 for session %2, logical unit %3.")
                 .arg(VelPrintable(fileName))
                 .arg(sessionUuid)
                 .arg(logicalUnitUuid),
             VelLog::Info, false);

    VelRes res;
    QMutexLocker lock(target->getMutex());
    RmUserSession* session = target->GetSession(sessionUuid);
    if (!session) {
        Report(res, KsErr::ResSessionNotFound, QString("No session found matching UUID %1").arg(sessionUuid),
               true);
        return res;
    }
    // Only the session's own capture port, and only its holder.
    if (!cmd->hasPortSession() || cmd->getPortSessionUuid() != sessionUuid) {
        Report(
            res, KsErr::ResProjectFileRefused,
            QString(
                "Project file for session %1 refused: it did not come through that session's capture port.")
                .arg(sessionUuid));
        return res;
    }
    const RmSessionUseState& state = session->getState();
    // A session that nobody uses has no holder to compare with, so the port check alone decides.
    // For one in use, the connection that holds it must be among those from the caller's address;
    // another connection of the same user does not count.
    if (state.inUse) {
        bool holder = false;
        const QList<RmCallerConnection> connections = callers && !cmd->getCallerAddress().isNull()
                                                          ? callers->ConnectionsOf(cmd->getCallerAddress())
                                                          : QList<RmCallerConnection>();
        for (const RmCallerConnection& c : connections)
            holder = holder || c.uuid == state.connectionUuid;
        if (!holder) {
            Report(
                res, KsErr::ResProjectFileRefused,
                QString("Project file for session %1 refused: the calling client does not hold the session.")
                    .arg(sessionUuid));
            return res;
        }
    }
    RmSessionLogicalUnit* entry = session->getSessionLogicalUnitByUuid(logicalUnitUuid);
    if (!entry) {
        Report(res, KsErr::ResLogicUnitNotFoundForSession,
               QString("Logic unit %1 not found for user session %2.").arg(logicalUnitUuid).arg(sessionUuid),
               true);
        return res;
    }
    // The name is used as it is, never cut down to its last part.
    if (!IsPlainName(fileName)) {
        Report(res, KsErr::ResProjectFileNameInvalid,
               QString("Project file name '%1' is not a plain file name.").arg(VelPrintable(fileName)));
        return res;
    }
    // The folder belongs to the user recorded in the session's state, not to a name given by the
    // command.
    const VelResV<QString> folder = MakeProjectFolder(*target->getUserHomes(), state.userName, relative);
    res.Append(folder);
    if (res.HasError())
        return res;
    const RmUnitLink* unitLink = target->GetUnitLinkOfLogicUnit(logicalUnitUuid);
    if (!unitLink) {
        Report(res, KsErr::ResUnitLinkNotFoundForLogicalUnit,
               QString("Unit link not found for logical unit %1.").arg(logicalUnitUuid));
        return res;
    }

    const QString path = QString("%1/%2").arg(folder.getValue(), fileName);
    // Has to be worked out before ApplyProjectSettings, which overwrites the rates it compares
    // with.
    const bool lanesChanged = LanesChanged(*cmd, *entry);
    // True means the same bytes are already on disk, and only the write is skipped: the settings
    // are still applied and the change is still queued, as rates or memory may differ for an
    // unchanged file.
    const VelResV<bool> same = CompareProjectFile(cmd->getFileData(), relative, path);
    res.Append(same);
    // Every check before the write: the file on disk and the session's settings agree.
    if (!res.HasError())
        res.Append(CheckTransceivers(*cmd, *entry));
    if (!res.HasError())
        res.Append(CheckLinkResources(*cmd, *unitLink));
    if (!res.HasError() && !same.getValue())
        res.Append(WriteProjectFile(path, cmd->getFileData(), fileName, relative));
    if (res.HasError())
        return res;
    // From here nothing can refuse the command any more, so the entry takes settings only from a
    // file that is in place.
    ApplyProjectSettings(*cmd, *entry);
    QueueProjectFileChanged(*cmd, lanesChanged);
    return res;
}

// The value false without an error means that the file has to be written, which includes a name
// not yet in use. A file that exists but cannot be opened is an error, and the upload stops there.
VelResV<bool> RmCmdHandler::CompareProjectFile(const QByteArray& content, const QString& relative,
                                               const QString& path) const
{
    VelResV<bool> res(false);
    // A link at the name is no project file of the session: it is replaced, never read.
    const QFileInfo info(path);
    // isFile follows links and would accept one that points to a file, hence the separate test for
    // a link.
    if (info.isSymLink() || !info.isFile())
        return res;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Report(res, KsErr::ResProjectFileOpenFailed,
               QString("Failed to open project file %1 in folder %2.")
                   .arg(VelPrintable(QFileInfo(path).fileName()), relative));
        return res;
    }
    // Compared byte for byte: a size that differs already tells.
    res.setValue(file.size() == content.size() && file.readAll() == content);
    return res;
}

VelRes RmCmdHandler::WriteProjectFile(const QString& path, const QByteArray& content, const QString& fileName,
                                      const QString& relative) const
{
    VelRes res;
    // Written beside and renamed into place, a link at the name replaced instead of followed,
    // and a failed write leaves the old file. A project file is readable as any other.
    switch (VelDurable::WriteWhole(path, content, VelDurable::Links::Replace, 0644)) {
    case VelDurable::WriteResult::Written:
        break;
    case VelDurable::WriteResult::NotCreated:
        Report(res, KsErr::ResProjectFileOpenFailed,
               QString("Failed to open project file %1 in folder %2.").arg(VelPrintable(fileName), relative));
        break;
    case VelDurable::WriteResult::NotWritten:
        Report(
            res, KsErr::ResProjectFileWriteFailed,
            QString("Failed to write project file %1 in folder %2.").arg(VelPrintable(fileName), relative));
        break;
    }
    return res;
}

// Compares the upload with what the entry holds now; one differing rate or another number of lanes
// is enough.
bool RmCmdHandler::LanesChanged(const RmCmdUpdateProjectFile& cmd, const RmSessionLogicalUnit& entry)
{
    return cmd.getTxLaneRate() != entry.getTxLaneRate() || cmd.getRxLaneRate() != entry.getRxLaneRate() ||
           cmd.getNrOfLanes() != quint32(entry.getUsedLanes().size());
}

VelRes RmCmdHandler::CheckTransceivers(const RmCmdUpdateProjectFile& cmd, const RmSessionLogicalUnit& entry)
{
    VelRes res;
    const int lanes = entry.getUsedLanes().size();
    // The numbers must be equal: a project for two lanes is refused on an entry with four as well
    // as on one with a single lane.
    if (cmd.getNrOfLanes() != quint32(lanes))
        Report(res, KsErr::ResTransceiverCountMismatch,
               QString("The project requires %1 transceivers, but session '%2' has %3 tranceivers defined.")
                   .arg(cmd.getNrOfLanes())
                   .arg(entry.getName())
                   .arg(lanes));
    return res;
}

// Both limits are checked even if the first one fails, so the client can learn of both in one
// reply.
VelRes RmCmdHandler::CheckLinkResources(const RmCmdUpdateProjectFile& cmd, const RmUnitLink& unitLink) const
{
    VelRes res;
    const RmMemConfig& config = cmd.getMemConfig();
    const quint32 fifos = unitLink.getMaxCaptureFifos();
    // Each entry of the memory configuration takes one capture FIFO. With four available, four
    // entries pass and a fifth is refused.
    if (quint64(config.size()) > fifos)
        Report(res, KsErr::ResCaptureFifosExceeded,
               QString("Capture FIFOs exceeded for unit link.\nRequested %1, but only %2 are available.")
                   .arg(config.size())
                   .arg(fifos));
    // Stays 0 if the link has no unit memory or no segment in it. Any request above 0 is then
    // refused, while a configuration that totals 0 passes.
    quint64 available = 0;
    if (const RmUnitMemory* memory = target->GetUnitMemory(unitLink.getUuid())) {
        if (const RmMemorySegment* segment = memory->FindSegment(unitLink.getUuid()))
            available = segment->getSize();
    }
    const quint64 requested = MemConfigTotal(config);
    if (requested > available)
        Report(res, KsErr::ResUnitLinkMemoryExceeded,
               QString("Unit link memory exceeded.\nRequested %1MB, but only %2MB available.")
                   .arg(requested)
                   .arg(available));
    return res;
}

void RmCmdHandler::ApplyProjectSettings(const RmCmdUpdateProjectFile& cmd, RmSessionLogicalUnit& entry)
{
    entry.setTxLaneRate(cmd.getTxLaneRate());
    entry.setRxLaneRate(cmd.getRxLaneRate());
    entry.setTransceiverType(cmd.getTransceiverType());
    entry.setEqualizationType(cmd.getEqualizationType());
    // The old capture units go first; otherwise each upload would add its own to those of the one
    // before.
    entry.ClearCaptureUnits();
    quint32 index = 0;
    const RmMemConfig& config = cmd.getMemConfig();
    for (auto it = config.constBegin(); it != config.constEnd(); ++it)
        entry.AddCaptureUnit(new RmSessionCaptureUnit{it.key(), it.value(), index++});
}

// Announces the accepted file to the management engine. The command carries its own set of values,
// as it runs after the upload command has finished.
void RmCmdHandler::QueueProjectFileChanged(const RmCmdUpdateProjectFile& cmd, bool lanesChanged)
{
    emit Log(QString("Project file %1 changed for logical unit %2.")
                 .arg(VelPrintable(cmd.getFileName()))
                 .arg(cmd.getLogicalUnitUuid()),
             VelLog::Info, false);
    auto changed = std::make_unique<RmCmdProjectFileChanged>();
    changed->setLogicalUnitUuid(cmd.getLogicalUnitUuid());
    changed->setLanesChanged(lanesChanged);
    changed->setMemConfig(cmd.getMemConfig());
    changed->setIpId(cmd.getIpUuid());
    changed->setEcoId(cmd.getEcoId());
    changed->setIbertMode(cmd.getIbertMode());
    changed->setIpType(cmd.getIpType());
    // Behind the one running, on the management engine's queue.
    target->QueueCmd(std::move(changed));
}

// ---- Shut-down ----------------------------------------------------------------------------

VelRes RmCmdHandler::ShutDownApp(RmCmdShutDownApp* cmd)
{
    // Nothing is scheduled or logged as received until the role check has passed.
    VelRes res = CheckAdministrator(cmd->getCallerAddress(), "Shutting the server down");
    if (res.HasError())
        return res;
    const qint32 delay = cmd->getDelay();
    emit Log(
        QString("Received shut down command.\nThe application will shut down in %1 seconds...").arg(delay),
        VelLog::Info, false);
    // A negative delay means at once; a huge one is capped at the longest timer. The timer
    // must live on the application's thread: this worker runs no event loop.
    const int ms = int(qMin<qint64>(qMax<qint64>(0, delay) * 1000, std::numeric_limits<int>::max()));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The queued call only posts the work, so this method returns its result even with a delay
        // of 0. The lambda keeps ms by value because it runs after this frame is gone.
        QMetaObject::invokeMethod(
            app, [ms] { QTimer::singleShot(ms, QCoreApplication::instance(), &QCoreApplication::quit); },
            Qt::QueuedConnection);
    }
    return res;
}
