/*
 * Serves the management RPCs. A handler checks the caller first, then answers at once, forwards to
 * files, or builds a command, queues it through QueueCmdAndWait and turns the result into the
 * reply. Admission rests on peerConnections, which ConnectUser fills and DisconnectUser empties;
 * RPCs named in kOpenRpcs pass without an entry there. Results and output structures live on the
 * handler's stack, so a command that points to them must have ended before the handler returns.
 * Failures still answer status OK, and the client learns of them from the reply or from LastError.
 */
#include "services/KsGrpcServiceMangement.h"

#include "base/VelVersion.h"
#include "common/KsErrorCodes.h"
#include "resmgmt/RmCmdShutDownApp.h"
#include "server/KsCfgNic.h"
#include "services/KsCmdGetUsbProbeInfo.h"
#include "services/KsCmdGetUsbProbeState.h"
#include "services/KsCmdIrq.h"
#include "services/KsCmdKeepAlive.h"
#include "services/KsCmdNicManagement.h"
#include "services/KsCmdProgramFlash.h"
#include "services/KsCmdUsbProbeEventAck.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsCmdUsersManagement.h"
#include "services/KsUserAccounts.h"
#include "services/internal/KsGrpcText.h"
#include "services/internal/KsPeerAddress.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

KsGrpcServiceMangement::KsGrpcServiceMangement(int port, QObject* parent) : KsGrpcService(port, parent) {}

grpc::Status KsGrpcServiceMangement::LastError(grpc::ServerContext* context,
                                               const zelGrpc::LastErrorRequest* request,
                                               zelGrpc::LastErrorReply* reply)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    // The qualified name is needed: a plain LastError call would come back to this override and
    // recurse without end.
    return KsGrpcService::LastError(context, request, reply);
}

grpc::Status KsGrpcServiceMangement::Version(grpc::ServerContext* context, const zelGrpc::Empty*,
                                             zelGrpc::VersionReply* reply)
{
    // A refused caller gets the reply as it came in, without version or build, and still status
    // OK; the reason is in the last error.
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    reply->set_version(kVelVersion);
    reply->set_build(kVelBuild);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::Ping(grpc::ServerContext* context, const zelGrpc::PingRequest* request,
                                          zelGrpc::PingReply* reply)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    // The id goes back unchanged, so a client can match the answer to its ping.
    reply->set_pongid(request->pingid());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetUsbProbeState(grpc::ServerContext* context, const zelGrpc::Empty*,
                                                      zelGrpc::GetUsbProbeStateReply* reply)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    VelRes res;
    // The command writes into this local through the pointer it is given, which holds only because
    // the handler waits. If the command is dropped unrun, the reply carries the values state was
    // constructed with.
    KsUsbProbeState state;
    auto cmd = std::make_unique<KsCmdGetUsbProbeState>();
    cmd->setState(&state);
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_connected(state.connected);
    reply->set_inuse(state.inUse);
    reply->set_name(state.name.toStdString());
    reply->set_vendorid(state.vendorId);
    reply->set_productid(state.productId);
    return grpc::Status::OK;
}

