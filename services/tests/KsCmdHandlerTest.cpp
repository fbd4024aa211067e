/*
 * Checks that a command handler sends each command to the right server operation and hands the
 * outcome back. A recording server stands behind the handler, implements its five role interfaces
 * and notes each call. The handler picks the operation from the command's class and flags, calls
 * it through the matching role and marks the command as handled. Outcomes travel through pointers
 * that the test sets on the command before Handle runs, so the objects behind them must live until
 * it returns.
 */
#include "services/internal/KsCmdHandler.h"
#include "common/KsErrorCodes.h"
#include "probes/KsCmdUsbProbeEvent.h"
#include "probes/KsUsbProbesIntf.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "server/KsCmdIrqRouting.h"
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

#include <QStringList>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Records which server operation a command reached; every operation fails with its own
// code so that the command's result shows where it went.
class RecordingServer : public KsPortsIntf,
                        public KsAccountsIntf,
                        public KsNicsIntf,
                        public KsNotifyIntf,
                        public KsUsbProbesIntf
{
public:
    // Each entry is the operation's name followed by the arguments that tell one call from
    // another, so "SendIrq 3 0" stands for unit 3 and link 0. The order of the entries is the
    // order of the calls.
    QStringList calls;

    // Notes the call and returns a single error. The error code is the same for each caller; the
    // name, stored as the entry's text, is what shows a test which operation the result came from.
    VelRes Fail(const QString& name)
    {
        calls << name;
        VelRes res;
        res.AddEntry(KsErr::NetCfgReadFailed, name, VelResEntry::Error);
        return res;
    }

    // Succeeds with a fixed port, so that a test can see a value, and not just an error, come back
    // through the command.
    VelResV<quint16> GetFreePortNr(quint32 session) override
    {
        calls << QString("GetFreePortNr %1").arg(session);
        VelResV<quint16> res;
        res.setValue(6001);
        return res;
    }
    VelRes ReleasePortNr(quint16 port, quint32 sessionUuid) override
    {
        return Fail(QString("ReleasePortNr %1 %2").arg(port).arg(sessionUuid));
    }
    // The password argument is left unnamed and is not recorded; the user name is enough to
    // recognise the call.
    VelResV<quint32> ConnectUser(const QString& user, const QByteArray&, const QHostAddress&,
                                 quint16) override
    {
        calls << "ConnectUser " + user;
        VelResV<quint32> res;
        res.setValue(42);
        return res;
    }
    VelRes DisconnectUser(quint32 uuid) override { return Fail(QString("DisconnectUser %1").arg(uuid)); }
    VelRes AddUser(const QStringList&, const QString&, const QString& user, const QByteArray&, qint32,
                   const QString&) override
    {
        return Fail("AddUser " + user);
    }
    VelRes EditUser(const QStringList&, const QString&, const QString& user, qint32, const QString&) override
    {
        return Fail("EditUser " + user);
    }
    VelRes DeleteUser(const QStringList&, const QString& user) override { return Fail("DeleteUser " + user); }
    VelRes ChangePassword(const QString& user, const QByteArray&, const QByteArray&) override
    {
        return Fail("ChangePassword " + user);
    }
    // Returns no accounts, so the handler must accept a null pointer here and still count the
    // command as handled.
    KsUserAccounts* GetUsersInfo() override
    {
        calls << "GetUsersInfo";
        return nullptr;
    }
    // Hands out the address of the server's own list, which stays empty here. The caller gets no
    // copy and must not delete it.
    QList<KsCfgNic*>* GetNicList() override
    {
        calls << "GetNicList";
        return &nics;
    }
    VelRes ChangeNicAddress(const QString& name, const QHostAddress&, const QHostAddress&,
                            const QHostAddress&, qint32) override
    {
        return Fail("ChangeNicAddress " + name);
    }
    // A bool is printed as 1 or 0, so enabling and disabling, which share this operation, give
    // "EnableIrq 1" and "EnableIrq 0".
    VelRes EnableIrq(bool enable, const QHostAddress&, quint16) override
    {
        return Fail(QString("EnableIrq %1").arg(enable));
    }
    VelRes IrqRouting(bool enable, const QHostAddress&, quint16, const QList<quint32>&) override
    {
        return Fail(QString("IrqRouting %1").arg(enable));
    }
    VelRes SendIrq(quint32 unit, quint32, quint32 link, quint32) override
    {
        return Fail(QString("SendIrq %1 %2").arg(unit).arg(link));
    }
    VelRes SendIrqTo(const QHostAddress&, quint16 port, quint32) override
    {
        return Fail(QString("SendIrqTo %1").arg(port));
    }
    VelRes IpInfo(quint32 unit, bool, const QString&, bool, bool, quint32, const QString&, quint32) override
    {
        return Fail(QString("IpInfo %1").arg(unit));
    }
    VelRes IpLinkState(quint32 unit, bool up) override
    {
        return Fail(QString("IpLinkState %1 %2").arg(unit).arg(up));
    }
    VelRes UsbProbeAttached() override { return Fail("UsbProbeAttached"); }
    VelRes UsbProbeDetached() override { return Fail("UsbProbeDetached"); }
    VelRes UsbProbeAttachedAck() override { return Fail("UsbProbeAttachedAck"); }
    VelRes UsbProbeDetachedAck() override { return Fail("UsbProbeDetachedAck"); }
    // Sets three of the five outputs and leaves the others as the caller initialised them. The
    // test below reads back just these three.
    bool GetUsbProbeState(bool& connected, bool&, QString& name, quint32& vendorId, quint32&) override
    {
        calls << "GetUsbProbeState";
        connected = true;
        name = "Probe v2.0";
        vendorId = 0x0403;
        return true;
    }
    // As above, the outputs not set here keep the caller's values, so a test should not check
    // them.
    void GetUsbProbeInfo(QString& serial, quint32&, quint32& build, bool&, bool& golden) override
    {
        calls << "GetUsbProbeInfo";
        serial = "S1";
        build = 0x8001;
        golden = true;
    }
    VelRes ProgramFlash(quint32 target, bool, bool, quint32 address, const QByteArray&) override
    {
        return Fail(QString("ProgramFlash %1 %2").arg(target).arg(address));
    }

    QList<KsCfgNic*> nics;
};

