/*
 * Answers the management RPCs: a client connects a user, then works with files, accounts, network
 * interfaces and sessions, and asks LastError why a call failed. Session handlers pass the
 * admission check first and, except for drawing a new uuid, hand the work to the management queue
 * as a command and wait, with the result in a local variable of the handler. An error is kept as
 * the last error, while the reply only carries a failure value. The peer connections are shared
 * state: both admission and the release of a session's capture port depend on which users the
 * calling address has connected.
 */
#pragma once

#include "services/KsGrpcMgmtFiles.h"
#include "services/KsGrpcService.h"
#include "services/KsPeerConnections.h"
#include "services/KsUserAccount.h"

#include <QList>

#include <array>
#include <memory>

class KsCmd;
class RmCmdCaller;
// A forward declaration is enough for the unique_ptr in SessionUseCmd's signature. A source file
// that creates or destroys such a pointer needs the full type, because deleting it requires the
// destructor.
class RmCmdSessionUse;

// The service of the management engine (port 5000).
class KsGrpcServiceMangement : public KsGrpcService
{
    Q_OBJECT
public:
    KsGrpcServiceMangement(int port, QObject* parent);

    // Open to callers without a user connection, since a refused admission is itself reported as
    // the last error and the caller must be able to read it.
    grpc::Status LastError(grpc::ServerContext* context, const zelGrpc::LastErrorRequest* request,
                           zelGrpc::LastErrorReply* reply) override;
    grpc::Status Version(grpc::ServerContext* context, const zelGrpc::Empty* request,
                         zelGrpc::VersionReply* reply) override;
    grpc::Status Ping(grpc::ServerContext* context, const zelGrpc::PingRequest* request,
                      zelGrpc::PingReply* reply) override;
    grpc::Status GetUsbProbeState(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                  zelGrpc::GetUsbProbeStateReply* reply) override;
    grpc::Status UsbProbeEventAck(grpc::ServerContext* context,
                                  const zelGrpc::UsbProbeEventAckRequest* request,
                                  zelGrpc::Empty* reply) override;
    grpc::Status GetUsbProbeInfo(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                 zelGrpc::GetUsbProbeInfoReply* reply) override;
    grpc::Status KeepAlive(grpc::ServerContext* context, const zelGrpc::KeepAliveRequest* request,
                           zelGrpc::Empty* reply) override;
    // A bidirectional stream: one call of this handler covers the whole exchange, reading requests
    // from and writing replies to the same stream until it returns the final status.
    grpc::Status ProgramFlash(
        grpc::ServerContext* context,
        grpc::ServerReaderWriter<zelGrpc::ProgramFlashReply, zelGrpc::ProgramFlashRequest>* stream) override;
    grpc::Status ShutDown(grpc::ServerContext* context, const zelGrpc::ShutDownRequest* request,
                          zelGrpc::ShutDownReply* reply) override;

