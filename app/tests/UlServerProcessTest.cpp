/*
 * Runs the server as a separate program and judges it from outside, by its printed output, exit
 * status, HTML log and gRPC replies. A typical test starts the program, waits for a line that
 * shows it is ready, calls it through a stub and then ends it. The way it ends decides the
 * expected status: 1 after a signal, 0 after the ShutDown call or a missed heartbeat, 255 when the
 * start fails. The fixture's process, ports and collected output are shared by all steps of a
 * test, so a test that starts the program more than once clears the output in between.
 */
#include "testsupport/UlServerProcess.h"
#include "base/VelVersion.h"
#include "common/KsErrorCodes.h"
#include "platform/usbplug/SimUsbPlug.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/TestNotificationClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

// Expected after each orderly end tested here, whether by signal, by the ShutDown call or for want
// of a heartbeat.
const char kShutDown[] = "Server management software shut down.";
// Built from the version constants compiled into this test, so the program under test has to come
// from the same version and build.
const QString kWelcome = QString("Welcome to KarvoMan v%1 (%2) for Client").arg(kVelVersion, kVelBuild);

// Adds to the process fixture just the line that tells when the management port can be called.
class UlServerProcessTest : public UlServerProcessFixture
{
protected:
    // Put together on each call because the port belongs to the run and is no fixed number.
    QString Started() const
    {
        return QString("Server management interface started on port %1.").arg(ports.management);
    }
};

// Goes once through a whole life of the server without a probe: start, simple calls, log file and
// end by signal.
TEST_F(UlServerProcessTest, StartsLogsAnswersClientsAndStopsOnSigint)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    EXPECT_LT(output.indexOf(kWelcome), output.indexOf(Started()));
    // indexOf gives -1 for a missing text, which would also pass the order check above; this line
    // makes sure that the welcome was printed at all.
    EXPECT_GE(output.indexOf(kWelcome), 0);

    auto stub = Stub();
    {
        // A gRPC client context serves a single call, hence a fresh one in a scope of its own for
        // each request.
        grpc::ClientContext context;
        zelGrpc::VersionReply reply;
        ASSERT_TRUE(stub->Version(&context, zelGrpc::Empty(), &reply).ok());
        EXPECT_EQ(reply.version(), kVelVersion);
        EXPECT_EQ(reply.build(), kVelBuild);
    }
    // The ids include both ends of the unsigned 32-bit range; 4294967295 would not come back whole
    // through a narrower type.
    for (quint32 id : {0u, 7u, 0xFFFFFFFFu}) {
        grpc::ClientContext context;
        zelGrpc::PingRequest request;
        request.set_pingid(id);
        zelGrpc::PingReply reply;
        ASSERT_TRUE(stub->Ping(&context, request, &reply).ok());
        EXPECT_EQ(reply.pongid(), id);
    }
    {
        // Nothing has failed up to here, so the error list has to be empty.
        grpc::ClientContext context;
        zelGrpc::LastErrorReply reply;
        ASSERT_TRUE(stub->LastError(&context, zelGrpc::LastErrorRequest(), &reply).ok());
        EXPECT_EQ(reply.error_size(), 0);
    }
    {
        // Served by no port.
        grpc::ClientContext context;
        zelGrpc::SystemInfoReply reply;
        EXPECT_EQ(stub->SystemInfo(&context, zelGrpc::SystemInfoRequest(), &reply).error_code(),
                  grpc::StatusCode::UNIMPLEMENTED);
    }
    // Version, Ping and LastError were answered above without this step. The stub keeps its owner;
    // only the raw pointer is handed over.
    ASSERT_TRUE(Connect(stub.get()));
    {
        // With no probe on the bus the call still succeeds and reports an empty state: not
        // connected, no name, vendor id 0.
        grpc::ClientContext context;
        zelGrpc::GetUsbProbeStateReply reply;
        ASSERT_TRUE(stub->GetUsbProbeState(&context, zelGrpc::Empty(), &reply).ok());
        EXPECT_FALSE(reply.connected());
        EXPECT_TRUE(reply.name().empty());
        EXPECT_EQ(reply.vendorid(), 0u);
    }

    // Read while the server is still running, so the lines must reach the file as they are logged
    // and not just at the end.
    const QString log = HtmlLog();
    EXPECT_TRUE(log.contains(kWelcome));
    EXPECT_TRUE(log.contains(Started()));
    EXPECT_TRUE(log.contains("<font color=\"#0cdb0c\">"));

    Signal(SIGINT);
    // An end by signal is told from a requested shutdown by its status: 1 here, 0 after the
    // ShutDown call.
    EXPECT_EQ(WaitForExit(20000), 1);
    EXPECT_TRUE(output.contains(kShutDown)) << output.toStdString();
    EXPECT_TRUE(HtmlLog().contains(kShutDown));
}

