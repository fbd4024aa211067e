#include "app/KarvoServer.h"

#include "base/KsCmdSink.h"
#include "base/VelCast.h"
#include "base/VelVersion.h"
#include "capture/CaptureControl.h"
#include "capture/CcContext.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "hwlink/usb/UsbIntf.h"
#include "platform/usbplug/SimUsbPlug.h"
#include "platform/xdma/SimBoxRoot.h"
#include "probes/KsCmdUsbProbeEvent.h"
#include "probes/ProbesIntf.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUserSession.h"
#include "server/KsDiscovery.h"
#include "services/KsCmdGetUsbProbeInfo.h"
#include "services/KsCmdProgramFlash.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/TestNotificationClient.h"
#include "testsupport/TestPorts.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QUuid>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace {

// The first line of a start in the given mode.
QString Welcome(const char* mode)
{
    return QString("Welcome to KarvoMan v%1 (%2) for %3").arg(kVelVersion, kVelBuild, mode);
}

// Runs work on another thread, as the management queue worker would, while this (the main)
// thread keeps its event loop turning for the engine hand-shakes.
void OffMainThread(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // What the work posted to the main thread last, its log lines among it.
    QCoreApplication::processEvents();
}

grpc::StatusCode LastErrorStatus(int port, int* entries = nullptr)
{
    auto stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                              grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    zelGrpc::LastErrorReply reply;
    const grpc::Status status = stub->LastError(&context, zelGrpc::LastErrorRequest(), &reply);
    if (entries)
        *entries = reply.error_size();
    return status.error_code();
}

// Holds the management queue worker until the test lets it go: the chain leaves it alone,
// and its destruction on the worker waits. holding, when given, is told as the hold begins.
class HoldingCmd : public KsCmd
{
public:
    explicit HoldingCmd(std::shared_future<void> go, std::promise<void>* holding = nullptr)
        : KsCmd(0x7fff), go(std::move(go)), holding(holding)
    {
    }
    ~HoldingCmd() override
    {
        if (holding)
            holding->set_value();
        go.wait_for(std::chrono::seconds(30));
    }

private:
    std::shared_future<void> go;
    std::promise<void>* holding;
};

// Ends the test program when a scene has not ended in time: a deadlock would otherwise hang
// the suite, as no wait of the scene's threads would ever return.
class HangGuard
{
public:
    HangGuard(const char* scene, std::chrono::seconds limit)
        : watcher([this, scene, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!ended.wait_for(lock, limit, [this] { return over; })) {
                  ADD_FAILURE() << scene << " did not end within " << limit.count() << " s";
                  std::fflush(nullptr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        ended.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex; // guards over
    std::condition_variable ended;
    bool over = false;
    std::thread watcher;
};

class KarvoServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An earlier server of this program, in this process or as the program, may hold its
        // ports a moment longer.
        ASSERT_TRUE(nettest::WaitForFreePorts(ports))
            << "a port of " << ports.ToText().toStdString() << " is still held";
        server = new KarvoServer(false, nullptr, ports);
        // On the main thread only: the server logs from its workers and pool tasks too.
        QObject::connect(server, &KarvoServer::Log, server,
                         [this](QString text, VelLog::MessageType, bool) { lines << text; });
        server->setRunMode(KarvoServer::kRunModeClient);
    }

    void TearDown() override
    {
        delete server;
        server = nullptr;
    }

    VelRes StartClient(bool management = true) { return server->Start(management, true, true); }

    VelResV<quint16> FreePort(quint32 session)
    {
        VelResV<quint16> res;
        OffMainThread([&] { res = server->getHwUnitEngines().GetFreePortNr(session); });
        return res;
    }

    VelRes Release(quint16 port)
    {
        VelRes res;
        OffMainThread([&] { res = server->getHwUnitEngines().ReleasePortNr(port, 0); });
        return res;
    }

    // Shuts the server down. letGo runs once: when the shut-down first waits with the event
    // loop turning, or at its end. Returns how many of the commands had ended when the probe
    // interface went.
    int ShutDownCountingWhatEndedBeforeTheProbeInterface(const std::vector<std::future<void>>& ended,
                                                         const std::function<void()>& letGo)
    {
        bool shuttingDown = false;
        bool let = false;
        auto once = [&] {
            if (!let) {
                let = true;
                letGo();
            }
        };
        const QMetaObject::Connection watch = QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, server, [&] {
                if (shuttingDown)
                    once();
            });
        int endedThen = -1;
        QObject::connect(server->getProbes(), &QObject::destroyed, [&] {
            endedThen = 0;
            for (const std::future<void>& one : ended)
                endedThen += one.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 1 : 0;
        });
        shuttingDown = true;
        server->ShutDown();
        shuttingDown = false;
        QObject::disconnect(watch);
        once();
        return endedThen;
    }

    QString Started() const
    {
        return QString("Server management interface started on port %1.").arg(ports.management);
    }

    const KsPorts ports = nettest::TestPorts();
    const quint16 first = ports.firstCapture;
    KarvoServer* server = nullptr;
    QStringList lines;
};