// Both flags go on as they come, including both set or neither. The reply is empty, so a failed
// command shows in the last error alone.
grpc::Status KsGrpcServiceMangement::UsbProbeEventAck(grpc::ServerContext* context,
                                                      const zelGrpc::UsbProbeEventAckRequest* request,
                                                      zelGrpc::Empty*)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    VelRes res;
    auto cmd = std::make_unique<KsCmdUsbProbeEventAck>();
    cmd->setAttached(request->attached());
    cmd->setDetached(request->detached());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetUsbProbeInfo(grpc::ServerContext* context, const zelGrpc::Empty*,
                                                     zelGrpc::GetUsbProbeInfoReply* reply)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    VelRes res;
    // Filled by the command in the same way as the state in GetUsbProbeState. The fields are
    // copied without looking at res, so a client learns from LastError whether the query failed.
    KsUsbProbeInfo info;
    auto cmd = std::make_unique<KsCmdGetUsbProbeInfo>();
    cmd->setInfo(&info);
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_serialnumber(info.serialNumber.toStdString());
    reply->set_fpgarevision(info.fpgaRevision);
    reply->set_fpgabuild(info.fpgaBuild);
    reply->set_ispagefactory(info.isPageFactory);
    reply->set_ispagegolden(info.isPageGolden);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::KeepAlive(grpc::ServerContext* context,
                                               const zelGrpc::KeepAliveRequest* request, zelGrpc::Empty*)
{
    // Armed with a short delay, the watchdog would end the server for everybody.
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    // The one command here that is not waited for. It may outlive this handler, so it gets no
    // result: a pointer to a local would dangle. For the same reason its outcome does not reach
    // the last error through QueueCmdAndWait.
    auto cmd = std::make_unique<KsCmdKeepAlive>();
    cmd->setStart(request->start());
    cmd->setStop(request->stop());
    cmd->setUpdateMaxDelay(request->setmaxdelay());
    cmd->setMaxDelay(request->maxdelay());
    cmd->setHeartBeat(request->heartbeat());
    QueueCmdAndWait(std::move(cmd), false);
    return grpc::Status::OK;
}