TEST_F(UlServerProcessTest, SigtermStopsLikeSigint)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    Signal(SIGTERM);
    EXPECT_EQ(WaitForExit(20000), 1);
    EXPECT_TRUE(output.contains(kShutDown));
}

// An open stream holds a handler inside the server; the shutdown has to break that wait instead of
// waiting for the client.
TEST_F(UlServerProcessTest, SigintEndsEvenWhileAClientKeepsAStreamOpen)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    auto stub = Stub();
    ASSERT_TRUE(Connect(stub.get()));
    grpc::ClientContext context;
    auto stream = stub->ProgramFlash(&context);
    // The handler now waits for a request that never comes.
    QThread::msleep(200);
    // Started before the signal so that the whole shutdown is measured. The 10 second limit is
    // tighter than the 20 second wait, which tells a slow end from one that never comes.
    QElapsedTimer clock;
    clock.start();
    Signal(SIGINT);
    EXPECT_EQ(WaitForExit(20000), 1);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(output.contains(kShutDown));
    // The stream was neither half-closed nor finished by the client, so the call is cancelled
    // before stream and context are destroyed.
    context.TryCancel();
}

TEST_F(UlServerProcessTest, FailingFlashChunkEndsTheStreamAndLastErrorHoldsIt)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    auto stub = Stub();
    ASSERT_TRUE(Connect(stub.get()));
    {
        grpc::ClientContext context;
        auto stream = stub->ProgramFlash(&context);
        zelGrpc::ProgramFlashRequest request;
        // Target 1 and address 0x100 turn up again in the expected error text, the address as
        // eight hex digits: 0x00000100.
        request.set_target(1);
        request.set_address(0x100);
        request.set_data(std::string(300, '\x5a'));
        // A successful Write says only that the message was taken by the stream, not that anything
        // was programmed.
        ASSERT_TRUE(stream->Write(request));
        stream->WritesDone();
        zelGrpc::ProgramFlashReply reply;
        // No probe is attached: the chunk fails and no reply comes.
        EXPECT_FALSE(stream->Read(&reply));
        // The stream closes with an OK status although the chunk failed, so a client learns of the
        // failure from the missing reply and from LastError.
        EXPECT_TRUE(stream->Finish().ok());
    }
    // The second round shows that reading the errors does not remove them either: the count is
    // still 1, neither 0 nor 2.
    for (int round = 0; round < 2; ++round) {
        // A later successful RPC leaves the entries in place.
        grpc::ClientContext versionContext;
        zelGrpc::VersionReply version;
        ASSERT_TRUE(stub->Version(&versionContext, zelGrpc::Empty(), &version).ok());

        grpc::ClientContext context;
        zelGrpc::LastErrorReply reply;
        ASSERT_TRUE(stub->LastError(&context, zelGrpc::LastErrorRequest(), &reply).ok());
        ASSERT_EQ(reply.error_size(), 1);
        EXPECT_EQ(reply.error(0).error(), qint32(KsErr::ProbeFwPageWriteFailed));
        EXPECT_EQ(reply.error(0).severity(), zelGrpc::Error);
        EXPECT_EQ(reply.error(0).errormessage(),
                  "No probe is in use: nothing to program (target 1, address 0x00000100).");
    }
}

