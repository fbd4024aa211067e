/*
 * Routes a management command to the server role that can carry it out and stores the outcome in
 * the command's result. Handle tries one group method after another; each checks that its role is
 * present and that the command is of a class it knows, then calls one operation of the role. The
 * first group that returns true ends the search, and the command is marked handled. When all
 * return false the command stays unhandled, which leaves it open to another handler.
 */
#include "services/internal/KsCmdHandler.h"

#include "probes/KsCmdUsbProbeEvent.h"
#include "probes/KsUsbProbesIntf.h"
#include "resmgmt/RmCallerIntf.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "server/KsCmdIrqRouting.h"
#include "server/KsKeepAlive.h"
#include "server/KsNicsIntf.h"
#include "services/KsAccountsIntf.h"
#include "services/KsCmdGetUsbProbeInfo.h"
#include "services/KsCmdGetUsbProbeState.h"
#include "services/KsCmdIrq.h"
#include "services/KsCmdKeepAlive.h"
#include "services/KsCmdNicManagement.h"
#include "services/KsCmdProgramFlash.h"
#include "services/KsCmdUsbProbeEventAck.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsCmdUsersManagement.h"
#include "services/KsNotifyIntf.h"
#include "services/KsPortsIntf.h"

namespace {

// The value and every entry of an operation go to the producer's result, which must be of
// the operation's own kind; a command without one loses the value.
template <typename T> void CopyInto(VelCmd* cmd, const VelResV<T>& res)
{
    // The cast also fails on a null result, so that case takes the AddResult branch as well.
    if (auto* target = dynamic_cast<VelResV<T>*>(cmd->getResult())) {
        // Entries and value are carried over separately: Append for the entries, setValue for the
        // value.
        target->Append(res);
        target->setValue(res.getValue());
    } else {
        cmd->AddResult(res);
    }
}

template <typename T> void CopyValueInto(VelCmd* cmd, T value)
{
    // Wraps a plain value in a result without entries, so that operations returning no VelRes can
    // share CopyInto.
    VelResV<T> res;
    res.setValue(value);
    CopyInto(cmd, res);
}

} // namespace

KsCmdHandler::KsCmdHandler(const KsServerRoles& roles, QObject* parent) : VelCmdHandler(parent), roles(roles)
{
}

void KsCmdHandler::Handle(VelCmd* cmd)
{
    // A command that is already marked handled must not be carried out twice.
    if (!cmd || cmd->getHandled())
        return;
    // The || chain stops at the first true, so at most one group carries the command out.
    if (HandlePorts(cmd) || HandleAccounts(cmd) || HandleNics(cmd) || HandleNotifications(cmd) ||
        HandleUsbProbes(cmd))
        cmd->setHandled(true);
}

bool KsCmdHandler::HandlePorts(VelCmd* cmd)
{
    // Keep-alive is tested on its own because it is another command class with its own role; it
    // needs neither ports nor accounts.
    if (auto* alive = dyn_cast<KsCmdKeepAlive>(cmd); alive && roles.keepAlive) {
        cmd->AddResult(roles.keepAlive->Handle(*alive));
        return true;
    }
    auto* c = dyn_cast<KsCmdUserConnection>(cmd);
    if (!c)
        return false;
    KsPortsIntf* ports = roles.ports;
    KsAccountsIntf* accounts = roles.accounts;
    // The flags are tested in this order and the first match wins. Each test includes its role, so
    // a port request without a ports role matches no port branch and, with no other flag set, ends
    // in false and stays unhandled.
    if (ports && c->getGetFreePortNr())
        CopyInto(cmd, ports->GetFreePortNr(c->getSessionUuid()));
    else if (ports && c->getReleasePortNr())
        cmd->AddResult(ports->ReleasePortNr(c->getPortNr(), c->getSessionUuid()));
    else if (accounts && c->getConnect())
        CopyInto(cmd, accounts->ConnectUser(c->getUserName(), c->getPassword(), c->getIpAddress(),
                                            c->getPortNr()));
    else if (accounts && c->getDisconnect())
        cmd->AddResult(accounts->DisconnectUser(c->getLinkUuid()));
    else
        return false;
    return true;
}