TEST_F(KarvoServerTest, ClientStartLogsItsStepsInOrder)
{
    VelRes res = StartClient();
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), Welcome("Client") + "\n");
    EXPECT_EQ(lines.last(), Started());
    EXPECT_NE(server->getMgmtEngine(), nullptr);
    EXPECT_NE(server->getKeepAlive(), nullptr);
    EXPECT_TRUE(server->getMgmtEngine()->isServing());

    server->ShutDown();
    EXPECT_EQ(lines.last(), "Server management software shut down.");
    EXPECT_EQ(server->getMgmtEngine(), nullptr);
    // A second shut-down finds nothing to do and logs nothing.
    const int count = lines.size();
    server->ShutDown();
    EXPECT_EQ(lines.size(), count);
}

// The ports are the server object's: the management engine and discovery serve on those it
// was made with, and discovery answers at the reply port it was given.
TEST_F(KarvoServerTest, TheServerServesOnThePortsItIsMadeWith)
{
    ASSERT_FALSE(StartClient().HasError());
    EXPECT_EQ(server->getPorts(), ports);
    EXPECT_EQ(server->getMgmtEngine()->getPort(), ports.management);
    EXPECT_EQ(LastErrorStatus(ports.management), grpc::StatusCode::OK);

    QUdpSocket replies;
    ASSERT_TRUE(replies.bind(QHostAddress::LocalHost, ports.discoveryReply));
    QByteArray request;
    {
        QDataStream out(&request, QIODevice::WriteOnly);
        out.setVersion(KsDiscovery::ReplyStreamVersion);
        out << KsDiscovery::RequestTag << QString("1.0") << qint32(1);
    }
    QUdpSocket asker;
    ASSERT_EQ(asker.writeDatagram(request, QHostAddress::LocalHost, ports.discovery), request.size());
    QElapsedTimer clock;
    clock.start();
    while (!replies.hasPendingDatagrams() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(replies.hasPendingDatagrams());
    QByteArray reply(int(replies.pendingDatagramSize()), '\0');
    replies.readDatagram(reply.data(), reply.size());
    QDataStream in(reply);
    in.setVersion(KsDiscovery::ReplyStreamVersion);
    QUuid tag;
    in >> tag;
    EXPECT_EQ(tag, KsDiscovery::ReplyTag);
}

TEST_F(KarvoServerTest, BootloaderStartCreatesNoManagement)
{
    VelRes res = StartClient(false);
    EXPECT_FALSE(res.HasError());
    EXPECT_TRUE(lines.contains("Server bootloader interface started."));
    EXPECT_EQ(server->getMgmtEngine(), nullptr);
    EXPECT_EQ(server->getKeepAlive(), nullptr);
    EXPECT_EQ(server->getResourceManagement(), nullptr);
}

TEST_F(KarvoServerTest, BoxStartStopsAtAFailingStep)
{
    QFile::remove(KsCfgFolder() + "/NameAndSerial.cfg");
    server->setRunMode(KarvoServer::kRunModeBox);
    VelRes res = server->Start(true, true, true);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(lines.first(), Welcome("Karvo") + "\n");
    EXPECT_EQ(server->getMgmtEngine(), nullptr);
    EXPECT_EQ(server->getProbes(), nullptr);
}

// The USB-probe role is the probe interface's: without a probe in use a flash chunk is
// refused, not taken as written.
TEST_F(KarvoServerTest, AFlashChunkWithoutAProbeInUseIsRefused)
{
    ASSERT_FALSE(StartClient().HasError());
    KsUsbProbesIntf* usbProbes = server->getProbes();
    ASSERT_NE(usbProbes, nullptr);
    const VelRes flash = usbProbes->ProgramFlash(0, true, true, 0x1000, QByteArray(16, 'x'));
    ASSERT_EQ(flash.Count(), 1);
    EXPECT_EQ(flash.At(0)->getCode(), KsErr::ProbeFwPageWriteFailed);
    EXPECT_EQ(flash.At(0)->getText(),
              "No probe is in use: nothing to program (target 0, address 0x00001000).");
}

TEST_F(KarvoServerTest, BoxStartWithoutPcieChannelsRunsNoBoardStartup)
{
    ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
    // The one board's slot is not in PciSlots.cfg.
    QTemporaryDir root;
    std::string error;
    ASSERT_TRUE(SimBoxRoot::Create(root.path().toStdString(), {{0, "01:00.0", ""}}, error)) << error;
    qputenv("ULS_XDMA_ROOT", root.path().toUtf8());
    for (const auto& file : {std::make_pair("NameAndSerial.cfg", "Box 1\nSN-0001\n"),
                             std::make_pair("Nics.cfg", ""), std::make_pair("PciSlots.cfg", "")}) {
        QFile out(KsCfgFolder() + "/" + file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file.second);
    }
    server->setRunMode(KarvoServer::kRunModeBox);
    VelRes res = server->Start(true, true, true);
    EXPECT_FALSE(res.HasError()) << res.ToString().toStdString();
    EXPECT_TRUE(lines.contains(Started()));
    QThreadPool::globalInstance()->waitForDone(2000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lines.contains("\nStarting system..."));
    EXPECT_EQ(server->getRestartBudget(), KarvoServer::kRestartBudget);
    EXPECT_TRUE(lines.contains("No supported PCIe boards detected."));
    QFile::remove(KsCfgFolder() + "/NameAndSerial.cfg");
    QFile::remove(KsCfgFolder() + "/Nics.cfg");
    QFile::remove(KsCfgFolder() + "/PciSlots.cfg");
    qunsetenv("ULS_XDMA_ROOT");
}

// The capture port of a probe's session gets that probe's encoder: the probe interface keeps
// it under the unit's interface index, which is not the unit's id.
TEST_F(KarvoServerTest, ACapturePortOfAProbesSessionGetsTheProbesEncoder)
{
    ASSERT_FALSE(StartClient().HasError());
    SimUsbPlug::Instance().Attach("probe1");
    auto logged = [this](const char* text) { return lines.join('\n').contains(text); };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && !logged("System up and running.") && !logged("Failed to start system."))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(logged("System up and running.")) << lines.join('\n').toStdString();
    ResourceManagement* resources = server->getResourceManagement();
    resources->Lock();
    ASSERT_EQ(resources->GetHwUnitCount(), 1);
    const RmHwUnit* unit = resources->GetHwUnit(0);
    EXPECT_NE(unit->getUuid(), quint32(unit->getInterfaceIndex()));
    const quint32 session = resources->GetSessionAt(0)->getUuid();
    resources->Unlock();

    VelResV<quint16> port = FreePort(session);
    ASSERT_FALSE(port.HasError()) << port.ToString().toStdString();
    KsEngineHwUnit* engine = server->getHwUnitEngines().Find(port.getValue());
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->getCaptureControl()->getKComIntf(), nullptr);
    EXPECT_EQ(engine->getCaptureControl()->getKComIntf(), server->getProbes()->GetKComIntf(0));
    EXPECT_FALSE(Release(port.getValue()).HasError());
    SimUsbPlug::Instance().Detach("probe1");
}

