#pragma once

#include "base/KsCmd.h"
#include "base/VelCmdHandlerOf.h"
#include "base/VelRes.h"
#include "resmgmt/RmCallerIntf.h"

class QHostAddress;
class ResourceManagement;
class RmCmdGetSessionInfo;
class RmCmdSessionAddRemove;
class RmCmdSessionCount;
class RmCmdSessionUpdate;
class RmCmdSessionUse;
class RmCmdShutDownApp;
class RmCmdUpdateProjectFile;
class RmSessionLogicalUnit;
class RmUnitLink;

// The last handler of the management engine's chain: the session commands, the project-file
// update and the shut-down that clients send (0x3001 to 0x3006, 0x301F). Every command still
// unhandled afterwards goes to the link state machine. Runs on the management engine's queue
// worker; each operation but the shut-down holds the resource-management mutex throughout.
//
// The commands act for the client that sent them (RmCallerIntf): a session is used in the
// name of a user who holds a live connection from the calling client, and changing the
// sessions or shutting the server down needs a connection with the administrator role.
// Without a RmCallerIntf every such command is refused.
class RmCmdHandler : public VelCmdHandlerOf<ResourceManagement>
{
    Q_OBJECT
public:
    using VelCmdHandlerOf::VelCmdHandlerOf;

    // Not owned; set by the management engine, whose service records the connections.
    void setCallers(RmCallerIntf* value) { callers = value; }

    void Handle(VelCmd* cmd) override;

private:
    VelRes SessionCount(RmCmdSessionCount* cmd);
    VelRes GetSessionInfo(RmCmdGetSessionInfo* cmd);
    VelRes SessionUse(RmCmdSessionUse* cmd);
    VelRes SessionUpdate(RmCmdSessionUpdate* cmd);
    VelRes SessionAddRemove(RmCmdSessionAddRemove* cmd);
    VelRes SessionAdd(RmCmdSessionAddRemove* cmd);
    VelRes SessionRemove(RmCmdSessionAddRemove* cmd);
    VelRes UpdateProjectFile(RmCmdUpdateProjectFile* cmd);
    VelRes ShutDownApp(RmCmdShutDownApp* cmd);

    // The connection through which userName acts from the calling client (the only user
    // connected from there when userName is empty).
    VelResV<RmCallerConnection> CallerOf(const QHostAddress& peer, const QString& userName) const;
    // Refused unless the calling client holds a connection with the administrator role.
    VelRes CheckAdministrator(const QHostAddress& peer, const QString& what) const;

    VelResV<bool> CompareProjectFile(const QByteArray& content, const QString& relative,
                                     const QString& path) const;
    VelRes WriteProjectFile(const QString& path, const QByteArray& content, const QString& fileName,
                            const QString& relative) const;
    static bool LanesChanged(const RmCmdUpdateProjectFile& cmd, const RmSessionLogicalUnit& entry);
    static VelRes CheckTransceivers(const RmCmdUpdateProjectFile& cmd, const RmSessionLogicalUnit& entry);
    VelRes CheckLinkResources(const RmCmdUpdateProjectFile& cmd, const RmUnitLink& unitLink) const;
    static void ApplyProjectSettings(const RmCmdUpdateProjectFile& cmd, RmSessionLogicalUnit& entry);
    void QueueProjectFileChanged(const RmCmdUpdateProjectFile& cmd, bool lanesChanged);

    RmCallerIntf* callers = nullptr; // not owned
};