QStringList KsCmdHandler::CallerUsers(const QHostAddress& peer) const
{
    QStringList users;
    if (callers && !peer.isNull()) {
        // One name for each connection, without removing duplicates: a user with two connections
        // from this address appears twice. A null address or missing callers gives an empty list.
        for (const RmCallerConnection& c : callers->ConnectionsOf(peer))
            users << c.userName;
    }
    return users;
}

bool KsCmdHandler::HandleAccounts(VelCmd* cmd)
{
    KsAccountsIntf* accounts = roles.accounts;
    auto* c = dyn_cast<KsCmdUsersManagement>(cmd);
    if (!accounts || !c)
        return false;
    // Only the first flag that is set is acted on. Adding, editing and deleting also pass the
    // names of the users connected from the caller's address, so that the accounts role knows who
    // asks.
    if (c->getGetUsersInfo())
        CopyValueInto(cmd, accounts->GetUsersInfo());
    else if (c->getAddUser())
        cmd->AddResult(accounts->AddUser(CallerUsers(c->getCallerAddress()), c->getFullName(),
                                         c->getUserName(), c->getPassword(), c->getRole(),
                                         c->getEmailAddress()));
    else if (c->getEditUser())
        cmd->AddResult(accounts->EditUser(CallerUsers(c->getCallerAddress()), c->getFullName(),
                                          c->getUserName(), c->getRole(), c->getEmailAddress()));
    else if (c->getDeleteUser())
        cmd->AddResult(accounts->DeleteUser(CallerUsers(c->getCallerAddress()), c->getUserName()));
    else if (c->getChangePassword())
        cmd->AddResult(accounts->ChangePassword(c->getUserName(), c->getPassword(), c->getNewPassword()));
    else
        return false;
    return true;
}

bool KsCmdHandler::HandleNics(VelCmd* cmd)
{
    KsNicsIntf* nics = roles.nics;
    auto* c = dyn_cast<KsCmdNicManagement>(cmd);
    if (!nics || !c)
        return false;
    // The list comes back as a plain value and goes through CopyValueInto, while the address
    // change returns entries only and goes through AddResult.
    if (c->getGetNicList())
        CopyValueInto(cmd, nics->GetNicList());
    else if (c->getChangeNicAddress())
        cmd->AddResult(nics->ChangeNicAddress(c->getNicName(), c->getAddress(), c->getSubnet(),
                                              c->getGateway(), c->getDelay()));
    else
        return false;
    return true;
}

bool KsCmdHandler::HandleNotifications(VelCmd* cmd)
{
    KsNotifyIntf* notify = roles.notify;
    if (!notify)
        return false;
    // The type number picks the case and dyn_cast then confirms the class; a mismatch returns
    // false before anything is called.
    switch (cmd->getType()) {
    case RmCmdIpLinkState::kType: {
        auto* c = dyn_cast<RmCmdIpLinkState>(cmd);
        if (!c)
            return false;
        cmd->AddResult(notify->IpLinkState(c->getLogicUnitUuid(), c->getLinkUp()));
        return true;
    }
    case RmCmdIpInfo::kType: {
        auto* c = dyn_cast<RmCmdIpInfo>(cmd);
        if (!c)
            return false;
        cmd->AddResult(notify->IpInfo(c->getLogicUnitUuid(), c->getMatchingIp(), c->getIpUuid(),
                                      c->getEcoCompatible(), c->getMatchingEco(), c->getEcoId(),
                                      c->getProjectUuid(), c->getProjectEcoId()));
        return true;
    }
    case KsCmdIrqRouting::kType: {
        auto* c = dyn_cast<KsCmdIrqRouting>(cmd);
        if (!c)
            return false;
        // This operation's outcome is not added to the command, which is just reported as handled.
        notify->IrqRouting(c->getEnable(), c->getIpAddress(), c->getIrqPort(), c->getUuids());
        return true;
    }
    case KsCmdIrq::kType: {
        auto* c = dyn_cast<KsCmdIrq>(cmd);
        if (!c)
            return false;
        // Enable wins over disable, and both win over sending. An interrupt goes out by UUID as
        // soon as one of the three is nonzero, so 0, 5, 0 calls SendIrq; with 0, 0, 0 it goes to
        // the address and port instead. With no flag set the command stays unhandled.
        if (c->getEnable())
            cmd->AddResult(notify->EnableIrq(true, c->getIpAddress(), c->getPortNr()));
        else if (c->getDisable())
            cmd->AddResult(notify->EnableIrq(false, c->getIpAddress(), c->getPortNr()));
        else if (c->getIrq() && (c->getHwUnitUuid() || c->getHwSubUnitUuid() || c->getUnitLinkUuid()))
            cmd->AddResult(notify->SendIrq(c->getHwUnitUuid(), c->getHwSubUnitUuid(), c->getUnitLinkUuid(),
                                           c->getIrqSource()));
        else if (c->getIrq())
            cmd->AddResult(notify->SendIrqTo(c->getIpAddress(), c->getPortNr(), c->getIrqSource()));
        else
            return false;
        return true;
    }
    default:
        return false;
    }
}