// The probe start-up after a re-attach loads the resources anew, every session free: the ports
// that served the sessions before are given up, and so is a port opened for a session that
// its take-up no longer holds. A port of a session in use, opened after, serves.
TEST_F(KarvoServerTest, TheSessionsOfTheCapturePortsAreGivenUpWhenTheProbeComesBack)
{
    ASSERT_FALSE(StartClient().HasError());
    ResourceManagement* resources = server->getResourceManagement();
    auto until = [](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && !done())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    auto seen = [this](const char* text) { return lines.join('\n').contains(text); };
    SimUsbPlug::Instance().Attach("probe1");
    // Until the probe's start-up has ended: the sessions are there once it has loaded the
    // resources, and a port opened before the ports were told of the load would lose its
    // session to it.
    ASSERT_TRUE(until([&] { return seen("System up and running.") || seen("Failed to start system."); }))
        << lines.join('\n').toStdString();
    ASSERT_TRUE(seen("System up and running.")) << lines.join('\n').toStdString();
    auto takeUp = [resources](quint32& session) {
        RmSessionClient client;
        client.userName = "user";
        client.clientName = "tool";
        client.clientUuid = QUuid("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}");
        client.ipAddress = QHostAddress::LocalHost;
        QMutexLocker lock(resources->getMutex());
        session = resources->GetSessionAt(0)->getUuid();
        resources->GetSessionAt(0)->setAllowAllUsers(true);
        return resources->ConnectSession(session, client);
    };
    quint32 session = 0;
    ASSERT_FALSE(takeUp(session).HasError());
    VelResV<quint16> held = FreePort(session);
    ASSERT_FALSE(held.HasError()) << held.ToString().toStdString();
    KsEngineHwUnit* engine = server->getHwUnitEngines().Find(held.getValue());
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->isSessionGivenUp());

    SimUsbPlug::Instance().Detach("probe1");
    // The hot-plug watcher compares the devices with those it saw last: a probe plugged in again
    // before it looked would be no change at all.
    KsUsbProbesIntf* usbProbes = server->getProbes();
    ASSERT_TRUE(until([usbProbes] {
        bool inUse = false;
        bool detached = false;
        QString name;
        quint32 vendorId = 0;
        quint32 productId = 0;
        return !usbProbes->GetUsbProbeState(inUse, detached, name, vendorId, productId);
    })) << lines.join('\n').toStdString();
    SimUsbPlug::Instance().Attach("probe1");
    ASSERT_TRUE(until([engine] { return engine->isSessionGivenUp(); })) << lines.join('\n').toStdString();
    const QString logged = QString("Capture port %1 of session %2: the session was given up with its probe")
                               .arg(held.getValue())
                               .arg(session);
    EXPECT_TRUE(until([&] { return lines.join('\n').contains(logged); })) << lines.join('\n').toStdString();

    // Opened for a session nobody holds any more: given up at once.
    VelResV<quint16> late = FreePort(session);
    ASSERT_FALSE(late.HasError());
    ASSERT_NE(server->getHwUnitEngines().Find(late.getValue()), nullptr);
    EXPECT_TRUE(server->getHwUnitEngines().Find(late.getValue())->isSessionGivenUp());
    // Taken up again: the new port serves, and the session's older ones are gone.
    ASSERT_FALSE(takeUp(session).HasError());
    VelResV<quint16> again = FreePort(session);
    ASSERT_FALSE(again.HasError());
    ASSERT_NE(server->getHwUnitEngines().Find(again.getValue()), nullptr);
    EXPECT_FALSE(server->getHwUnitEngines().Find(again.getValue())->isSessionGivenUp());
    EXPECT_EQ(server->getHwUnitEngines().Count(), 1);
    EXPECT_FALSE(Release(again.getValue()).HasError());
    SimUsbPlug::Instance().Detach("probe1");
}

