/*
 * Runs a command by switching on its type number, casting it to the matching class and calling the
 * server with its fields. Results go back through the command's result, or through a record of the
 * producer's for the two probe queries. Where one class covers several operations, its flags are
 * tested in a fixed order and only the first one set counts. A command that reaches the end of the
 * switch is marked handled; an unknown type, or for some classes a command with no flag set,
 * returns early and stays unmarked.
 */
#include "services/KsCmdHandler.h"

#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "server/KsKeepAlive.h"
#include "services/KsCmdGetUsbProbeInfo.h"
#include "services/KsCmdGetUsbProbeState.h"
#include "services/KsCmdIrq.h"
#include "services/KsCmdIrqRouting.h"
#include "services/KsCmdKeepAlive.h"
#include "services/KsCmdNicManagement.h"
#include "services/KsCmdProgramFlash.h"
#include "services/KsCmdUsbProbeEvent.h"
#include "services/KsCmdUsbProbeEventAck.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsCmdUsersManagement.h"
#include "services/KsServerIntf.h"

namespace {

// The value and every entry of an operation go to the producer's result, which must be of
// the operation's own kind; a command without one loses the value.
template <typename T> void CopyInto(VelCmd* cmd, const VelResV<T>& res)
{
    // dynamic_cast gives null when there is no result and also when the result holds another type,
    // so both cases end in the else branch.
    if (auto* target = dynamic_cast<VelResV<T>*>(cmd->getResult())) {
        target->Append(res);
        target->setValue(res.getValue());
    } else {
        cmd->AddResult(res);
    }
}

} // namespace

KsCmdHandler::KsCmdHandler(KsServerIntf* server, QObject* parent) : VelCmdHandler(parent), server(server) {}