// One row of the dispatch table: how to build a command, which call it should cause and whether it
// should end up handled.
struct Dispatch
{
    const char* name;
    // A function and not a finished command, so that each command is created when its row is run
    // and belongs to the loop, which deletes it.
    std::function<VelCmd*()> make;
    QString expectedCall; // empty: no operation runs
    // Kept apart from expectedCall because the two can differ: a probe event without a flag runs
    // no operation and is handled all the same.
    bool handled;
};

TEST(KsCmdHandlerTest, EachCommandReachesTheOperationOfItsFirstSetFlag)
{
    // Rows that set two flags pin down the order in which the handler tests them; rows without a
    // flag show what happens when no test matches. A reordering of the handler's checks would
    // break the first kind.
    const std::vector<Dispatch> table = {
        {"port before connect",
         [] {
             // Connect is set first and still loses, so the handler's own order decides and not
             // the order of the setters.
             auto* c = new KsCmdUserConnection();
             c->setConnect(true);
             c->setGetFreePortNr(true);
             c->setSessionUuid(7);
             return c;
         },
         "GetFreePortNr 7", true},
        {"release before connect",
         [] {
             // Releasing a port also goes before connecting. The session uuid is not set and shows
             // up as the 0 at the end of "ReleasePortNr 6003 0".
             auto* c = new KsCmdUserConnection();
             c->setReleasePortNr(true);
             c->setConnect(true);
             c->setPortNr(6003);
             return c;
         },
         "ReleasePortNr 6003 0", true},
        {"connect",
         [] {
             auto* c = new KsCmdUserConnection();
             c->setConnect(true);
             c->setUserName("ann");
             return c;
         },
         "ConnectUser ann", true},
        {"disconnect",
         [] {
             // The connection to close is named by the link uuid, not by the session uuid that the
             // port requests carry.
             auto* c = new KsCmdUserConnection();
             c->setDisconnect(true);
             c->setLinkUuid(9);
             return c;
         },
         "DisconnectUser 9", true},
        {"connection without flag", [] { return new KsCmdUserConnection(); }, "", false},
        {"nic list first",
         [] {
             auto* c = new KsCmdNicManagement();
             c->setGetNicList(true);
             c->setChangeNicAddress(true);
             return c;
         },
         "GetNicList", true},
        {"nic without flag", [] { return new KsCmdNicManagement(); }, "", false},
        {"users info first",
         [] {
             auto* c = new KsCmdUsersManagement();
             c->setGetUsersInfo(true);
             c->setAddUser(true);
             return c;
         },
         "GetUsersInfo", true},
        {"delete before password",
         [] {
             // With both flags set the account is deleted and the password change is dropped; no
             // second operation runs for the same command.
             auto* c = new KsCmdUsersManagement();
             c->setDeleteUser(true);
             c->setChangePassword(true);
             c->setUserName("bob");
             return c;
         },
         "DeleteUser bob", true},
        {"users without flag", [] { return new KsCmdUsersManagement(); }, "", false},
        {"enable wins over disable",
         [] {
             auto* c = new KsCmdIrq();
             c->setEnable(true);
             c->setDisable(true);
             return c;
         },
         "EnableIrq 1", true},
        {"disable",
         [] {
             // Disabling has no operation of its own: it is EnableIrq with false.
             auto* c = new KsCmdIrq();
             c->setDisable(true);
             return c;
         },
         "EnableIrq 0", true},
        {"irq by hardware source",
         [] {
             // A command with a hardware unit goes to SendIrq and names its source. The link is
             // not set and is passed on as 0.
             auto* c = new KsCmdIrq();
             c->setIrq(true);
             c->setHwUnitUuid(3);
             return c;
         },
         "SendIrq 3 0", true},
        {"irq by address",
         [] {
             // The same flag without a hardware unit goes to SendIrqTo, which needs the target's
             // address and port instead. Both rows together show that the unit uuid makes the
             // choice.
             auto* c = new KsCmdIrq();
             c->setIrq(true);
             c->setPortNr(7777);
             return c;
         },
         "SendIrqTo 7777", true},
        {"irq without flag", [] { return new KsCmdIrq(); }, "", false},
        {"routing",
         [] {
             auto* c = new KsCmdIrqRouting();
             c->setEnable(true);
             return c;
         },
         "IrqRouting 1", true},
        {"link state",
         [] {
             auto* c = new RmCmdIpLinkState();
             c->setLogicUnitUuid(5);
             c->setLinkUp(true);
             return c;
         },
         "IpLinkState 5 1", true},
        {"ip info",
         [] {
             auto* c = new RmCmdIpInfo();
             c->setLogicUnitUuid(6);
             return c;
         },
         "IpInfo 6", true},
        {"probe attached",
         [] {
             // Attached is tested before detached, so a command with both flags causes one call,
             // UsbProbeAttached.
             auto* c = new KsCmdUsbProbeEvent();
             c->setAttached(true);
             c->setDetached(true);
             return c;
         },
         "UsbProbeAttached", true},
        {"probe event without flag", [] { return new KsCmdUsbProbeEvent(); }, "", true},
        {"detach ack",
         [] {
             auto* c = new KsCmdUsbProbeEventAck();
             c->setDetached(true);
             return c;
         },
         "UsbProbeDetachedAck", true},
        {"flash",
         [] {
             // The address is noted in decimal, so 256 appears unchanged in the expected call.
             auto* c = new KsCmdProgramFlash();
             c->setTarget(2);
             c->setAddress(256);
             return c;
         },
         "ProgramFlash 2 256", true},
        {"unknown type", [] { return new KsCmd(0x3001); }, "", false},
        // A plain command with a class's id is not that class: nobody's, as an unknown one.
        {"keep-alive id only", [] { return new KsCmd(KsCmdKeepAlive::kType); }, "", false},
        {"user connection id only", [] { return new KsCmd(KsCmdUserConnection::kType); }, "", false},
        {"users management id only", [] { return new KsCmd(KsCmdUsersManagement::kType); }, "", false},
        {"interrupt id only", [] { return new KsCmd(KsCmdIrq::kType); }, "", false},
        {"probe event id only", [] { return new KsCmd(KsCmdUsbProbeEvent::kType); }, "", false},
        {"flash id only", [] { return new KsCmd(KsCmdProgramFlash::kType); }, "", false},
    };
    for (const Dispatch& d : table) {
        // A new server and handler for each row keep the list of calls down to what this row
        // caused.
        RecordingServer server;
        KsCmdHandler handler(KsServerRoles::Of(&server));
        // Declared before the command, so it is destroyed after it and the command's pointer stays
        // valid for its whole life.
        VelRes res;
        std::unique_ptr<VelCmd> cmd(d.make());
        cmd->setResult(&res);
        handler.Handle(cmd.get());
        EXPECT_EQ(cmd->getHandled(), d.handled) << d.name;
        // A list built from an empty string would hold one empty entry and differ from a list
        // without calls, hence the separate case.
        const QStringList expected = d.expectedCall.isEmpty() ? QStringList() : QStringList(d.expectedCall);
        EXPECT_EQ(server.calls, expected) << d.name;
    }
}