TEST_F(KarvoServerTest, CapturePortsAreAllocatedLowestFirstReleasedAndReused)
{
    ASSERT_FALSE(StartClient().HasError());
    VelResV<quint16> taken = FreePort(11);
    ASSERT_FALSE(taken.HasError()) << taken.ToString().toStdString();
    EXPECT_EQ(taken.getValue(), first);
    EXPECT_TRUE(lines.contains(QString("Allocated capture port %1.").arg(first)));

    // The first engine's captures move to the session's newest engine, and the first port,
    // left with nothing to serve, is given back.
    KsEngineHwUnit* firstEngine = server->getHwUnitEngines().Find(first);
    ASSERT_NE(firstEngine, nullptr);
    auto moved = std::make_shared<CcContext>(firstEngine->getCaptureControl(), nullptr, nullptr);
    moved->setCaptureUuid(77);
    firstEngine->getCaptureControl()->AddContexts({moved});
    EXPECT_EQ(FreePort(12).getValue(), first + 1); // another session's port stays

    VelResV<quint16> second = FreePort(11);
    EXPECT_EQ(second.getValue(), first + 2);
    KsEngineHwUnit* secondEngine = server->getHwUnitEngines().Find(first + 2);
    ASSERT_NE(secondEngine, nullptr);
    ASSERT_NE(secondEngine->getCaptureControl()->FindContext(77), nullptr);
    EXPECT_EQ(secondEngine->getCaptureControl()->FindContext(77)->getOwner(),
              secondEngine->getCaptureControl());
    EXPECT_TRUE(lines.contains(QString("Released capture port %1.").arg(first)));
    EXPECT_EQ(server->getHwUnitEngines().Find(first), nullptr);
    EXPECT_NE(LastErrorStatus(first), grpc::StatusCode::OK);
    EXPECT_NE(server->getHwUnitEngines().Find(first + 1), nullptr);

    // A capture port serves LastError, and not the management RPCs.
    int entries = -1;
    EXPECT_EQ(LastErrorStatus(first + 2, &entries), grpc::StatusCode::OK);
    EXPECT_EQ(entries, 0);
    {
        auto stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(
            QString("127.0.0.1:%1").arg(first + 2).toStdString(), grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        zelGrpc::VersionReply reply;
        EXPECT_EQ(stub->Version(&context, zelGrpc::Empty(), &reply).error_code(),
                  grpc::StatusCode::UNIMPLEMENTED);
    }

    lines.clear();
    EXPECT_FALSE(Release(first + 1).HasError());
    EXPECT_TRUE(lines.contains(QString("Released capture port %1.").arg(first + 1)));
    EXPECT_EQ(server->getHwUnitEngines().Find(first + 1), nullptr);
    EXPECT_NE(LastErrorStatus(first + 1), grpc::StatusCode::OK);
    EXPECT_EQ(FreePort(13).getValue(), first);

    // Releasing a port without an engine still logs the release.
    EXPECT_FALSE(Release(ports.lastCapture).HasError());
    EXPECT_TRUE(lines.contains(QString("Released capture port %1.").arg(ports.lastCapture)));
}

TEST_F(KarvoServerTest, ExhaustedCapturePortsGiveAClearError)
{
    ASSERT_FALSE(StartClient().HasError());
    std::vector<quint16> taken;
    for (quint16 port = KsEngine::AllocatePort(first, ports.lastCapture); port != 0;
         port = KsEngine::AllocatePort(first, ports.lastCapture))
        taken.push_back(port);
    VelResV<quint16> res = FreePort(1);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.getValue(), 0);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::NetPortNotFound);
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    for (quint16 port : taken)
        KsEngine::ReleasePort(port);
}

TEST_F(KarvoServerTest, UnbindableCapturePortIsAnErrorAndFreedAgain)
{
    ASSERT_FALSE(StartClient().HasError());
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, first));
    VelResV<quint16> res = FreePort(1);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.getValue(), 0);
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    holder.close();
    EXPECT_EQ(KsEngine::AllocatePort(first, ports.lastCapture), first);
    KsEngine::ReleasePort(first);
}

TEST_F(KarvoServerTest, ShutDownWithCaptureEnginesAliveReleasesThem)
{
    ASSERT_FALSE(StartClient().HasError());
    EXPECT_EQ(FreePort(1).getValue(), first);
    EXPECT_EQ(FreePort(2).getValue(), first + 1);
    server->ShutDown();
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    EXPECT_EQ(KsEngine::AllocatePort(first, ports.lastCapture), first);
    KsEngine::ReleasePort(first);
    // And the server starts again and serves new engines after the restart.
    ASSERT_FALSE(StartClient().HasError());
    EXPECT_EQ(FreePort(3).getValue(), first);
}