// The reply must arrive before the process ends, which is why the shutdown works with a delay.
TEST_F(UlServerProcessTest, ShutDownAnswersThePidAndEndsTheProcessAfterItsDelay)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    auto stub = Stub();
    ASSERT_TRUE(Connect(stub.get()));
    grpc::ClientContext context;
    zelGrpc::ShutDownRequest request;
    request.set_delay(1);
    zelGrpc::ShutDownReply reply;
    // Runs from before the call, so it covers the call itself and the delay of one second. The
    // lower bound of 900 ms leaves some room for timer inaccuracy.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(stub->ShutDown(&context, request, &reply).ok());
    EXPECT_TRUE(reply.success());
    EXPECT_EQ(reply.pid(), server.processId());
    // A shutdown asked for by a client counts as a normal end, hence 0 and not the 1 of a signal.
    EXPECT_EQ(WaitForExit(15000), 0);
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_TRUE(output.contains("Received shut down command.")) << output.toStdString();
    EXPECT_TRUE(output.contains(kShutDown));
}

// A single KeepAlive call starts the supervision and no further one follows, so the server has to
// end by itself.
TEST_F(UlServerProcessTest, KeepAliveWithoutHeartbeatEndsTheProcess)
{
    Start();
    ASSERT_TRUE(WaitForOutput(Started())) << output.toStdString();
    auto stub = Stub();
    ASSERT_TRUE(Connect(stub.get()));
    grpc::ClientContext context;
    zelGrpc::KeepAliveRequest request;
    request.set_start(true);
    // Goes together with the value below: the flag marks the maximum delay as one to be set.
    request.set_setmaxdelay(true);
    request.set_maxdelay(300);
    zelGrpc::Empty reply;
    ASSERT_TRUE(stub->KeepAlive(&context, request, &reply).ok());
    // Neither a signal nor a ShutDown call is sent, so an exit within this time can only come from
    // the program itself.
    EXPECT_EQ(WaitForExit(15000), 0);
    EXPECT_TRUE(output.contains(kShutDown));
}

TEST_F(UlServerProcessTest, TakenManagementPortFailsTheStart)
{
    // The ports must be free first, or the listen below would fail for a reason that has nothing
    // to do with the server.
    ASSERT_TRUE(nettest::WaitForFreePorts(ports));
    // Lives until the end of the test and so keeps the port taken during the program's whole
    // attempt to start.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, ports.management)) << holder.errorString().toStdString();
    StartNow();
    // -1 as the process exit status.
    EXPECT_EQ(WaitForExit(20000), 255);
    EXPECT_TRUE(
        output.contains(QString("Server managestartForBootloaderment software could not start on port %1.")
                            .arg(ports.management)))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QString("Failed to start the gRPC server on port %1").arg(ports.management)));
    EXPECT_FALSE(output.contains(Started()));
}