TEST(KsCmdHandlerTest, ResultsAndRecordsReachTheProducer)
{
    RecordingServer server;
    KsCmdHandler handler(KsServerRoles::Of(&server));

    VelResV<quint16> port;
    KsCmdUserConnection portCmd;
    portCmd.setGetFreePortNr(true);
    // Here the port request gets a result that can hold a value, while the table above gives the
    // same kind of command a plain VelRes. The handler has to work with both, so it may not simply
    // assume the typed one.
    portCmd.setResult(&port);
    handler.Handle(&portCmd);
    EXPECT_EQ(port.getValue(), 6001);

    VelRes failed;
    KsCmdUsersManagement deleteCmd;
    deleteCmd.setDeleteUser(true);
    deleteCmd.setResult(&failed);
    handler.Handle(&deleteCmd);
    ASSERT_TRUE(failed.HasError());
    // No user name was set, so the text ends with the space that comes after the operation's name.
    EXPECT_EQ(failed.At(0)->getText(), "DeleteUser ");

    KsUsbProbeState state;
    KsCmdGetUsbProbeState stateCmd;
    // The record is filled through this pointer. No result is set on this command or on the next
    // one, so the handler also has to work without a place for errors.
    stateCmd.setState(&state);
    handler.Handle(&stateCmd);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.name, "Probe v2.0");
    EXPECT_EQ(state.vendorId, 0x0403u);

    KsUsbProbeInfo info;
    KsCmdGetUsbProbeInfo infoCmd;
    infoCmd.setInfo(&info);
    handler.Handle(&infoCmd);
    EXPECT_EQ(info.serialNumber, "S1");
    EXPECT_EQ(info.fpgaBuild, 0x8001u);
    EXPECT_TRUE(info.isPageGolden);
}