TEST_F(KarvoServerTest, DestructionWhileAnEngineIsBeingCreatedDoesNotHang)
{
    ASSERT_FALSE(StartClient().HasError());
    // The management worker asks the main thread for an engine, which is busy destroying
    // the server without turning its event loop first.
    auto cmd = std::make_unique<KsCmdUserConnection>();
    cmd->setGetFreePortNr(true);
    cmd->setSessionUuid(5);
    server->getMgmtEngine()->QueueCmd(std::move(cmd));
    QThread::msleep(50);
    delete server;
    server = nullptr;
    EXPECT_EQ(KsEngine::AllocatePort(first, ports.lastCapture), first);
    KsEngine::ReleasePort(first);
}

// A session's new port takes the old one down on the main thread while a call of the old port
// waits for the management queue, behind the very command that asked for the new port: the
// call fails with a coded error instead of holding the old port's shut-down, which the
// management worker waits for.
TEST_F(KarvoServerTest, ANewPortOfASessionEndsTheOldPortsCallThatWaitsForTheManagementQueue)
{
    ASSERT_FALSE(StartClient().HasError());
    ASSERT_EQ(FreePort(11).getValue(), first);
    KsEngineHwUnit* old = server->getHwUnitEngines().Find(first);
    ASSERT_NE(old, nullptr);
    // Once handed on, the command is in the management queue.
    std::atomic<bool> forwarded{false};
    KsEngineManagement* management = server->getMgmtEngine();
    KsCmdSinkFn onToManagement([&](std::unique_ptr<KsCmd> cmd) {
        management->QueueCmd(std::move(cmd));
        forwarded = true;
    });
    old->setForwardSink(&onToManagement);

    const HangGuard guard("the release of the old port", std::chrono::seconds(60));
    std::promise<void> go;
    server->getMgmtEngine()->QueueCmd(std::make_unique<HoldingCmd>(go.get_future().share()));
    VelRes portRes;
    auto use = std::make_unique<KsCmdUserConnection>();
    use->setGetFreePortNr(true);
    use->setSessionUuid(11);
    use->setResult(&portRes);
    std::future<void> portDone = use->Await(&portRes);
    server->getMgmtEngine()->QueueCmd(std::move(use));

    std::atomic<bool> called{false};
    grpc::Status status;
    zelGrpc::CloseProjectFileReply reply;
    std::thread client([&] {
        auto stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(
            QString("127.0.0.1:%1").arg(first).toStdString(), grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        zelGrpc::CloseProjectFileRequest request;
        request.set_logicalunituuid(5);
        status = stub->CloseProjectFile(&context, request, &reply);
        called = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!forwarded && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(forwarded);
    go.set_value();

    bool portGiven = false;
    clock.restart();
    while (!(portGiven && called) && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        portGiven = portGiven || portDone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    client.join();
    ASSERT_TRUE(portGiven);
    EXPECT_FALSE(portRes.HasError()) << portRes.ToString().toStdString();
    EXPECT_EQ(server->getHwUnitEngines().Find(first), nullptr);
    EXPECT_NE(server->getHwUnitEngines().Find(first + 1), nullptr);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_FALSE(reply.success());
    EXPECT_TRUE(
        lines.join('\n').contains(QString("Capture port %1 was released while a call waited").arg(first)))
        << lines.join('\n').toStdString();
}

// A session's new port releases the old one: the management worker takes the old engine out
// of the map and waits for the main thread to destroy it, when the shut-down comes instead.
// The worker gives the request up and puts the engine back, and the shut-down waits for that:
// it takes the engine down with the others while the probe interface, with the router that the
// engine is registered with, still exists. (Without the wait, the worker often puts it back
// after the shut-down took the map's engines, and the engine outlives the router.)
TEST_F(KarvoServerTest, AShutDownWhileAPortIsBeingReleasedTakesItDownBeforeThePartsGo)
{
    const HangGuard guard("the shut-downs", std::chrono::seconds(120));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_FALSE(StartClient().HasError());
        ASSERT_EQ(FreePort(11).getValue(), first);
        auto use = std::make_unique<KsCmdUserConnection>();
        use->setGetFreePortNr(true);
        use->setSessionUuid(11);
        server->getMgmtEngine()->QueueCmd(std::move(use));
        QElapsedTimer clock;
        clock.start();
        while (!server->getHwUnitEngines().Find(first + 1) && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_NE(server->getHwUnitEngines().Find(first + 1), nullptr);
        // Without turning the event loop: the old engine's destruction waits for it.
        clock.restart();
        while (server->getHwUnitEngines().Find(first) && clock.elapsed() < 20000)
            std::this_thread::yield();
        ASSERT_EQ(server->getHwUnitEngines().Find(first), nullptr);
        server->ShutDown();
        EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
        // What the worker posted meanwhile (the given-up destruction, its log lines).
        QCoreApplication::processEvents();
        EXPECT_EQ(KsEngine::AllocatePort(first, ports.lastCapture), first);
        KsEngine::ReleasePort(first);
    }
}

// The management worker handles a USB probe's detach (the hot-plug watcher's event) as the
// shut-down begins: it has told the clients and waits for resource management's lock, to reset
// the link contexts; then it lets the capture ports go of the probe and closes it, all on the
// probe interface. Behind it waits the attach of a probe plugged in meanwhile. The lock comes
// free once the shut-down waits with its event loop turning: both commands end before the
// probe interface goes, and neither runs after it. (A shut-down that does not wait for the
// worker first turns its event loop as the management port stops, once the probe interface
// has gone: the worker then goes on with the detach on the interface's freed memory.)
TEST_F(KarvoServerTest, AShutDownLetsTheUsbProbeEventsOfTheManagementWorkerEndBeforeTheProbeInterfaceGoes)
{
    ASSERT_FALSE(StartClient().HasError());
    testirq::NotificationClient client;
    server->getMgmtEngine()->EnableIrq(true, QHostAddress::LocalHost, quint16(client.getPort()));
    ResourceManagement* resources = server->getResourceManagement();
    std::promise<void> held;
    std::promise<void> release;
    bool released = false;
    auto letGo = [&] {
        if (!released) {
            released = true;
            release.set_value();
        }
    };
    std::thread holder([resources, &held, given = release.get_future()] {
        QMutexLocker lock(resources->getMutex());
        held.set_value();
        given.wait();
    });
    // The lock is given back however the test ends.
    const std::function<void(std::thread*)> giveBack = [&](std::thread* t) {
        letGo();
        t->join();
    };
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> joined(&holder, giveBack);
    held.get_future().wait();
    const HangGuard guard("the shut-down", std::chrono::seconds(60));

    std::vector<std::future<void>> ended;
    for (const bool attached : {false, true}) {
        auto event = std::make_unique<KsCmdUsbProbeEvent>();
        event->setAttached(attached);
        event->setDetached(!attached);
        event->setVendor(UsbIntf::Ftdi);
        ended.push_back(event->Await(this));
        server->getMgmtEngine()->QueueCmd(std::move(event));
    }
    // The detach notice is out: the worker goes on to the lock.
    ASSERT_TRUE(client.WaitFor([](const testirq::Received& r) { return !r.usbProbeEvents.empty(); }, 30000));
    EXPECT_TRUE(client.Snapshot().usbProbeEvents.front().detached());

    EXPECT_EQ(ShutDownCountingWhatEndedBeforeTheProbeInterface(ended, letGo), 2);
    EXPECT_TRUE(lines.contains("Server management software shut down."));
}

// The same on the box, whose probe interface is the boards': the probe information and a
// flash chunk queued behind the command that the worker runs as the shut-down begins end
// before the probe interface goes, and neither runs after it.
TEST_F(KarvoServerTest, OnTheBoxTooNoManagementCommandRunsAfterTheProbeInterfaceHasGone)
{
    ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
    QTemporaryDir root;
    std::string error;
    ASSERT_TRUE(SimBoxRoot::Create(root.path().toStdString(), {{0, "01:00.0", ""}}, error)) << error;
    qputenv("ULS_XDMA_ROOT", root.path().toUtf8());
    const std::vector<std::pair<const char*, const char*>> files = {
        {"NameAndSerial.cfg", "Box 1\nSN-0001\n"}, {"Nics.cfg", ""}, {"PciSlots.cfg", ""}};
    for (const auto& file : files) {
        QFile out(KsCfgFolder() + "/" + file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file.second);
    }
    server->setRunMode(KarvoServer::kRunModeBox);
    VelRes started = server->Start(true, true, true);
    for (const auto& file : files)
        QFile::remove(KsCfgFolder() + "/" + file.first);
    qunsetenv("ULS_XDMA_ROOT");
    ASSERT_FALSE(started.HasError()) << started.ToString().toStdString();
    const HangGuard guard("the shut-down", std::chrono::seconds(60));

    std::promise<void> go;
    bool gone = false;
    auto letGo = [&] {
        if (!gone) {
            gone = true;
            go.set_value();
        }
    };
    // The worker is let go of however the test ends.
    const std::unique_ptr<std::promise<void>, std::function<void(std::promise<void>*)>> letGoAtEnd(
        &go, [&](std::promise<void>*) { letGo(); });
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    std::vector<std::future<void>> ended;
    auto hold = std::make_unique<HoldingCmd>(go.get_future().share(), &holding);
    ended.push_back(hold->Await(this));
    server->getMgmtEngine()->QueueCmd(std::move(hold));
    auto info = std::make_unique<KsCmdGetUsbProbeInfo>();
    ended.push_back(info->Await(this));
    server->getMgmtEngine()->QueueCmd(std::move(info));
    auto flash = std::make_unique<KsCmdProgramFlash>();
    flash->setData(QByteArray(16, 'x'));
    ended.push_back(flash->Await(this));
    server->getMgmtEngine()->QueueCmd(std::move(flash));
    ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    EXPECT_EQ(ShutDownCountingWhatEndedBeforeTheProbeInterface(ended, letGo), 3);
    EXPECT_TRUE(lines.contains("Server management software shut down."));
}

// A restart asked for while the main thread destroys a capture port, in the event loop that
// the port's stop turns: it waits until the destruction is over, instead of shutting the
// server down beneath it (which would wait for the very release that runs below it).
TEST_F(KarvoServerTest, ARestartAskedForWhileAPortIsBeingDestroyedWaitsForIt)
{
    ASSERT_FALSE(StartClient().HasError());
    const HangGuard guard("the release and the restart", std::chrono::seconds(60));
    bool asked = false;
    const QMetaObject::Connection watch = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, server, [&] {
            if (!asked && server->getHwUnitEngines().InMainThreadStep()) {
                asked = true;
                emit server->RequestRetart();
            }
        });
    // A stop that ends before its loop waits once gives no chance: another port then.
    for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
        const VelResV<quint16> port = FreePort(11);
        ASSERT_FALSE(port.HasError());
        EXPECT_FALSE(Release(port.getValue()).HasError());
    }
    QObject::disconnect(watch);
    ASSERT_TRUE(asked);
    QElapsedTimer clock;
    clock.start();
    while (lines.count(Welcome("Client") + "\n") < 2 && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lines.count(Welcome("Client") + "\n"), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count("Server management software shut down."), 1);
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    EXPECT_NE(server->getMgmtEngine(), nullptr);
}

// A restart asked for in the event loop that a shut-down's stops turn is not begun: the server
// is going, or restarting already.
TEST_F(KarvoServerTest, ARestartAskedForDuringAShutDownIsNotBegun)
{
    ASSERT_FALSE(StartClient().HasError());
    ASSERT_FALSE(FreePort(11).HasError());
    bool shuttingDown = false;
    bool asked = false;
    const QMetaObject::Connection watch = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, server, [&] {
            if (shuttingDown && !asked) {
                asked = true;
                emit server->RequestRetart();
            }
        });
    shuttingDown = true;
    server->ShutDown();
    shuttingDown = false;
    QObject::disconnect(watch);
    // The port's stop waits for its gRPC server at least once.
    ASSERT_TRUE(asked);
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.count(Welcome("Client") + "\n"), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count("Server management software shut down."), 1);
    EXPECT_EQ(server->getMgmtEngine(), nullptr);
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
}