// Runs the program once per malformed setting and expects a message that quotes the offending
// entry where there is one.
TEST_F(UlServerProcessTest, PortsOfTheTestSettingThatAreNotOfItsFormEndTheProgramAtOnce)
{
    // A value for the environment variable and the message that the program must print for it.
    struct Case
    {
        const char* ports;
        const char* message;
    };
    // 0 and 65536 lie just outside the allowed range on either side. The sign in "+5" is refused
    // although many number parsers accept it, and 7000-6001 is a range whose ends are both valid
    // ports but in the wrong order.
    const Case cases[] = {
        {"management=0", "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=0'."},
        {"management=65536", "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=65536'."},
        {"management=+5", "ULS_TEST_PORTS: not a port of 1 to 65535 in 'management=+5'."},
        {"mgmt=5001", "ULS_TEST_PORTS: an unknown name in 'mgmt=5001'."},
        {"capture=7000-6001", "ULS_TEST_PORTS: a last capture port below the first in 'capture=7000-6001'."},
        {"discovery", "ULS_TEST_PORTS: no '=' between name and port in 'discovery'."},
        {"", "ULS_TEST_PORTS names no port."},
    };
    for (const Case& c : cases) {
        // All cases share the same checks, so a failure needs the setting's text to show which one
        // it belongs to.
        SCOPED_TRACE(c.ports);
        // Starts from the environment the fixture prepared and replaces one variable; the next
        // case overwrites the same one, so nothing adds up between the rounds.
        QProcessEnvironment env = server.processEnvironment();
        env.insert(KsPorts::kTestEnvironment, c.ports);
        server.setProcessEnvironment(env);
        // Each run is judged by its own output, not by what an earlier case printed.
        output.clear();
        Start();
        EXPECT_EQ(WaitForExit(20000), 255);
        EXPECT_TRUE(output.contains(c.message)) << output.toStdString();
        // Before the server object: not even the welcome line.
        EXPECT_FALSE(output.contains(kWelcome)) << output.toStdString();
    }
}

} // namespace

