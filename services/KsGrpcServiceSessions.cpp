// The session RPCs of the management service: reading, maintaining and using the sessions of
// resource management, whose handler on the management queue does the work.

#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "resmgmt/RmCmdGetSessionInfo.h"
#include "resmgmt/RmCmdSessionAddRemove.h"
#include "resmgmt/RmCmdSessionCount.h"
#include "resmgmt/RmCmdSessionUpdate.h"
#include "resmgmt/RmCmdSessionUse.h"
#include "resmgmt/RmSessionInfo.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsGrpcServiceMangement.h"
#include "services/internal/KsGrpcText.h"
#include "services/internal/KsPeerAddress.h"
#include "services/internal/KsSessionInfoReply.h"

#include <QUuid>

namespace {

// Turns the UTF-8 strings of a request into the QString form that the session commands take.
RmSessionProperties Properties(quint32 uuid, const std::string& name, const std::string& notes)
{
    // The order follows the fields of the struct. Name and notes have the same type, so swapping
    // them would still compile and store each text in the wrong place.
    return RmSessionProperties{uuid, QString::fromStdString(name), QString::fromStdString(notes)};
}

// A template because SessionAdd and SessionUpdate pass name lists from different messages;
// anything that iterates over std::string works.
template <typename Names> RmSessionUsers Users(bool allowAllUsers, const Names& names)
{
    RmSessionUsers users;
    users.allowAllUsers = allowAllUsers;
    // Names are taken as sent: duplicates and empty names are neither dropped nor refused here,
    // and the list is filled even when allowAllUsers is true.
    for (const std::string& name : names)
        users.allowedUsers.append(QString::fromStdString(name));
    return users;
}

// One entry per logical unit, in request order; a lane number wider than the 8 bits a lane
// has is refused, not cut.
template <typename Unit>
VelRes AddLogicalUnit(QList<RmSessionLogicalUnitUpdate>& units, const Unit& unit, const std::string& name,
                      const std::string& notes)
{
    // Stays without an entry when all lanes fit, which the callers read as success.
    VelRes res;
    RmSessionLogicalUnitUpdate update;
    update.uuid = unit.uuid();
    update.name = QString::fromStdString(name);
    update.notes = QString::fromStdString(notes);
    // The check has to come before the cast: lane 255 passes, while 256 would turn into lane 0 as
    // a quint8 and silently name a different lane. The first bad lane ends the loop, so later ones
    // are not reported.
    for (quint32 lane : unit.usedlanes()) {
        if (lane > 0xFF) {
            res.AddEntry(KsErr::ResSessionInfoUpdateFailed,
                         QString("Lane %1 of logical unit %2 is no lane number.").arg(lane).arg(unit.uuid()),
                         VelResEntry::Error);
            return res;
        }
        update.usedLanes.append(quint8(lane));
    }
    // Reached only when every lane was accepted, so a refused unit is never added in part. Units
    // added by earlier calls stay in the list, and the callers drop the whole list on an error.
    units.append(update);
    return res;
}

} // namespace

// Copies a session into its message for the wire. Repeated fields are appended to, not replaced,
// so the message must be fresh: filling the same one twice would list each user and unit twice. It
// stands outside the unnamed namespace so that other source files can call it.
void FillSessionInfo(zelGrpc::SessionInfo* out, const RmSessionInfo& info)
{
    out->set_uuid(info.uuid);
    out->set_name(CText(info.name));
    out->set_notes(CText(info.notes));
    zelGrpc::SessionInfo::Users* users = out->mutable_users();
    users->set_allowallusers(info.allowAllUsers);
    for (const QString& name : info.allowedUsers)
        users->add_allowedusers(CText(name));
    // Each entry becomes one logical unit, with its lanes, capture units and connectors nested
    // inside it, in the order in which they are stored.
    for (const RmSessionEntryInfo& entry : info.entries) {
        zelGrpc::SessionInfo::LogicalUnit* unit = out->add_logicalunit();
        unit->set_uuid(entry.uuid);
        unit->set_name(CText(entry.name));
        unit->set_notes(CText(entry.notes));
        unit->set_memory(quint32(entry.memory));
        for (quint8 lane : entry.usedLanes)
            unit->add_usedlanes(lane);
        for (const RmSessionCaptureUnit& c : entry.captureUnits) {
            zelGrpc::SessionInfo::CaptureUnit* capture = unit->add_captureunits();
            capture->set_uuid(c.uuid);
            capture->set_memory(c.memory);
            capture->set_index(c.index);
        }
        // Packs slot and connector into one number, the slot in the upper 16 bits: slot 2,
        // connector 5 gives 2 * 65536 + 5 = 131077. The cast comes before the shift so that the
        // shift is done on 32 unsigned bits.
        for (const RmConnectorId& id : entry.connectorIds)
            unit->add_connectorid(quint32(id.slotNr) << 16 | id.connectorNr);
        unit->set_projectfile(CText(entry.projectFile));
    }
    // Who uses the session now. MayReleasePort compares the same user name and client uuid, taken
    // from the command's result, with the caller.
    zelGrpc::SessionInfo::State* state = out->mutable_state();
    state->set_inuse(info.state.inUse);
    state->set_username(CText(info.state.userName));
    state->set_clientname(CText(info.state.clientName));
    // Braced, lower case.
    state->set_clientuuid(CText(info.state.clientUuid.toString()));
}