void KsCmdHandler::Handle(VelCmd* cmd)
{
    // A finished command is not run a second time, and without a server the command stays
    // unhandled.
    if (!cmd || cmd->getHandled() || !server)
        return;
    // The static_casts below have no run-time check; they hold as long as each command class
    // passes its own kType to the base constructor.
    switch (cmd->getType()) {
    case KsCmdUserConnection::kType: {
        auto* c = static_cast<KsCmdUserConnection*>(cmd);
        // With getFreePortNr and connect both set, only the port request is carried out. With no
        // flag set, the return skips setHandled.
        if (c->getGetFreePortNr())
            CopyInto(cmd, server->GetFreePortNr(c->getSessionUuid()));
        else if (c->getReleasePortNr())
            cmd->AddResult(server->ReleasePortNr(c->getPortNr()));
        else if (c->getConnect())
            CopyInto(cmd, server->ConnectUser(c->getUserName(), c->getPassword(), c->getIpAddress(),
                                              c->getPortNr()));
        else if (c->getDisconnect())
            cmd->AddResult(server->DisconnectUser(c->getLinkUuid()));
        else
            return;
        break;
    }
    case KsCmdNicManagement::kType: {
        auto* c = static_cast<KsCmdNicManagement*>(cmd);
        if (c->getGetNicList()) {
            // The server returns a bare pointer, so it is wrapped in a result without entries of
            // its own; CopyInto then passes on the pointer, not a copy of the list.
            VelResV<QList<KsCfgNic*>*> res;
            res.setValue(server->GetNicList());
            CopyInto(cmd, res);
        } else if (c->getChangeNicAddress()) {
            cmd->AddResult(server->ChangeNicAddress(c->getNicName(), c->getAddress(), c->getSubnet(),
                                                    c->getGateway(), c->getDelay()));
        } else {
            return;
        }
        break;
    }
    case KsCmdUsersManagement::kType: {
        auto* c = static_cast<KsCmdUsersManagement*>(cmd);
        if (c->getGetUsersInfo()) {
            VelResV<KsUserAccounts*> res;
            res.setValue(server->GetUsersInfo());
            CopyInto(cmd, res);
        } else if (c->getAddUser()) {
            cmd->AddResult(server->AddUser(c->getFullName(), c->getUserName(), c->getPassword(), c->getRole(),
                                           c->getEmailAddress()));
        } else if (c->getEditUser()) {
            cmd->AddResult(
                server->EditUser(c->getFullName(), c->getUserName(), c->getRole(), c->getEmailAddress()));
        } else if (c->getDeleteUser()) {
            cmd->AddResult(server->DeleteUser(c->getUserName()));
        } else if (c->getChangePassword()) {
            cmd->AddResult(server->ChangePassword(c->getUserName(), c->getPassword(), c->getNewPassword()));
        } else {
            return;
        }
        break;
    }
    case RmCmdIpLinkState::kType: {
        auto* c = static_cast<RmCmdIpLinkState*>(cmd);
        cmd->AddResult(server->IpLinkState(c->getLogicUnitUuid(), c->getLinkUp()));
        break;
    }
    case RmCmdIpInfo::kType: {
        auto* c = static_cast<RmCmdIpInfo*>(cmd);
        cmd->AddResult(server->IpInfo(c->getLogicUnitUuid(), c->getMatchingIp(), c->getIpUuid(),
                                      c->getEcoCompatible(), c->getMatchingEco(), c->getEcoId(),
                                      c->getProjectUuid(), c->getProjectEcoId()));
        break;
    }
    case KsCmdIrqRouting::kType: {
        auto* c = static_cast<KsCmdIrqRouting*>(cmd);
        // Nothing is added to the result here, so the producer gets no entries from the routing
        // call.
        server->IrqRouting(c->getEnable(), c->getIpAddress(), c->getIrqPort(), c->getUuids());
        break;
    }
    case KsCmdIrq::kType: {
        auto* c = static_cast<KsCmdIrq*>(cmd);
        // An interrupt goes by unit when at least one uuid is non-zero, otherwise by address. With
        // uuids 0, 5, 0 this calls SendIrq(0, 5, 0, source) and ignores ipAddress and portNr; with
        // 0, 0, 0 it calls SendIrqTo.
        if (c->getEnable())
            cmd->AddResult(server->EnableIrq(true, c->getIpAddress(), c->getPortNr()));
        else if (c->getDisable())
            cmd->AddResult(server->EnableIrq(false, c->getIpAddress(), c->getPortNr()));
        else if (c->getIrq() && (c->getHwUnitUuid() || c->getHwSubUnitUuid() || c->getUnitLinkUuid()))
            cmd->AddResult(server->SendIrq(c->getHwUnitUuid(), c->getHwSubUnitUuid(), c->getUnitLinkUuid(),
                                           c->getIrqSource()));
        else if (c->getIrq())
            cmd->AddResult(server->SendIrqTo(c->getIpAddress(), c->getPortNr(), c->getIrqSource()));
        else
            return;
        break;
    }
    case KsCmdGetUsbProbeState::kType: {
        auto* c = static_cast<KsCmdGetUsbProbeState*>(cmd);
        // Gives the server somewhere to write when the producer set no record; it ends with this
        // block and its values are dropped.
        KsUsbProbeState scratch;
        KsUsbProbeState* s = c->getState() ? c->getState() : &scratch;
        server->GetUsbProbeState(s->connected, s->inUse, s->name, s->vendorId, s->productId);
        break;
    }
    case KsCmdUsbProbeEvent::kType: {
        auto* c = static_cast<KsCmdUsbProbeEvent*>(cmd);
        // With neither flag set nothing is called, yet the command still counts as handled, unlike
        // the user and network commands above.
        if (c->getAttached())
            cmd->AddResult(server->UsbProbeAttached());
        else if (c->getDetached())
            cmd->AddResult(server->UsbProbeDetached());
        break;
    }
    case KsCmdUsbProbeEventAck::kType: {
        auto* c = static_cast<KsCmdUsbProbeEventAck*>(cmd);
        if (c->getAttached())
            cmd->AddResult(server->UsbProbeAttachedAck());
        else if (c->getDetached())
            cmd->AddResult(server->UsbProbeDetachedAck());
        break;
    }
    case KsCmdGetUsbProbeInfo::kType: {
        auto* c = static_cast<KsCmdGetUsbProbeInfo*>(cmd);
        KsUsbProbeInfo scratch;
        KsUsbProbeInfo* i = c->getInfo() ? c->getInfo() : &scratch;
        server->GetUsbProbeInfo(i->serialNumber, i->fpgaRevision, i->fpgaBuild, i->isPageFactory,
                                i->isPageGolden);
        break;
    }
    case KsCmdKeepAlive::kType: {
        if (KsKeepAlive* keepAlive = server->getKeepAlive())
            cmd->AddResult(keepAlive->Handle(*static_cast<KsCmdKeepAlive*>(cmd)));
        break;
    }
    case KsCmdProgramFlash::kType: {
        auto* c = static_cast<KsCmdProgramFlash*>(cmd);
        // The handler keeps nothing between chunks, so start and last are passed on for the server
        // to tell where an image begins and ends.
        cmd->AddResult(
            server->ProgramFlash(c->getTarget(), c->getStart(), c->getLast(), c->getAddress(), c->getData()));
        break;
    }
    default:
        return;
    }
    // Set only after the server call has returned, and also when that call reported errors.
    cmd->setHandled(true);
}