// Follows one probe through start-up, removal and return, watching both the state that a client
// can ask for and the events that the server sends. It stands outside the unnamed namespace, whose
// fixture is still visible within this file.
TEST_F(UlServerProcessTest, TakesASimulatedProbeIntoUseAndFollowsItsPlugs)
{
    StartWithSimulatedBus({"probe1"});
    ASSERT_TRUE(WaitForOutput("System up and running.")) << output.toStdString();
    EXPECT_LT(output.indexOf("Reading system startup configuration file."),
              output.indexOf("System up and running."));
    // The USB start-up run copied the probe bundle out.
    const QString cfg = home.path() + "/data/UlServer/halvern/" + kVelVersion + "/cfg";
    // The copied bundle is checked by samples: one file at the top, one deeper down and the number
    // of files in a subfolder.
    EXPECT_TRUE(QFile::exists(cfg + "/StartUp.cfg"));
    EXPECT_TRUE(QFile::exists(cfg + "/boards/fpga/ul9m_1u.bit"));
    EXPECT_EQ(QDir(cfg + "/boards/fpga/drp").entryList(QDir::Files).size(), 24);

    auto stub = Stub();
    ASSERT_TRUE(Connect(stub.get()));
    // Uses EXPECT because the fatal ASSERT macros return without a value, which a lambda that
    // returns the reply does not allow.
    auto probeState = [&stub] {
        grpc::ClientContext context;
        zelGrpc::GetUsbProbeStateReply reply;
        EXPECT_TRUE(stub->GetUsbProbeState(&context, zelGrpc::Empty(), &reply).ok());
        return reply;
    };
    // The event that the start-up queued may still be on its way through the command queue.
    zelGrpc::GetUsbProbeStateReply state = probeState();
    EXPECT_TRUE(state.connected());
    EXPECT_EQ(state.name(), "Probe v2.0");
    EXPECT_EQ(state.vendorid(), 0x0403u);
    EXPECT_EQ(state.productid(), 0x601Eu);
    {
        grpc::ClientContext context;
        zelGrpc::GetUsbProbeInfoReply reply;
        ASSERT_TRUE(stub->GetUsbProbeInfo(&context, zelGrpc::Empty(), &reply).ok());
        EXPECT_EQ(reply.serialnumber(), "SIMPROBE00000001");
        EXPECT_EQ(reply.fpgarevision(), 0x0102u);
        EXPECT_EQ(reply.fpgabuild(), 0x8001u);
        EXPECT_TRUE(reply.ispagegolden());
    }

    // Here the test is the receiving side: the client has a port of its own, and the server is
    // told below to send its events there.
    testirq::NotificationClient client;
    ASSERT_NE(client.getPort(), 0);
    {
        // Has to succeed before the probe is pulled out, or the detach event would have nowhere to
        // go.
        grpc::ClientContext context;
        zelGrpc::EnableIrqRequest request;
        request.set_enable(true);
        request.set_portnr(quint32(client.getPort()));
        zelGrpc::EnableIrqReply reply;
        ASSERT_TRUE(stub->EnableIrq(&context, request, &reply).ok());
        ASSERT_TRUE(reply.success());
    }

    // Pulled out, as by uls-simprobe: the clients hear of it with the probe's name. The
    // start-up's attach event may reach the client first, when it was still on its way as the
    // notifications were enabled.
    const auto isDetach = [](const zelGrpc::UsbProbeEventRequest& e) { return e.detached(); };
    // Writing an empty list to the folder shared with the running program takes the probe off the
    // simulated bus.
    ASSERT_TRUE(SimUsbPlug::WriteProbes(usbFolder, {}));
    ASSERT_TRUE(client.WaitFor(
        [&](const testirq::Received& r) {
            return std::any_of(r.usbProbeEvents.begin(), r.usbProbeEvents.end(), isDetach);
        },
        20000))
        << output.toStdString();
    const std::vector<zelGrpc::UsbProbeEventRequest> first = client.Snapshot().usbProbeEvents;
    const auto detachedAt = std::find_if(first.begin(), first.end(), isDetach);
    // The number of events up to and including the detach, which is also the index of the next
    // one. With a late attach event at 0 and the detach at 1 this gives 2; with the detach alone
    // at 0 it gives 1.
    const std::size_t seen = std::size_t(detachedAt - first.begin()) + 1;
    zelGrpc::UsbProbeEventRequest detached = *detachedAt;
    EXPECT_FALSE(detached.attached());
    EXPECT_EQ(detached.name(), "Probe v2.0");
    EXPECT_EQ(detached.vendorid(), 0x0403u);

    // Plugged in again: the probe start-up runs anew and ends with the attach event.
    ASSERT_TRUE(SimUsbPlug::WriteProbes(usbFolder, {"probe1"}));
    // Waiting for more than "seen" events also guarantees that the element read at that index
    // exists.
    ASSERT_TRUE(
        client.WaitFor([seen](const testirq::Received& r) { return r.usbProbeEvents.size() > seen; }, 20000))
        << output.toStdString();
    zelGrpc::UsbProbeEventRequest attached = client.Snapshot().usbProbeEvents[seen];
    EXPECT_TRUE(attached.attached());
    EXPECT_FALSE(attached.detached());
    EXPECT_EQ(attached.name(), "Probe v2.0");
    EXPECT_EQ(attached.productid(), 0x601Eu);
    // The probe state follows on the management queue.
    QElapsedTimer connectedClock;
    // The event and the state reach a client by different ways, so the state may lag behind the
    // event and is polled for up to 10 seconds.
    connectedClock.start();
    while (!probeState().connected() && connectedClock.elapsed() < 10000)
        QThread::msleep(20);
    // Asked once more after the loop, which also ends when its time runs out.
    EXPECT_TRUE(probeState().connected());

    // Ctrl+C while the probe software runs.
    QElapsedTimer clock;
    clock.start();
    Signal(SIGINT);
    EXPECT_EQ(WaitForExit(20000), 1);
    // The running probe software must not hold up the end, so the limit is far below the 20
    // seconds allowed for the exit.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(output.contains(kShutDown)) << output.toStdString();
    client.Stop();
}