// Draws directly on the gRPC thread, without a queued command, and only hands out the number: no
// session is created until SessionAdd is called with it.
grpc::Status KsGrpcServiceMangement::SessionNewUuid(grpc::ServerContext* context,
                                                    const zelGrpc::SessionNewUuidRequest*,
                                                    zelGrpc::SessionNewUuidReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    // The counter is safe for the queue worker's draws at the same time.
    const VelResV<quint32> id = KsUuidCounter::Instance().Next();
    if (id.HasError()) {
        SetLastError(id);
        reply->set_uuid(0);
        reply->set_success(false);
        return grpc::Status::OK;
    }
    reply->set_uuid(id.getValue());
    reply->set_success(true);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::SessionCount(grpc::ServerContext* context,
                                                  const zelGrpc::SessionCountRequest*,
                                                  zelGrpc::SessionCountReply* reply)
{
    // Set before the admission check, so each early or failed exit already carries -1 and only a
    // successful count replaces it.
    reply->set_sessions(-1);
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    VelResV<uint> res;
    auto cmd = std::make_unique<RmCmdSessionCount>();
    // The command writes into this local variable, so the handler must not return before the
    // command has finished; the wait below is what keeps the pointer valid.
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    if (res.HasError())
        SetLastError(res);
    else
        reply->set_sessions(qint32(res.getValue()));
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetSessionInfo(grpc::ServerContext* context,
                                                    const zelGrpc::GetSessionInfoRequest* request,
                                                    zelGrpc::GetSessionInfoReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    // The session comes back as a copy taken on the queue worker under the lock.
    VelResV<RmSessionInfo> res;
    auto cmd = std::make_unique<RmCmdGetSessionInfo>();
    // Both ways of naming the session are passed on unchanged, each with its own switch. This
    // handler neither checks that exactly one is set nor picks between them.
    cmd->setByIndex(request->byindex());
    cmd->setIndex(request->index());
    cmd->setByUuid(request->byuuid());
    cmd->setUuid(request->uuid());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    if (res.HasError()) {
        SetLastError(res);
        reply->set_success(false);
        return grpc::Status::OK;
    }
    // Filled only after the error check, so a failed lookup leaves the session info of the reply
    // unset.
    FillSessionInfo(reply->mutable_sessioninfo(), res.getValue());
    reply->set_success(true);
    return grpc::Status::OK;
}

// Shared by SessionAdd, SessionRemove and SessionUpdate. The template is defined in this source
// file, so only code here can instantiate it, and Cmd must offer setCallerAddress and setResult.
// The caller address is set here, so the handlers need not set it themselves.
template <class Cmd>
VelRes KsGrpcServiceMangement::RunSessionCmd(grpc::ServerContext* context, std::unique_ptr<Cmd> cmd)
{
    VelRes res;
    // The administrator check of the handler looks at the caller's own connections.
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    if (res.HasError())
        SetLastError(res);
    return res;
}

// Takes the uuid, name, notes, users and logical units with their lanes from the session info. Its
// other fields, such as memory, connectors and use state, are not passed on to the command.
grpc::Status KsGrpcServiceMangement::SessionAdd(grpc::ServerContext* context,
                                                const zelGrpc::SessionAddRequest* request,
                                                zelGrpc::SessionAddReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    const zelGrpc::SessionInfo& info = request->sessioninfo();
    QList<RmSessionLogicalUnitUpdate> units;
    // All units are checked before anything is queued, so one bad lane refuses the whole request
    // and no session is added with only some of its units.
    for (const zelGrpc::SessionInfo::LogicalUnit& unit : info.logicalunit()) {
        const VelRes lanes = AddLogicalUnit(units, unit, unit.name(), unit.notes());
        if (lanes.HasError()) {
            SetLastError(lanes);
            reply->set_success(false);
            return grpc::Status::OK;
        }
    }
    auto cmd = std::make_unique<RmCmdSessionAddRemove>();
    cmd->setSession(Properties(info.uuid(), info.name(), info.notes()));
    cmd->setUsers(Users(info.users().allowallusers(), info.users().allowedusers()));
    cmd->setLogicalUnits(units);
    // The same command class serves adding and removing; this flag selects adding, as setRemove
    // does in SessionRemove.
    cmd->setAdd(true);
    reply->set_success(!RunSessionCmd(context, std::move(cmd)).HasError());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::SessionRemove(grpc::ServerContext* context,
                                                   const zelGrpc::SessionRemoveRequest* request,
                                                   zelGrpc::SessionRemoveReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    auto cmd = std::make_unique<RmCmdSessionAddRemove>();
    // Only the uuid names the session to remove; name and notes are left empty because the request
    // has none to give.
    cmd->setSession(RmSessionProperties{request->uuid(), QString(), QString()});
    cmd->setRemove(true);
    reply->set_success(!RunSessionCmd(context, std::move(cmd)).HasError());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::SessionUpdate(grpc::ServerContext* context,
                                                   const zelGrpc::SessionUpdateRequest* request,
                                                   zelGrpc::SessionUpdateReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    QList<RmSessionLogicalUnitUpdate> units;
    // The units here are of another message type than in SessionAdd, which is why AddLogicalUnit
    // is a template. The rule is the same: a single bad lane stops the update before it is queued.
    for (const zelGrpc::SessionUpdateRequest::LogicUnitUpdate& unit : request->logicunitupdate()) {
        const VelRes lanes = AddLogicalUnit(units, unit, unit.name(), unit.notes());
        if (lanes.HasError()) {
            SetLastError(lanes);
            reply->set_success(false);
            return grpc::Status::OK;
        }
    }
    const zelGrpc::SessionUpdateRequest::SessionUpdate& session = request->sessionupdate();
    auto cmd = std::make_unique<RmCmdSessionUpdate>();
    cmd->setSession(Properties(session.uuid(), session.name(), session.notes()));
    // The user settings come from their own part of the request and are passed on every time, even
    // when the client left that part out: it then reads as its default values, with an empty name
    // list.
    cmd->setUsers(Users(request->usersupdate().allowallusers(), request->usersupdate().allowedusers()));
    cmd->setLogicalUnits(units);
    reply->set_success(!RunSessionCmd(context, std::move(cmd)).HasError());
    return grpc::Status::OK;
}

// Used by both branches of SessionUse, so that connecting and leaving describe the client in the
// same way.
std::unique_ptr<RmCmdSessionUse>
KsGrpcServiceMangement::SessionUseCmd(const zelGrpc::SessionUseRequest& request, const QHostAddress& peer)
{
    auto cmd = std::make_unique<RmCmdSessionUse>();
    cmd->setSessionUuid(request.sessionuuid());
    cmd->setUserName(QString::fromStdString(request.username()));
    cmd->setConnect(request.connect());
    cmd->setDisconnect(request.disconnect());
    cmd->setReconnect(request.reconnect());
    cmd->setClientName(QString::fromStdString(request.clientname()));
    // A text that is no uuid reads as the null uuid.
    cmd->setClientUuid(QUuid(QString::fromStdString(request.clientuuid())));
    // The address comes from the connection itself, not from the request, so a client cannot name
    // another one.
    cmd->setIpAddress(peer);
    // Keeps the lower 16 bits, as a port number has no more: 5001 stays 5001, while 70000 would
    // become 4464.
    cmd->setIrqPort(quint16(request.irqport() & 0xffff));
    return cmd;
}

// Decides whether the caller may give back a port of the named session. It reads the session
// through the queue and compares its holder with the caller's connections, without changing
// either.
bool KsGrpcServiceMangement::MayReleasePort(const zelGrpc::SessionUseRequest& request,
                                            const QHostAddress& peer)
{
    VelResV<RmSessionInfo> info;
    auto cmd = std::make_unique<RmCmdGetSessionInfo>();
    cmd->setByUuid(true);
    cmd->setUuid(request.sessionuuid());
    cmd->setResult(&info);
    QueueCmdAndWait(std::move(cmd), true);
    // A session nobody holds (or none at all) keeps no one from the port: the server releases
    // only a port of the session named.
    const RmSessionUseState state = info.getValue().state;
    if (info.HasError() || !state.inUse)
        return true;
    // The holder as resource management sees it: the same user, through the caller's
    // connection for that user (or any, once the holder's connection has gone), on the same
    // client.
    const QString userName = QString::fromStdString(request.username());
    // One address can hold several user connections, so each is tried and a single match is
    // enough. With no connection the loop does not run and the answer is false.
    const QList<KsPeerConnections::Connection> own = peerConnections.ConnectionsOf(peer);
    for (const KsPeerConnections::Connection& c : own) {
        // Say anna holds the session through connection A on client X. A caller connected as anna
        // who sends X passes with A itself; with another connection B it passes only once A has no
        // peer address any more. A connection of another user fails on the name, and an empty user
        // name in the request only skips the comparison with the request, not the one with the
        // holder.
        if ((userName.isEmpty() || c.userName == userName) && c.userName == state.userName &&
            QUuid(QString::fromStdString(request.clientuuid())) == state.clientUuid &&
            (c.uuid == state.connectionUuid || peerConnections.PeerOf(state.connectionUuid).isNull()))
            return true;
    }
    return false;
}

grpc::Status KsGrpcServiceMangement::SessionUse(grpc::ServerContext* context,
                                                const zelGrpc::SessionUseRequest* request,
                                                zelGrpc::SessionUseReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    // A request with none of the three flags asks for nothing. It ends with a gRPC status instead
    // of success false, and no last error is stored.
    if (!request->connect() && !request->reconnect() && !request->disconnect())
        return grpc::Status(grpc::StatusCode::CANCELLED, "");
    // Not checked at once, because the branches differ: connecting stops on an unknown address,
    // while leaving adds the address error to the result.
    const VelResV<QHostAddress> peer = PeerAddress(QString::fromStdString(context->peer()));
    VelRes res;

    // Tested first, so a request that also sets disconnect is handled here and no port is
    // released.
    if (request->connect() || request->reconnect()) {
        if (peer.HasError()) {
            SetLastError(peer);
            reply->set_success(false);
            return grpc::Status::OK;
        }
        QString targetFolder;
        std::unique_ptr<RmCmdSessionUse> use = SessionUseCmd(*request, peer.getValue());
        use->setTargetFolder(&targetFolder);
        use->setResult(&res);
        QueueCmdAndWait(std::move(use), true);
        // The session must be gained before a port is requested; when that fails, no port is taken
        // for it.
        if (res.HasError()) {
            SetLastError(res);
            reply->set_success(false);
            return grpc::Status::OK;
        }
        // The session's own capture port, with its hardware-unit engine.
        VelResV<quint16> port;
        auto allocate = std::make_unique<KsCmdUserConnection>();
        allocate->setGetFreePortNr(true);
        allocate->setSessionUuid(request->sessionuuid());
        allocate->setResult(&port);
        QueueCmdAndWait(std::move(allocate), true);
        // Written even when the allocation failed, so the client must look at success before it
        // uses the port number.
        reply->set_portnr(port.getValue());
        reply->set_targetfolder(CText(targetFolder));
        // Joins the errors of both steps: a session gained without a port is still answered as
        // failed, and the port error becomes the last error.
        res.Append(port);
        reply->set_success(!res.HasError());
        if (res.HasError())
            SetLastError(res);
        return grpc::Status::OK;
    }

    // Leaving: the port goes first, then the session. A port is released only when it is the
    // session's, and not from under another client that holds the session.
    if (!peer.HasError() && MayReleasePort(*request, peer.getValue())) {
        auto release = std::make_unique<KsCmdUserConnection>();
        release->setReleasePortNr(true);
        // Cut to 16 bits like the notification port. The session uuid goes along so that the port
        // can be matched with its session.
        release->setPortNr(quint16(request->dataportnr() & 0xffff));
        release->setSessionUuid(request->sessionuuid());
        release->setResult(&res);
        QueueCmdAndWait(std::move(release), true);
    } else {
        // A refused release is recorded, not returned: the session command below still runs, and
        // it is up to resource management whether this client may leave the session.
        res.AddEntry(KsErr::ResSessionDisconnectFailed,
                     QString("Capture port %1 not released: the calling client does not hold session %2.")
                         .arg(request->dataportnr())
                         .arg(request->sessionuuid()),
                     VelResEntry::Error);
    }
    if (peer.HasError()) {
        res.Append(peer);
    } else {
        // No target folder is set here, unlike when connecting, since nothing is handed back on
        // leaving. The command needs the caller's address, so it is not built when that is
        // unknown.
        std::unique_ptr<RmCmdSessionUse> use = SessionUseCmd(*request, peer.getValue());
        use->setResult(&res);
        QueueCmdAndWait(std::move(use), true);
        reply->set_success(!res.HasError());
    }
    if (res.HasError())
        SetLastError(res);
    return grpc::Status::OK;
}