    // Remote files: handled on the gRPC thread by the engine's RemoteFileIo, no command.
    void setRemoteFileIo(RemoteFileIo* io) { files.setRemoteFileIo(io); }
    // Which client addresses hold a user connection; tests admit their own address here.
    KsPeerConnections& getPeerConnections() { return peerConnections; }
    grpc::Status FileOpen(grpc::ServerContext* context, const zelGrpc::FileOpenRequest* request,
                          zelGrpc::FileOpenReply* reply) override;
    grpc::Status FileClose(grpc::ServerContext* context, const zelGrpc::FileCloseRequest* request,
                           zelGrpc::FileCloseReply* reply) override;
    grpc::Status FileIsOpen(grpc::ServerContext* context, const zelGrpc::FileIsOpenRequest* request,
                            zelGrpc::FileIsOpenReply* reply) override;
    grpc::Status FileSize(grpc::ServerContext* context, const zelGrpc::FileSizeRequest* request,
                          zelGrpc::FileSizeReply* reply) override;
    grpc::Status FileExists(grpc::ServerContext* context, const zelGrpc::FileExistsRequest* request,
                            zelGrpc::FileExistsReply* reply) override;
    grpc::Status FileRemove(grpc::ServerContext* context, const zelGrpc::FileRemoveRequest* request,
                            zelGrpc::FileRemoveReply* reply) override;
    grpc::Status FileRead(grpc::ServerContext* context, const zelGrpc::FileReadRequest* request,
                          zelGrpc::FileReadReply* reply) override;
    grpc::Status FileWrite(grpc::ServerContext* context, const zelGrpc::FileWriteRequest* request,
                           zelGrpc::FileWriteReply* reply) override;
    grpc::Status FileMap(grpc::ServerContext* context, const zelGrpc::FileMapRequest* request,
                         zelGrpc::FileMapReply* reply) override;
    grpc::Status DirInfo(grpc::ServerContext* context, const zelGrpc::DirInfoRequest* request,
                         zelGrpc::DirInfoReply* reply) override;
    grpc::Status DiskUsage(grpc::ServerContext* context, const zelGrpc::Empty* request,
                           zelGrpc::DiskUsageReply* reply) override;
    grpc::Status GetFolderInfo(grpc::ServerContext* context, const zelGrpc::GetFolderInfoRequest* request,
                               zelGrpc::GetFolderInfoReply* reply) override;
    // One request, many replies: the handler writes the parts to the writer and the stream ends
    // when it returns. There is no single reply in which to answer success false, so Refused does
    // not fit this signature.
    grpc::Status DownloadFile(grpc::ServerContext* context, const zelGrpc::DownloadFileRequest* request,
                              grpc::ServerWriter<zelGrpc::DownloadFileReply>* writer) override;
    grpc::Status DownloadFileAbort(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                   zelGrpc::DownloadFileAbortReply* reply) override;
    grpc::Status RemoveFile(grpc::ServerContext* context, const zelGrpc::RemoveFileRequest* request,
                            zelGrpc::RemoveFileReply* reply) override;

private:
    // Starts without a RemoteFileIo, which setRemoteFileIo hands in later. This member is declared
    // before peerConnections, so it is constructed first and destroyed last: its constructor
    // receives a service whose peerConnections does not exist yet and may only store the pointer.
    KsGrpcMgmtFiles files{nullptr, this};