bool KsCmdHandler::HandleUsbProbes(VelCmd* cmd)
{
    KsUsbProbesIntf* usbProbes = roles.usbProbes;
    if (!usbProbes)
        return false;
    switch (cmd->getType()) {
    case KsCmdGetUsbProbeState::kType: {
        auto* c = dyn_cast<KsCmdGetUsbProbeState>(cmd);
        if (!c)
            return false;
        // The role fills the fields through a pointer that must not be null. A command without a
        // state object uses scratch, whose contents are dropped on return, and still counts as
        // handled.
        KsUsbProbeState scratch;
        KsUsbProbeState* s = c->getState() ? c->getState() : &scratch;
        usbProbes->GetUsbProbeState(s->connected, s->inUse, s->name, s->vendorId, s->productId);
        return true;
    }
    case KsCmdUsbProbeEvent::kType: {
        auto* c = dyn_cast<KsCmdUsbProbeEvent>(cmd);
        if (!c)
            return false;
        // Unlike the interrupt command above, an event with neither flag set is still reported as
        // handled, with nothing added to its result.
        if (c->getAttached())
            cmd->AddResult(usbProbes->UsbProbeAttached());
        else if (c->getDetached())
            cmd->AddResult(usbProbes->UsbProbeDetached());
        return true;
    }
    case KsCmdUsbProbeEventAck::kType: {
        auto* c = dyn_cast<KsCmdUsbProbeEventAck>(cmd);
        if (!c)
            return false;
        if (c->getAttached())
            cmd->AddResult(usbProbes->UsbProbeAttachedAck());
        else if (c->getDetached())
            cmd->AddResult(usbProbes->UsbProbeDetachedAck());
        return true;
    }
    case KsCmdGetUsbProbeInfo::kType: {
        auto* c = dyn_cast<KsCmdGetUsbProbeInfo>(cmd);
        if (!c)
            return false;
        // The same fallback as for the probe state: without an info object the values land in
        // scratch and are lost.
        KsUsbProbeInfo scratch;
        KsUsbProbeInfo* i = c->getInfo() ? c->getInfo() : &scratch;
        usbProbes->GetUsbProbeInfo(i->serialNumber, i->fpgaRevision, i->fpgaBuild, i->isPageFactory,
                                   i->isPageGolden);
        return true;
    }
    case KsCmdProgramFlash::kType: {
        auto* c = dyn_cast<KsCmdProgramFlash>(cmd);
        if (!c)
            return false;
        cmd->AddResult(usbProbes->ProgramFlash(c->getTarget(), c->getStart(), c->getLast(), c->getAddress(),
                                               c->getData()));
        return true;
    }
    default:
        return false;
    }
}
