#include "server/app/KarvoServer.h"
#include "base/VelVersion.h"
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
#include "server/KsErrorCodes.h"
#include "services/KsCmdUserConnection.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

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
// and its destruction on the worker waits.
class HoldingCmd : public KsCmd
{
public:
    explicit HoldingCmd(std::shared_future<void> go) : KsCmd(0x7fff), go(std::move(go)) {}
    ~HoldingCmd() override { go.wait_for(std::chrono::seconds(30)); }

private:
    std::shared_future<void> go;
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
        server = new KarvoServer(false);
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

    KarvoServer* server = nullptr;
    QStringList lines;
};

TEST_F(KarvoServerTest, ClientStartLogsItsStepsInOrder)
{
    VelRes res = StartClient();
    ASSERT_FALSE(res.HasError()) << res.ToString().toStdString();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), Welcome("Client") + "\n");
    EXPECT_EQ(lines.last(), "Server management interface started on port 5000.");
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
    // Without a probe interface a flash chunk is refused, not taken as written.
    const VelRes flash = server->ProgramFlash(0, true, true, 0x1000, QByteArray(16, 'x'));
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
    EXPECT_TRUE(lines.contains("Server management interface started on port 5000."));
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
    VelResV<quint16> first = FreePort(11);
    ASSERT_FALSE(first.HasError()) << first.ToString().toStdString();
    EXPECT_EQ(first.getValue(), 6001);
    EXPECT_TRUE(lines.contains("Allocated capture port 6001."));

    // The first engine's captures move to the session's newest engine, and the first port,
    // left with nothing to serve, is given back.
    KsEngineHwUnit* firstEngine = server->getHwUnitEngines().Find(6001);
    ASSERT_NE(firstEngine, nullptr);
    auto moved = std::make_shared<CcContext>(firstEngine->getCaptureControl(), nullptr, nullptr);
    moved->setCaptureUuid(77);
    firstEngine->getCaptureControl()->AddContexts({moved});
    EXPECT_EQ(FreePort(12).getValue(), 6002); // another session's port stays

    VelResV<quint16> second = FreePort(11);
    EXPECT_EQ(second.getValue(), 6003);
    KsEngineHwUnit* secondEngine = server->getHwUnitEngines().Find(6003);
    ASSERT_NE(secondEngine, nullptr);
    ASSERT_NE(secondEngine->getCaptureControl()->FindContext(77), nullptr);
    EXPECT_EQ(secondEngine->getCaptureControl()->FindContext(77)->getOwner(),
              secondEngine->getCaptureControl());
    EXPECT_TRUE(lines.contains("Released capture port 6001."));
    EXPECT_EQ(server->getHwUnitEngines().Find(6001), nullptr);
    EXPECT_NE(LastErrorStatus(6001), grpc::StatusCode::OK);
    EXPECT_NE(server->getHwUnitEngines().Find(6002), nullptr);

    // A capture port serves LastError, and not the management RPCs.
    int entries = -1;
    EXPECT_EQ(LastErrorStatus(6003, &entries), grpc::StatusCode::OK);
    EXPECT_EQ(entries, 0);
    {
        auto stub = zelGrpc::ZelGrpc::NewStub(
            grpc::CreateChannel("127.0.0.1:6003", grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        zelGrpc::VersionReply reply;
        EXPECT_EQ(stub->Version(&context, zelGrpc::Empty(), &reply).error_code(),
                  grpc::StatusCode::UNIMPLEMENTED);
    }

    lines.clear();
    EXPECT_FALSE(Release(6002).HasError());
    EXPECT_TRUE(lines.contains("Released capture port 6002."));
    EXPECT_EQ(server->getHwUnitEngines().Find(6002), nullptr);
    EXPECT_NE(LastErrorStatus(6002), grpc::StatusCode::OK);
    EXPECT_EQ(FreePort(13).getValue(), 6001);

    // Releasing a port without an engine still logs the release.
    EXPECT_FALSE(Release(6500).HasError());
    EXPECT_TRUE(lines.contains("Released capture port 6500."));
}

TEST_F(KarvoServerTest, ExhaustedCapturePortsGiveAClearError)
{
    ASSERT_FALSE(StartClient().HasError());
    std::vector<quint16> taken;
    for (quint16 port = KsEngine::AllocatePort(); port != 0; port = KsEngine::AllocatePort())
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
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 6001));
    VelResV<quint16> res = FreePort(1);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.getValue(), 0);
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    holder.close();
    EXPECT_EQ(KsEngine::AllocatePort(), 6001);
    KsEngine::ReleasePort(6001);
}