    // This override and those below are private, yet clients still reach them: gRPC calls handlers
    // through the virtual methods of the base class, where the access given here plays no part.
    grpc::Status ConnectUser(grpc::ServerContext* context, const zelGrpc::ConnectUserRequest* request,
                             zelGrpc::ConnectUserReply* reply) override;
    grpc::Status DisconnectUser(grpc::ServerContext* context, const zelGrpc::DisconnectUserRequest* request,
                                zelGrpc::DisconnectUserReply* reply) override;
    grpc::Status GetUserInfo(grpc::ServerContext* context, const zelGrpc::GetUserInfoRequest* request,
                             zelGrpc::GetUserInfoReply* reply) override;
    grpc::Status GetUsersInfo(grpc::ServerContext* context, const zelGrpc::GetUsersInfoRequest* request,
                              zelGrpc::GetUsersInfoReply* reply) override;
    grpc::Status AddUser(grpc::ServerContext* context, const zelGrpc::AddUserRequest* request,
                         zelGrpc::AddUserReply* reply) override;
    grpc::Status EditUser(grpc::ServerContext* context, const zelGrpc::EditUserRequest* request,
                          zelGrpc::EditUserReply* reply) override;
    grpc::Status DeleteUser(grpc::ServerContext* context, const zelGrpc::DeleteUserRequest* request,
                            zelGrpc::DeleteUserReply* reply) override;
    grpc::Status ChangePassword(grpc::ServerContext* context, const zelGrpc::ChangePasswordRequest* request,
                                zelGrpc::ChangePasswordReply* reply) override;
    grpc::Status GetNics(grpc::ServerContext* context, const zelGrpc::GetNicsRequest* request,
                         zelGrpc::GetNicsReply* reply) override;
    grpc::Status SetNicAddress(grpc::ServerContext* context, const zelGrpc::SetNicAddressRequest* request,
                               zelGrpc::SetNicAddressReply* reply) override;
    // Answers uuid 0 together with success false when no number can be drawn, so 0 must not be
    // taken as a usable uuid.
    grpc::Status SessionNewUuid(grpc::ServerContext* context, const zelGrpc::SessionNewUuidRequest* request,
                                zelGrpc::SessionNewUuidReply* reply) override;
    // Reports failure inside the count itself: -1 for a refused caller or a failed command, while
    // 0 is a real answer.
    grpc::Status SessionCount(grpc::ServerContext* context, const zelGrpc::SessionCountRequest* request,
                              zelGrpc::SessionCountReply* reply) override;
    grpc::Status GetSessionInfo(grpc::ServerContext* context, const zelGrpc::GetSessionInfoRequest* request,
                                zelGrpc::GetSessionInfoReply* reply) override;
    // Handles connect, reconnect and disconnect in one RPC. The first two take the session and
    // then fetch a capture port for it; the last gives the port back and then leaves the session.
    grpc::Status SessionUse(grpc::ServerContext* context, const zelGrpc::SessionUseRequest* request,
                            zelGrpc::SessionUseReply* reply) override;
    // The caller supplies the uuid within the session info; the reply carries only success, so a
    // uuid drawn by the server has to be fetched with SessionNewUuid beforehand.
    grpc::Status SessionAdd(grpc::ServerContext* context, const zelGrpc::SessionAddRequest* request,
                            zelGrpc::SessionAddReply* reply) override;
    grpc::Status SessionRemove(grpc::ServerContext* context, const zelGrpc::SessionRemoveRequest* request,
                               zelGrpc::SessionRemoveReply* reply) override;
    grpc::Status SessionUpdate(grpc::ServerContext* context, const zelGrpc::SessionUpdateRequest* request,
                               zelGrpc::SessionUpdateReply* reply) override;
    grpc::Status EnableIrq(grpc::ServerContext* context, const zelGrpc::EnableIrqRequest* request,
                           zelGrpc::EnableIrqReply* reply) override;

private:
    // The RPCs that a client calls before it holds a user connection: finding the server,
    // connecting, its notification channel and the reason of a failure. Every other RPC
    // refuses a caller whose address holds no user connection.
    static constexpr std::array<const char*, 5> kOpenRpcs = {"Version", "Ping", "ConnectUser", "EnableIrq",
                                                             "LastError"};
    // Expects the bare method name as __func__ yields it, such as "Ping" without the class name.
    // An RPC that is renamed must therefore be renamed in kOpenRpcs too, or it stops being open.
    static bool IsOpen(const char* rpc);
    // The one admission check, which every handler asks first with its own name (__func__):
    // true for an open RPC or a calling address that holds a user connection; otherwise the
    // refusal becomes the last error.
    bool Admitted(grpc::ServerContext* context, const char* rpc);
    // Not admitted: the reply answers success false.
    template <typename Reply> bool Refused(grpc::ServerContext* context, const char* rpc, Reply* reply)
    {
        // Admitted has already stored the refusal as the last error when it returns false, so
        // nothing more is recorded here.
        if (Admitted(context, rpc))
            return false;
        // Needs a reply type with a success field. SessionCount answers through its count instead,
        // so it calls Admitted directly. The handler itself still returns an OK gRPC status after
        // a refusal.
        reply->set_success(false);
        return true;
    }
    // The credentials checked against the server's accounts on the calling thread: the
    // errors of KsUserAccounts::CheckCredentials.
    VelRes CheckCredentials(const QString& userName, const QByteArray& digest);
    // The accounts, copied once the command that refreshed their online flags is done.
    QList<KsUserAccount> UsersInfo(VelRes& res);
    // A session administration command on the queue, for the calling client; an error
    // becomes the last error.
    // Cmd is a KsCmd and a RmCmdCaller.
    template <class Cmd> VelRes RunSessionCmd(grpc::ServerContext* context, std::unique_ptr<Cmd> cmd);
    // Builds the command for all three uses of a session but sets no result pointer; the caller
    // must add that before queueing, and the target folder too when it connects.
    std::unique_ptr<RmCmdSessionUse> SessionUseCmd(const zelGrpc::SessionUseRequest& request,
                                                   const QHostAddress& peer);
    // False when another client holds the session the request leaves.
    bool MayReleasePort(const zelGrpc::SessionUseRequest& request, const QHostAddress& peer);

    // Consulted by MayReleasePort in both directions: from an address to its connections, and from
    // a connection uuid back to the address that holds it.
    KsPeerConnections peerConnections;
};