TEST(KsCmdHandlerTest, EachCommandReachesOnlyItsOwnRole)
{
    RecordingServer server;
    KsServerRoles accountsOnly;
    // Sets a single role and leaves the rest unset, although the same object could serve them too.
    // The handler must go by the roles it was given and not by what the object behind them can do.
    accountsOnly.accounts = &server;
    KsCmdHandler handler(accountsOnly);

    // A capture port is the ports' role: without it the command goes on down the chain.
    KsCmdUserConnection port;
    port.setGetFreePortNr(true);
    handler.Handle(&port);
    EXPECT_FALSE(port.getHandled());
    KsCmdUsersManagement users;
    users.setGetUsersInfo(true);
    handler.Handle(&users);
    EXPECT_TRUE(users.getHandled());
    // The list would also hold a GetFreePortNr entry if the first command had reached the server
    // by way of the accounts role.
    EXPECT_EQ(server.calls, QStringList{"GetUsersInfo"});
}

TEST(KsCmdHandlerTest, AHandledCommandIsLeftAlone)
{
    RecordingServer server;
    KsCmdHandler handler(KsServerRoles::Of(&server));
    KsCmdUserConnection cmd;
    cmd.setConnect(true);
    // The connect flag alone would lead to ConnectUser, as the table shows, so the empty list of
    // calls is due to this mark.
    cmd.setHandled(true);
    handler.Handle(&cmd);
    EXPECT_TRUE(server.calls.isEmpty());
}

TEST(KsCmdHandlerTest, TextDumpsLeavePasswordsOut)
{
    KsCmdUserConnection withPassword;
    withPassword.setUserName("ann");
    withPassword.setPassword("abcdef0123");
    withPassword.setIpAddress(QHostAddress("10.0.0.2"));
    withPassword.setPortNr(5000);
    KsCmdUserConnection without;
    without.setUserName("ann");
    without.setIpAddress(QHostAddress("10.0.0.2"));
    without.setPortNr(5000);
    QString a, b;
    withPassword.ToString(a);
    without.ToString(b);
    // Equal texts prove more than a search for the password would: not even its length or a
    // placeholder shows that one was set.
    EXPECT_EQ(a, b);
    // The exact layout is pinned down, including the blank lines between groups and the type as
    // eight hex digits, so a new field in the dump needs a change here.
    EXPECT_EQ(
        a,
        QString(
            "type : 0x00001001\nthreadType : 0\nhandled : 0\n\nuserName : ann\nconnect : 0\ndisconnect : "
            "0\n\ngetFreePortNr : 0\nreleasePortNr : 0\n\nipAddress : 10.0.0.2\nportNr : 5000\n\nlinkUuid : "
            "0\nsessionUuid : 0\n\n"));

    // Without uuids the dump ends after the port and has no empty uuid line; with {4, 5} it gets
    // one line for each, in the order of the list.
    KsCmdIrqRouting routing;
    QString r;
    routing.ToString(r);
    EXPECT_EQ(
        r,
        QString("type : 0x00004001\nthreadType : 0\nhandled : 0\n\nenable : 0\nipAddress : \nirqPort : 0\n"));
    routing.setUuids({4, 5});
    // Emptied so that the second dump is checked without any text left over from the first.
    r.clear();
    routing.ToString(r);
    EXPECT_TRUE(r.endsWith("irqPort : 0\nuuid : 4\nuuid : 5\n"));
}

} // namespace
