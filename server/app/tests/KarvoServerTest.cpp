#include "server/app/KarvoServer.h"
#include "capture/CaptureControl.h"
#include "capture/CcContext.h"
#include "hwlink/probes/ProbesIntf.h"
#include "platform/usbplug/SimUsbPlug.h"
#include "platform/xdma/SimBoxRoot.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUserSession.h"
#include "server/KsAppFolder.h"
#include "server/KsDiscovery.h"
#include "server/KsErrorCodes.h"
#include "server/tests/TestPorts.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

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

class KarvoServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = new KarvoServer(false, nullptr, ports);
        QObject::connect(server, &KarvoServer::Log,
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
        OffMainThread([&] { res = server->GetFreePortNr(session); });
        return res;
    }

    VelRes Release(quint16 port)
    {
        VelRes res;
        OffMainThread([&] { res = server->ReleasePortNr(port, 0); });
        return res;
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
    EXPECT_EQ(lines.first(), "Welcome to KarvoMan v2.1.0 (241218) for Client\n");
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
    EXPECT_EQ(lines.first(), "Welcome to KarvoMan v2.1.0 (241218) for Karvo\n");
    EXPECT_EQ(server->getMgmtEngine(), nullptr);
    EXPECT_EQ(server->getProbes(), nullptr);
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
    auto* cmd = new KsCmdUserConnection();
    cmd->setGetFreePortNr(true);
    cmd->setSessionUuid(5);
    server->getMgmtEngine()->QueueCmd(cmd);
    QThread::msleep(50);
    delete server;
    server = nullptr;
    EXPECT_EQ(KsEngine::AllocatePort(first, ports.lastCapture), first);
    KsEngine::ReleasePort(first);
}

TEST_F(KarvoServerTest, OpenFileLimitIsTheProcessLimit)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(qint64(KarvoServer::OpenFileLimit()), qint64(rl.rlim_cur));
    EXPECT_GT(KarvoServer::CountOpenFiles(), 0);

    // Far below the limit a refresh leaves the management server as it is.
    ASSERT_FALSE(StartClient().HasError());
    server->Refresh();
    EXPECT_TRUE(server->getMgmtEngine()->isServing());
    EXPECT_EQ(LastErrorStatus(ports.management), grpc::StatusCode::OK);
}

} // namespace