// Programs one chunk per request and waits for each command before reading the next, so chunks run
// in the order sent with one in flight. The first error ends the stream without a reply for its
// chunk. If the second of three chunks fails, the client gets one reply and the third chunk is
// never queued. Other RPCs can queue commands between two chunks, as requestMutex is held per
// command and not per stream.
grpc::Status KsGrpcServiceMangement::ProgramFlash(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<zelGrpc::ProgramFlashReply, zelGrpc::ProgramFlashRequest>* stream)
{
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    // One result for the whole stream: its entries accumulate from chunk to chunk.
    VelRes res;
    zelGrpc::ProgramFlashRequest request;
    // Read returns false when the client has finished sending and also when the stream is broken;
    // both leave the loop and answer OK.
    while (stream->Read(&request)) {
        auto cmd = std::make_unique<KsCmdProgramFlash>();
        cmd->setTarget(request.target());
        cmd->setStart(request.start());
        cmd->setLast(request.last());
        cmd->setAddress(request.address());
        // QByteArray copies the bytes, so the command does not depend on request, which the next
        // Read overwrites.
        cmd->setData(QByteArray(request.data().data(), int(request.data().size())));
        cmd->setResult(&res);
        QueueCmdAndWait(std::move(cmd), true);
        if (res.HasError()) {
            // QueueCmdAndWait has already stored res. This second store goes through AppendErrors,
            // so the last error ends up with what that takes from the accumulated entries.
            SetLastError(res);
            break;
        }
        zelGrpc::ProgramFlashReply reply;
        reply.set_success(true);
        // One reply confirms one chunk, so a client can wait for it before it sends the next.
        stream->Write(reply);
    }
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::ShutDown(grpc::ServerContext* context,
                                              const zelGrpc::ShutDownRequest* request,
                                              zelGrpc::ShutDownReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    // Set before the command runs, so the reply names the server process even when the shutdown is
    // then turned down.
    reply->set_pid(QCoreApplication::applicationPid());
    VelRes res;
    auto cmd = std::make_unique<RmCmdShutDownApp>();
    cmd->setDelay(request->delay());
    cmd->setForce(request->force());
    // Who asks decides whether it may: only a connection with the administrator role.
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// The file handlers share this shape: the admission check, then the call of the same name on
// files. They queue no command and do not take requestMutex, so a long file operation does not
// hold up a ShutDown or a login. Once admitted, success and last error are the business of files.
grpc::Status KsGrpcServiceMangement::FileOpen(grpc::ServerContext* context,
                                              const zelGrpc::FileOpenRequest* request,
                                              zelGrpc::FileOpenReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileOpen(request, reply);
}

// A client should close its files before it disconnects its user. Once its host has no connection
// left, this call is refused like the others, unless kOpenRpcs names it.
grpc::Status KsGrpcServiceMangement::FileClose(grpc::ServerContext* context,
                                               const zelGrpc::FileCloseRequest* request,
                                               zelGrpc::FileCloseReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileClose(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileIsOpen(grpc::ServerContext* context,
                                                const zelGrpc::FileIsOpenRequest* request,
                                                zelGrpc::FileIsOpenReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileIsOpen(request, reply);
}

// Works on a file name and not on a handle, so no FileOpen has to come first. FileExists and
// FileRemove do the same.
grpc::Status KsGrpcServiceMangement::FileSize(grpc::ServerContext* context,
                                              const zelGrpc::FileSizeRequest* request,
                                              zelGrpc::FileSizeReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileSize(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileExists(grpc::ServerContext* context,
                                                const zelGrpc::FileExistsRequest* request,
                                                zelGrpc::FileExistsReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileExists(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileRemove(grpc::ServerContext* context,
                                                const zelGrpc::FileRemoveRequest* request,
                                                zelGrpc::FileRemoveReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileRemove(request, reply);
}

// All bytes travel in one message. A gRPC client accepts 4 MB per message by default, so larger
// files are read in several calls or through DownloadFile, which streams.
grpc::Status KsGrpcServiceMangement::FileRead(grpc::ServerContext* context,
                                              const zelGrpc::FileReadRequest* request,
                                              zelGrpc::FileReadReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileRead(request, reply);
}

// The same default limit of 4 MB applies to messages the server receives, so unless it is raised a
// bigger write has to be split by the client.
grpc::Status KsGrpcServiceMangement::FileWrite(grpc::ServerContext* context,
                                               const zelGrpc::FileWriteRequest* request,
                                               zelGrpc::FileWriteReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileWrite(request, reply);
}

// The check comes before files takes its map mutex, so a refused caller never waits for another
// client's mapping.
grpc::Status KsGrpcServiceMangement::FileMap(grpc::ServerContext* context,
                                             const zelGrpc::FileMapRequest* request,
                                             zelGrpc::FileMapReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.FileMap(request, reply);
}

// The whole tree below the path comes back in one message, so the reply grows with the number of
// entries and not just with those directly in the folder.
grpc::Status KsGrpcServiceMangement::DirInfo(grpc::ServerContext* context,
                                             const zelGrpc::DirInfoRequest* request,
                                             zelGrpc::DirInfoReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.DirInfo(request, reply);
}

grpc::Status KsGrpcServiceMangement::DiskUsage(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                               zelGrpc::DiskUsageReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.DiskUsage(request, reply);
}

grpc::Status KsGrpcServiceMangement::GetFolderInfo(grpc::ServerContext* context,
                                                   const zelGrpc::GetFolderInfoRequest* request,
                                                   zelGrpc::GetFolderInfoReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.GetFolderInfo(request, reply);
}

// Uses Admitted and not Refused, because a stream has no reply object to hand in. The call keeps
// its gRPC thread until the download has ended.
grpc::Status KsGrpcServiceMangement::DownloadFile(grpc::ServerContext* context,
                                                  const zelGrpc::DownloadFileRequest* request,
                                                  grpc::ServerWriter<zelGrpc::DownloadFileReply>* writer)
{
    // Refused: the stream ends without a reply, the reason is the last error.
    if (!Admitted(context, __func__))
        return grpc::Status::OK;
    return files.DownloadFile(request, writer);
}

// Has to arrive as a call of its own while DownloadFile is still busy on another thread; it
// neither waits for that download to end nor reports how it ended.
grpc::Status KsGrpcServiceMangement::DownloadFileAbort(grpc::ServerContext* context,
                                                       const zelGrpc::Empty* request,
                                                       zelGrpc::DownloadFileAbortReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.DownloadFileAbort(request, reply);
}

// Not the same path as FileRemove: files calls RemoteFileIo::RemoveFile here and
// RemoteFileIo::Remove there, so the two are not interchangeable.
grpc::Status KsGrpcServiceMangement::RemoveFile(grpc::ServerContext* context,
                                                const zelGrpc::RemoveFileRequest* request,
                                                zelGrpc::RemoveFileReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    return files.RemoveFile(request, reply);
}

// ---- Users, connections, network interfaces and notifications -----------------------------

namespace {

// Used for the address texts of ConnectUser and SetNicAddress. QHostAddress makes no name lookup,
// so a host name counts as no address too. Nothing is reported here: the null address goes on to
// the command.
QHostAddress ParseAddress(const std::string& text)
{
    // A text that is no address gives the null address.
    return QHostAddress(QString::fromStdString(text));
}

// Shared by GetUserInfo and GetUsersInfo, so both answer with the same fields. The password is not
// among them.
void FillUserInfo(zelGrpc::UserInfo* info, const KsUserAccount& account)
{
    info->set_fullname(CText(account.getFullName()));
    info->set_username(CText(account.getUserName()));
    info->set_online(account.getOnline());
    info->set_role(account.getRole());
    info->set_emailaddress(CText(account.getEmailAddress()));
}

} // namespace

// The handlers pass __func__, so the entries of kOpenRpcs must spell the method names exactly.
// Renaming a handler without its entry closes an open RPC. The texts are compared with strcmp
// because equal names need not share one pointer.
bool KsGrpcServiceMangement::IsOpen(const char* rpc)
{
    return std::any_of(kOpenRpcs.begin(), kOpenRpcs.end(),
                       [rpc](const char* open) { return std::strcmp(open, rpc) == 0; });
}

// Lets a call through when its RPC is open or when the calling host has a user connection on
// record. The peer is reduced to its host address, so a second channel from the same host is
// admitted as well. A refusal replaces the last error, and the handler then has to return without
// doing its work.
bool KsGrpcServiceMangement::Admitted(grpc::ServerContext* context, const char* rpc)
{
    if (IsOpen(rpc))
        return true;
    const VelResV<QHostAddress> peer = PeerAddress(QString::fromStdString(context->peer()));
    // HasError is asked first, since a peer text that gives no address has no value to look up.
    if (!peer.HasError() && peerConnections.HasPeer(peer.getValue()))
        return true;
    VelRes refused;
    refused.AddEntry(KsErr::AcctCallerNotConnected,
                     "Refused: the calling client holds no user connection. Connect a user with "
                     "ConnectUser first.",
                     VelResEntry::Error);
    // There is one last error per service object and not one per client, so this replaces whatever
    // an earlier call left.
    SetLastError(refused);
    return false;
}

// Fetches the account list with a command, then checks the password on the calling thread.
// QueueCmdAndWait has released requestMutex by then, so several checks can run side by side while
// other RPCs queue their commands. Only errors are passed on; an empty result means that nothing
// spoke against the login, not that a connection exists.
VelRes KsGrpcServiceMangement::CheckCredentials(const QString& userName, const QByteArray& digest)
{
    VelResV<KsUserAccounts*> accounts;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    cmd->setGetUsersInfo(true);
    cmd->setResult(&accounts);
    QueueCmdAndWait(std::move(cmd), true);
    VelRes res;
    // Without accounts the connect command itself reports it.
    if (KsUserAccounts* list = accounts.getValue())
        res.AppendErrors(list->CheckCredentials(userName, digest));
    return res;
}

// Logs a user in with two commands: the first, inside CheckCredentials, fetches the accounts, and
// the second makes the connection and yields its uuid. A wrong password ends the call between
// them, so no connection command is queued for it. Only after the second has succeeded is the
// caller put on record for Admitted.
grpc::Status KsGrpcServiceMangement::ConnectUser(grpc::ServerContext* context,
                                                 const zelGrpc::ConnectUserRequest* request,
                                                 zelGrpc::ConnectUserReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    const QString userName = QString::fromStdString(request->username());
    // Kept as raw bytes: going through QString would change a digest that is not valid UTF-8.
    const QByteArray digest(request->password().data(), int(request->password().size()));
    // The slow part of a login, the password check, runs here on the caller's gRPC thread:
    // a flood of logins then holds up no other client's command on the management queue,
    // which only looks the account up and, for a login that passed, checks it again at no
    // cost and records the connection.
    const VelRes checked = CheckCredentials(userName, digest);
    if (checked.HasError()) {
        SetLastError(checked);
        reply->set_success(false);
        // Failing replies carry uuid 0, here and after a failed connect command, so a client
        // should go by success and not by the number.
        reply->set_uuid(0);
        return grpc::Status::OK;
    }
    VelResV<quint32> res;
    auto cmd = std::make_unique<KsCmdUserConnection>();
    cmd->setConnect(true);
    cmd->setUserName(userName);
    cmd->setPassword(digest);
    cmd->setIpAddress(ParseAddress(request->ipaddress()));
    // Keeps the low 16 bits, so a number beyond the port range wraps instead of being rejected:
    // 70000 becomes 4464.
    cmd->setPortNr(quint16(request->portnr() & 0xffff));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    const bool success = !res.HasError();
    reply->set_success(success);
    reply->set_uuid(success ? res.getValue() : 0);
    // Recorded under the address the call came from, not under the ipaddress in the request,
    // because Admitted looks up context->peer(). With the request's address a client that names
    // another interface would be refused on its next call.
    if (success) {
        const VelResV<QHostAddress> peer = PeerAddress(QString::fromStdString(context->peer()));
        if (!peer.HasError())
            peerConnections.Add(res.getValue(), peer.getValue(), userName);
    }
    return grpc::Status::OK;
}

// Ends a connection for the host that opened it. If uuid 7 was opened from host A, a call from
// host B is refused and one from host A goes on. For a uuid that is not on record PeerOf gives the
// null address, the comparison is skipped and the command decides.
grpc::Status KsGrpcServiceMangement::DisconnectUser(grpc::ServerContext* context,
                                                    const zelGrpc::DisconnectUserRequest* request,
                                                    zelGrpc::DisconnectUserReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    // A connection that another client opened is not this one's to end; an unknown uuid
    // goes on to the server, which reports it.
    const QHostAddress holder = peerConnections.PeerOf(request->uuid());
    const QHostAddress caller = PeerAddress(QString::fromStdString(context->peer())).getValue();
    // isEqual compares tolerantly by default, so an IPv4 address and its IPv6-mapped form count as
    // the same host. The strict operator== would take them for two clients.
    if (!holder.isNull() && !holder.isEqual(caller)) {
        VelRes refused;
        refused.AddEntry(
            KsErr::AcctNotOwnConnection,
            QString("Refused: connection UUID %1 belongs to another client.").arg(request->uuid()),
            VelResEntry::Error);
        // No command runs on this path, so the error is stored by hand. The success field is not
        // written and keeps its protobuf default, false.
        SetLastError(refused);
        return grpc::Status::OK;
    }
    VelRes res;
    auto cmd = std::make_unique<KsCmdUserConnection>();
    cmd->setDisconnect(true);
    cmd->setLinkUuid(request->uuid());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    // Taken off the record only after the command has succeeded; a failed disconnect leaves the
    // client admitted, so it can try again.
    if (!res.HasError())
        peerConnections.Remove(request->uuid());
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// Asks the queue for the account list and returns a copy of it, for GetUserInfo and GetUsersInfo.
// The list stays the server's and is not deleted here. Without a list the return is empty, and the
// entries appended to result tell that case from a server without accounts.
QList<KsUserAccount> KsGrpcServiceMangement::UsersInfo(VelRes& result)
{
    VelResV<KsUserAccounts*> res;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    cmd->setGetUsersInfo(true);
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    result.Append(res);
    // Copied under the list's lock: the queue worker may change the accounts meanwhile.
    return res.getValue() ? res.getValue()->Snapshot() : QList<KsUserAccount>();
}

// Searches the copied list for an exact, case-sensitive match and answers with the first. Success
// is false both for an unknown name and when the list could not be fetched; only the second comes
// with entries from the command.
grpc::Status KsGrpcServiceMangement::GetUserInfo(grpc::ServerContext* context,
                                                 const zelGrpc::GetUserInfoRequest* request,
                                                 zelGrpc::GetUserInfoReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    const QString userName = QString::fromStdString(request->username());
    // The returned list lives until the loop ends, so the reference stays valid even for the
    // return from inside it.
    for (const KsUserAccount& account : UsersInfo(res)) {
        if (account.getUserName() == userName) {
            FillUserInfo(reply->mutable_userinfo(), account);
            reply->set_success(true);
            return grpc::Status::OK;
        }
    }
    reply->set_success(false);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetUsersInfo(grpc::ServerContext* context,
                                                  const zelGrpc::GetUsersInfoRequest*,
                                                  zelGrpc::GetUsersInfoReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    for (const KsUserAccount& account : UsersInfo(res))
        FillUserInfo(reply->add_userinfolist(), account);
    // An empty list with success true means that there are no accounts; with success false the
    // query itself failed.
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::AddUser(grpc::ServerContext* context,
                                             const zelGrpc::AddUserRequest* request,
                                             zelGrpc::AddUserReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    // One flag picks the operation, as the same command class also lists, edits and deletes users
    // and changes passwords. The fields set below are the input for it.
    cmd->setAddUser(true);
    // The caller's users and their roles decide whether the change may be made.
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    cmd->setFullName(QString::fromStdString(request->userinfo().fullname()));
    cmd->setUserName(QString::fromStdString(request->userinfo().username()));
    cmd->setRole(request->userinfo().role());
    cmd->setEmailAddress(QString::fromStdString(request->userinfo().emailaddress()));
    cmd->setPassword(QByteArray(request->password().data(), int(request->password().size())));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// Passes the same account fields as AddUser but no password, so an edit cannot carry a new one;
// that takes ChangePassword.
grpc::Status KsGrpcServiceMangement::EditUser(grpc::ServerContext* context,
                                              const zelGrpc::EditUserRequest* request,
                                              zelGrpc::EditUserReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    cmd->setEditUser(true);
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    cmd->setFullName(QString::fromStdString(request->userinfo().fullname()));
    cmd->setUserName(QString::fromStdString(request->userinfo().username()));
    cmd->setRole(request->userinfo().role());
    cmd->setEmailAddress(QString::fromStdString(request->userinfo().emailaddress()));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// Of the user info only the name is used; a full name, role or mail address in the request is
// ignored.
grpc::Status KsGrpcServiceMangement::DeleteUser(grpc::ServerContext* context,
                                                const zelGrpc::DeleteUserRequest* request,
                                                zelGrpc::DeleteUserReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    cmd->setDeleteUser(true);
    cmd->setCallerAddress(PeerAddress(QString::fromStdString(context->peer())).getValue());
    cmd->setUserName(QString::fromStdString(request->userinfo().username()));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// Unlike AddUser, EditUser and DeleteUser, this passes no caller address. The command gets
// password and newpassword instead, both as raw bytes like the digest in ConnectUser.
grpc::Status KsGrpcServiceMangement::ChangePassword(grpc::ServerContext* context,
                                                    const zelGrpc::ChangePasswordRequest* request,
                                                    zelGrpc::ChangePasswordReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelRes res;
    auto cmd = std::make_unique<KsCmdUsersManagement>();
    cmd->setChangePassword(true);
    cmd->setUserName(QString::fromStdString(request->userinfo().username()));
    cmd->setPassword(QByteArray(request->password().data(), int(request->password().size())));
    cmd->setNewPassword(QByteArray(request->newpassword().data(), int(request->newpassword().size())));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

// Copies names and addresses out of the server's own NIC objects, which are neither owned nor
// freed here. A result without a list gives an empty reply list, and success tells whether that
// was an error.
grpc::Status KsGrpcServiceMangement::GetNics(grpc::ServerContext* context, const zelGrpc::GetNicsRequest*,
                                             zelGrpc::GetNicsReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    VelResV<QList<KsCfgNic*>*> res;
    auto cmd = std::make_unique<KsCmdNicManagement>();
    cmd->setGetNicList(true);
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    // The list itself changes only while the server restarts, and the restart stops this
    // service first; each NIC guards its own address.
    if (QList<KsCfgNic*>* nics = res.getValue()) {
        for (const KsCfgNic* nic : *nics) {
            zelGrpc::Nic* entry = reply->add_niclist();
            entry->set_name(CText(nic->getName()));
            // Read once into a local, so the null check and the text speak of the same address
            // even if the NIC gets a new one in between.
            const QHostAddress address = nic->getAddress();
            entry->set_adress(address.isNull() ? std::string() : CText(address.toString()));
        }
    }
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::SetNicAddress(grpc::ServerContext* context,
                                                   const zelGrpc::SetNicAddressRequest* request,
                                                   zelGrpc::SetNicAddressReply* reply)
{
    // Set first so that the refusal below already has it. Admitted is called directly because this
    // reply also carries an error code, which is filled in by hand.
    reply->set_success(false);
    if (!Admitted(context, __func__)) {
        reply->set_errorcode(qint32(KsErr::AcctCallerNotConnected));
        return grpc::Status::OK;
    }
    VelRes res;
    auto cmd = std::make_unique<KsCmdNicManagement>();
    cmd->setChangeNicAddress(true);
    cmd->setNicName(QString::fromStdString(request->name()));
    // A text that does not parse arrives at the command as the null address, for subnet and
    // gateway too; no field is checked here.
    cmd->setAddress(ParseAddress(request->address()));
    cmd->setSubnet(ParseAddress(request->subnet()));
    cmd->setGateway(ParseAddress(request->gateway()));
    cmd->setDelay(request->delay());
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    const bool success = !res.HasError();
    reply->set_success(success);
    // Gives 0 on success, even if the result holds warnings. After a failure it is the code of the
    // first entry, so with two entries the second is seen only through LastError. The count is
    // tested because At(0) needs an entry.
    reply->set_errorcode(success || res.Count() == 0 ? 0 : qint32(res.At(0)->getCode()));
    return grpc::Status::OK;
}

// Registers or removes the caller as a receiver of notifications, depending on enable. The address
// comes from the connection and only the port from the request, so a client can name a port on its
// own host but no other host.
grpc::Status KsGrpcServiceMangement::EnableIrq(grpc::ServerContext* context,
                                               const zelGrpc::EnableIrqRequest* request,
                                               zelGrpc::EnableIrqReply* reply)
{
    if (Refused(context, __func__, reply))
        return grpc::Status::OK;
    const VelResV<QHostAddress> peer = PeerAddress(QString::fromStdString(context->peer()));
    // No command is queued without an address, so the error has to be stored here for LastError.
    if (peer.HasError()) {
        SetLastError(peer);
        reply->set_success(false);
        return grpc::Status::OK;
    }
    VelRes res;
    auto cmd = std::make_unique<KsCmdIrq>();
    cmd->setEnable(request->enable());
    // Derived from the same field as enable, so exactly one of the two flags is set.
    cmd->setDisable(!request->enable());
    cmd->setIpAddress(peer.getValue());
    // Cut to 16 bits as in ConnectUser: 65537 becomes port 1.
    cmd->setPortNr(quint16(request->portnr() & 0xffff));
    cmd->setResult(&res);
    QueueCmdAndWait(std::move(cmd), true);
    reply->set_success(!res.HasError());
    return grpc::Status::OK;
}