// Changes a session, restarts the program and checks that identity, name and access survive and
// that the session can then be used.
TEST_F(UlServerProcessTest, TheProbesSessionsAreAsTheAdministratorLeftThemAfterARestart)
{
    using grpccalls::Call;
    using grpccalls::LastError;
    using grpccalls::StubOn;
    using Rpc = grpccalls::Stub;
    // Connected, and the probe's start-up past its resource loading.
    auto connect = [this](Rpc& stub) {
        ASSERT_TRUE(Connect(&stub));
        QElapsedTimer clock;
        clock.start();
        // The system line can be printed before the sessions exist, so their count is polled until
        // it is above zero.
        while (Call(stub, &Rpc::SessionCount, zelGrpc::SessionCountRequest()).sessions() <= 0 &&
               clock.elapsed() < 20000)
            QThread::msleep(50);
        ASSERT_GT(Call(stub, &Rpc::SessionCount, zelGrpc::SessionCountRequest()).sessions(), 0)
            << output.toStdString();
    };
    // Asks by position, so the caller needs no uuid beforehand and the same query works before and
    // after the restart.
    auto firstSession = [](Rpc& stub) {
        zelGrpc::GetSessionInfoRequest byIndex;
        byIndex.set_byindex(true);
        byIndex.set_index(0);
        const zelGrpc::GetSessionInfoReply info = Call(stub, &Rpc::GetSessionInfo, byIndex);
        EXPECT_TRUE(info.success()) << LastError(stub);
        return info.sessioninfo();
    };

    StartWithSimulatedBus({"probe1"});
    ASSERT_TRUE(WaitForOutput("System up and running.")) << output.toStdString();
    auto stub = StubOn(ports.management);
    connect(*stub);
    // Kept as the yardstick for the second run.
    const zelGrpc::SessionInfo before = firstSession(*stub);
    ASSERT_EQ(before.logicalunit_size(), 1);
    zelGrpc::SessionUpdateRequest update;
    // The uuid picks the session; the new name and the access for all users travel in separate
    // parts of the one request.
    update.mutable_sessionupdate()->set_uuid(before.uuid());
    update.mutable_sessionupdate()->set_name("bench session");
    update.mutable_usersupdate()->set_allowallusers(true);
    ASSERT_TRUE(Call(*stub, &Rpc::SessionUpdate, update).success()) << LastError(*stub);

    // The next start with the same probe.
    stub.reset();
    Signal(SIGINT);
    // The first process must be gone before the second starts, since both use the same ports and
    // folders.
    ASSERT_EQ(WaitForExit(20000), 1);
    // Without this the ready line of the first run would satisfy the wait below at once.
    output.clear();
    Start();
    ASSERT_TRUE(WaitForOutput("System up and running.")) << output.toStdString();
    stub = StubOn(ports.management);
    connect(*stub);
    const zelGrpc::SessionInfo after = firstSession(*stub);
    // Equal uuids show that the session was restored and not created anew under the same name.
    EXPECT_EQ(after.uuid(), before.uuid());
    EXPECT_EQ(after.name(), "bench session");
    EXPECT_TRUE(after.users().allowallusers());
    ASSERT_EQ(after.logicalunit_size(), 1);
    EXPECT_EQ(after.logicalunit(0).uuid(), before.logicalunit(0).uuid());

    // Open to all as it was left, it is taken up with no update, and its port reaches the probe.
    zelGrpc::SessionUseRequest use;
    use.set_sessionuuid(after.uuid());
    use.set_username("user");
    use.set_connect(true);
    use.set_clientname("restart client");
    use.set_clientuuid("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}");
    // The reply carries the port on which this session is served, separate from the management
    // port.
    const zelGrpc::SessionUseReply taken = Call(*stub, &Rpc::SessionUse, use);
    ASSERT_TRUE(taken.success()) << LastError(*stub);
    auto unit = StubOn(taken.portnr());
    zelGrpc::MmrAccesProbeRequest read;
    read.mutable_mmracces()->set_type(0);
    // Sent to the session's own port, and its errors are asked for there too, not on the
    // management port.
    const zelGrpc::MmrAccesProbeReply value = Call(*unit, &Rpc::MmrAccesProbe, read);
    EXPECT_TRUE(value.success()) << LastError(*unit);
    EXPECT_EQ(value.data_size(), 1);
    // Both client connections are dropped before the signal, so that no open client plays a part
    // in this end.
    unit.reset();
    stub.reset();
    Signal(SIGINT);
    EXPECT_EQ(WaitForExit(20000), 1);
}