// A capture port looks its session's unit and the unit's encoder up under resource
// management's lock, which a probe start-up's resource load holds while it deletes and
// rebuilds them.
TEST_F(KarvoServerTest, ACapturePortIsNotMadeWhileAResourceLoadHoldsTheResources)
{
    ASSERT_FALSE(StartClient().HasError());
    ResourceManagement* resources = server->getResourceManagement();
    std::promise<void> held;
    std::atomic<bool> madeWhileHeld{false};
    std::thread load([&] {
        QMutexLocker lock(resources->getMutex());
        held.set_value();
        // As long as a load may last, or until the port is there without waiting for it.
        QElapsedTimer clock;
        clock.start();
        while (!madeWhileHeld && clock.elapsed() < 1000) {
            madeWhileHeld = server->getHwUnitEngines().Find(first) != nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    held.get_future().wait();
    VelResV<quint16> port = FreePort(11);
    load.join();
    ASSERT_FALSE(port.HasError()) << port.ToString().toStdString();
    EXPECT_EQ(port.getValue(), first);
    EXPECT_FALSE(madeWhileHeld) << "the port's engine was made while the resources were being loaded";
}

// A call of a port whose reallocation found the link busy waits for its retry, which resource
// management holds back for a while outside every queue. When the port is released meanwhile
// (the session's new port), the waiting retry is withdrawn and fails as the calls still in the
// management queue do: the port's stop does not wait for a retry that would queue behind the
// release.
TEST_F(KarvoServerTest, AReleasedPortsCallWhoseRetryWaitsForABusyLinkFailsAndThePortGoes)
{
    ASSERT_FALSE(StartClient().HasError());
    SimUsbPlug::Instance().Attach("probe1");
    auto logged = [this](const QString& text) { return lines.join('\n').contains(text); };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && !logged("System up and running.") && !logged("Failed to start system."))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(logged("System up and running.")) << lines.join('\n').toStdString();

    using grpccalls::Stub;
    std::unique_ptr<Stub> management = grpccalls::StubOn(ports.management);
    quint32 session = 0;
    quint32 logicalUnit = 0;
    quint32 port = 0;
    OffMainThread([&] {
        ASSERT_TRUE(grpccalls::Call(*management, &Stub::ConnectUser,
                                    grpccalls::ConnectRequest("user", "user", ports.management))
                        .success());
        ASSERT_NO_FATAL_FAILURE(grpccalls::OpenFirstSessionToAll(*management, session, logicalUnit));
        zelGrpc::SessionUseRequest use;
        use.set_sessionuuid(session);
        use.set_username("user");
        use.set_connect(true);
        use.set_clientname("tool");
        use.set_clientuuid("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}");
        port = grpccalls::Call(*management, &Stub::SessionUse, use).portnr();
    });
    ASSERT_FALSE(HasFatalFailure());
    KsEngineHwUnit* old = server->getHwUnitEngines().Find(quint16(port));
    ASSERT_NE(old, nullptr);

    // The link is built in steps through the management queue: its first step waits here until
    // the reallocation is queued behind it, so the reallocation finds the link busy (the
    // creation that the first step queues comes after it). Its retry waits for longer than any
    // test: it is still waiting when the port goes.
    KsEngineManagement* mgmt = server->getMgmtEngine();
    std::promise<void> go;
    const std::shared_future<void> going = go.get_future().share();
    std::atomic<bool> reallocating{false};
    KsCmdSinkFn toManagement([&](std::unique_ptr<KsCmd> cmd) {
        const bool project = cmd->getType() == RmCmdUpdateProjectFile::kType;
        auto* reallocation = dyn_cast<RmCmdReallocateLinkMemory>(cmd.get());
        if (reallocation)
            reallocation->setRetryDelay(600000);
        if (project) {
            // The worker waits until both are queued: a project step run between the two
            // would queue the link's creation before the wait, and the link would be built,
            // not busy, by the time the reallocation comes.
            std::promise<void> queued;
            mgmt->QueueCmd(std::make_unique<HoldingCmd>(queued.get_future().share()));
            mgmt->QueueCmd(std::move(cmd));
            mgmt->QueueCmd(std::make_unique<HoldingCmd>(going));
            queued.set_value();
        } else {
            mgmt->QueueCmd(std::move(cmd));
        }
        if (reallocation)
            reallocating = true;
    });
    old->setForwardSink(&toManagement);
    std::unique_ptr<Stub> unit = grpccalls::StubOn(port);
    OffMainThread([&] {
        zelGrpc::SendProjectFileRequest project;
        project.set_sessionuuid(session);
        project.set_logicalunituuid(logicalUnit);
        project.set_filename("design.prj");
        project.set_filecontent("project");
        project.set_txlanerate(10312500000ull);
        project.set_rxlanerate(10312500000ull);
        project.set_nroflanes(4);
        project.set_xceivertype("gtyup");
        project.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
        project.add_memorysegment()->set_size(256);
        project.set_ipuuid("ffeeddcc-bbaa-9988-7766-554433221100");
        EXPECT_TRUE(grpccalls::Call(*unit, &Stub::SendProjectFile, project).success());
    });

    const HangGuard guard("the release of the port", std::chrono::seconds(90));
    zelGrpc::LinkMemoryAllocationReply reallocated;
    grpc::Status reallocationStatus;
    std::thread client([&] {
        zelGrpc::LinkMemoryAllocationRequest request;
        request.set_logicalunituuid(logicalUnit);
        request.add_memorysegment()->set_size(128);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        reallocationStatus = unit->LinkMemoryAllocation(&context, request, &reallocated);
    });
    // Ends the call's wait when the test stops early.
    const std::unique_ptr<std::thread, void (*)(std::thread*)> joined(&client, [](std::thread* t) {
        if (t->joinable())
            t->join();
    });
    clock.restart();
    while (!reallocating && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(reallocating);
    // Ends once the reallocation has run: its retry waits.
    auto marker = std::make_unique<KsCmd>(0x7ffe);
    std::future<void> markerEnded = marker->Await(this);
    mgmt->QueueCmd(std::move(marker));
    go.set_value();
    clock.restart();
    while ((markerEnded.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
            !logged("Allocated unit memory for link")) &&
           clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(logged("Allocated unit memory for link")) << lines.join('\n').toStdString();

    VelRes portRes;
    auto use = std::make_unique<KsCmdUserConnection>();
    use->setGetFreePortNr(true);
    use->setSessionUuid(session);
    use->setResult(&portRes);
    std::future<void> portDone = use->Await(&portRes);
    mgmt->QueueCmd(std::move(use));
    clock.restart();
    while (portDone.wait_for(std::chrono::seconds(0)) != std::future_status::ready && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(portDone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    client.join();
    EXPECT_FALSE(portRes.HasError()) << portRes.ToString().toStdString();
    EXPECT_EQ(server->getHwUnitEngines().Find(quint16(port)), nullptr);
    EXPECT_TRUE(reallocationStatus.ok()) << reallocationStatus.error_message();
    EXPECT_FALSE(reallocated.success());
    EXPECT_TRUE(logged(QString("Capture port %1 was released while a call waited").arg(port)))
        << lines.join('\n').toStdString();
    SimUsbPlug::Instance().Detach("probe1");
}

TEST_F(KarvoServerTest, OpenFileLimitIsTheProcessLimit)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(qint64(KsEngineManagement::OpenFileLimit()), qint64(rl.rlim_cur));
    EXPECT_GT(KsEngineManagement::CountOpenFiles(), 0);

    // Far below the limit a refresh leaves the management server as it is.
    ASSERT_FALSE(StartClient().HasError());
    server->getMgmtEngine()->Refresh();
    EXPECT_TRUE(server->getMgmtEngine()->isServing());
    EXPECT_EQ(LastErrorStatus(ports.management), grpc::StatusCode::OK);
}

} // namespace