TEST_F(KarvoServerTest, ShutDownWithCaptureEnginesAliveReleasesThem)
{
    ASSERT_FALSE(StartClient().HasError());
    EXPECT_EQ(FreePort(1).getValue(), 6001);
    EXPECT_EQ(FreePort(2).getValue(), 6002);
    server->ShutDown();
    EXPECT_EQ(server->getHwUnitEngines().Count(), 0);
    EXPECT_EQ(KsEngine::AllocatePort(), 6001);
    KsEngine::ReleasePort(6001);
    // And the server starts again and serves new engines after the restart.
    ASSERT_FALSE(StartClient().HasError());
    EXPECT_EQ(FreePort(3).getValue(), 6001);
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
    EXPECT_EQ(KsEngine::AllocatePort(), 6001);
    KsEngine::ReleasePort(6001);
}

// A session's new port takes the old one down on the main thread while a call of the old port
// waits for the management queue, behind the very command that asked for the new port: the
// call fails with a coded error instead of holding the old port's shut-down, which the
// management worker waits for.
TEST_F(KarvoServerTest, ANewPortOfASessionEndsTheOldPortsCallThatWaitsForTheManagementQueue)
{
    ASSERT_FALSE(StartClient().HasError());
    ASSERT_EQ(FreePort(11).getValue(), 6001);
    KsEngineHwUnit* old = server->getHwUnitEngines().Find(6001);
    ASSERT_NE(old, nullptr);
    // After the server's own receiver: the command is in the management queue.
    std::atomic<bool> forwarded{false};
    QObject::connect(old, &KsEngineHwUnit::QueueCmdReq, [&](KsCmd*) { forwarded = true; });

    const HangGuard guard("the release of the old port", std::chrono::seconds(60));
    std::promise<void> go;
    server->getMgmtEngine()->QueueCmd(new HoldingCmd(go.get_future().share()));
    VelRes portRes;
    QSemaphore portDone;
    auto* use = new KsCmdUserConnection();
    use->setGetFreePortNr(true);
    use->setSessionUuid(11);
    use->setResult(&portRes);
    use->setDone(&portDone);
    server->getMgmtEngine()->QueueCmd(use);

    std::atomic<bool> called{false};
    grpc::Status status;
    zelGrpc::CloseProjectFileReply reply;
    std::thread client([&] {
        auto stub = zelGrpc::ZelGrpc::NewStub(
            grpc::CreateChannel("127.0.0.1:6001", grpc::InsecureChannelCredentials()));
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
        portGiven = portGiven || portDone.tryAcquire();
    }
    client.join();
    ASSERT_TRUE(portGiven);
    EXPECT_FALSE(portRes.HasError()) << portRes.ToString().toStdString();
    EXPECT_EQ(server->getHwUnitEngines().Find(6001), nullptr);
    EXPECT_NE(server->getHwUnitEngines().Find(6002), nullptr);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_FALSE(reply.success());
    EXPECT_TRUE(lines.join('\n').contains("Capture port 6001 was released while a call waited"))
        << lines.join('\n').toStdString();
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
    EXPECT_EQ(LastErrorStatus(5000), grpc::StatusCode::OK);
}

} // namespace
