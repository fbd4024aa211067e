/*
 * Builds the bench for the link tests: a real ResourceManagement between a fake probe, a fake
 * notifier and a fake list of callers. A command added to the queue meets the recorder first,
 * which keeps notices for clients and marks them handled, and then RmCmdHandler. Messages of the
 * probe go straight to HwMsgHandler. What other threads may write lies behind a mutex and is read
 * as a copy. Waiting is done by pumping Qt events, so that work posted to the test's thread goes
 * on meanwhile.
 */
#include "RmLinkTestSupport.h"

#include "hwlink/msg/HwMsgGenericMsg.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdSessionUse.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmFsm.h"
#include "resmgmt/RmFsmIpLink.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUserSession.h"
#include "resmgmt/internal/RfilState.h"
#include "server/KsCmdIrqRouting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

VelRes TestProbes::Init(QList<RmHwUnit*>* hwUnitList, RmLogicalUnits* logicalUnitList,
                        RmUserSessions* sessions, RmSystemInfo*)
{
    ++inits;
    RmHwUnit* unit = MakeHwUnit("usb", 0, 1, 100, shapes);
    unit->setDrpFolder(drpFolder);
    // The unit is handed to the caller's list, which holds it from here on.
    hwUnitList->append(unit);
    VelRes res = logicalUnitList->CreateDefaults();
    res.Append(sessions->CreateDefaults());
    return res;
}

VelRes TestNotify::SendHwUnitMsg(HwMsgGenericMsg* msg)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Copies the fields and not the pointer, so a test can read them after the message is gone.
    msgs.push_back(Msg{msg->getUuid(), msg->getMsgType(), msg->getErrCode(), msg->getMessage()});
    return VelRes();
}

std::vector<TestNotify::Msg> TestNotify::Msgs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return msgs;
}

QList<RmCallerConnection> TestCallers::ConnectionsOf(const QHostAddress& peer) const
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<RmCallerConnection> found;
    for (const auto& c : connections)
        if (c.first.isEqual(peer))
            found.append(c.second);
    return found;
}

bool TestCallers::IsLive(quint32 connectionUuid) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return connections.contains(connectionUuid);
}

void TestCallers::Connect(const QHostAddress& peer, quint32 uuid, const QString& userName, bool administrator)
{
    std::lock_guard<std::mutex> lock(mutex);
    connections.insert(uuid, qMakePair(peer, RmCallerConnection{uuid, userName, administrator}));
}

void TestCallers::Disconnect(quint32 uuid)
{
    std::lock_guard<std::mutex> lock(mutex);
    connections.remove(uuid);
}

// Sorts commands into two kinds: the three notice types are copied and end here, any other is only
// noted by type and travels on to the next handler.
void NoticeRecorder::Handle(VelCmd* cmd)
{
    Notice n;
    n.type = cmd->getType();
    switch (cmd->getType()) {
    case RmCmdIpLinkState::kType: {
        const auto* c = cast<RmCmdIpLinkState>(cmd);
        n.linkUp = c->getLinkUp();
        n.logicalUnit = c->getLogicUnitUuid();
        break;
    }
    case RmCmdIpInfo::kType: {
        const auto* c = cast<RmCmdIpInfo>(cmd);
        n.matchingIp = c->getMatchingIp();
        n.ecoCompatible = c->getEcoCompatible();
        n.matchingEco = c->getMatchingEco();
        n.ipUuid = c->getIpUuid();
        n.projectUuid = c->getProjectUuid();
        n.logicalUnit = c->getLogicUnitUuid();
        break;
    }
    case KsCmdIrqRouting::kType: {
        const auto* c = cast<KsCmdIrqRouting>(cmd);
        n.enable = c->getEnable();
        n.address = c->getIpAddress();
        n.port = c->getIrqPort();
        n.uuids = c->getUuids();
        break;
    }
    default: {
        // Returns without marking the command as handled. The markers of Settle end up here too,
        // which is what it counts on.
        std::lock_guard<std::mutex> lock(mutex);
        seen.append(cmd->getType());
        return;
    }
    }
    cmd->setHandled(true);
    {
        // The lock ends before notify_all, so a woken thread does not run straight into a held
        // mutex.
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(n);
    }
    changed.notify_all();
}

std::vector<Notice> NoticeRecorder::Notices() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return notices;
}

std::vector<Notice> NoticeRecorder::NoticesOf(quint32 type) const
{
    std::vector<Notice> of;
    // Notices takes the lock itself and returns a copy; locking here as well would block, as the
    // mutex is not recursive.
    for (const Notice& n : Notices())
        if (n.type == type)
            of.push_back(n);
    return of;
}

bool NoticeRecorder::WaitFor(quint32 type, size_t n, int timeoutMs) const
{
    // Counts from the start of the recording, not from this call, so notices that came earlier are
    // included.
    return PumpUntil([&] { return NoticesOf(type).size() >= n; }, timeoutMs);
}

QList<quint32> NoticeRecorder::Seen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The tick wakes the wait for events while the condition is met on another thread.
    QTimer tick;
    // Without the timer, processEvents could sleep for good when the condition changes without an
    // event for this thread. The 5 ms are also the usual delay in noticing it.
    tick.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the time, so one that already holds succeeds at once, without
    // any event being processed.
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

const QHostAddress RmLinkFixture::kClient = QHostAddress("127.0.0.1");

void RmLinkFixture::SetUp()
{
    ResetCfgFolder();
    rm = std::make_unique<ResourceManagement>(&probes, &notify);
    // The direct connection runs the lambda in the thread that logs, hence the mutex. Lines are
    // there without the event loop having to run.
    QObject::connect(
        rm.get(), &ResourceManagement::Log, rm.get(),
        [this](QString text, VelLog::MessageType, bool) {
            {
                std::lock_guard<std::mutex> lock(logMutex);
                log.append(text);
            }
            logged.notify_all();
        },
        Qt::DirectConnection);
    probes.probe.setReceiver([this](HwMsg* msg) { rm->HwMsgHandler(msg); });

    head = new VelCmdHandler(nullptr);
    recorder = new NoticeRecorder();
    handler = new RmCmdHandler(rm.get());
    handler->setCallers(&callers);
    QObject::connect(handler, &RmCmdHandler::Log, rm.get(), &ResourceManagement::Log, Qt::DirectConnection);
    // The order matters: the recorder must come before the handler to see every command first.
    head->AddHandler(recorder);
    head->AddHandler(handler);
    queue = new VelCmdQueue(head);
    // Commands raised by the resource management itself go into the same queue as those of the
    // tests.
    sink.queue = queue;
    rm->setCmdSink(&sink);
}

void RmLinkFixture::TearDown()
{
    probes.probe.Flush();
    Settle();
    // The sink points to the queue, so it is detached before the queue is deleted.
    rm->setCmdSink(nullptr);
    delete queue;
    queue = nullptr;
    // The receiver uses rm, so it is cleared before rm goes away.
    probes.probe.setReceiver({});
    rm.reset();
    delete handler;
    delete recorder;
    delete head;
}

void RmLinkFixture::Load(std::chrono::milliseconds replyTimeout)
{
    // Set before loading, so that it is in force for whatever the loading starts.
    rm->getFsm()->getIpLink()->setReplyTimeout(replyTimeout);
    ASSERT_FALSE(rm->LoadResources().HasError());
    // Opens the sessions to any user name, so ConnectSession can choose one freely.
    for (int i = 0; i < rm->GetSessionCount(); ++i)
        rm->GetSessionAt(i)->setAllowAllUsers(true);
}

void RmLinkFixture::Run(KsCmd* cmd)
{
    // Await must come before Add: once queued, the command may run and be destroyed at once.
    std::future<void> ended = cmd->Await(this);
    queue->Add(std::unique_ptr<KsCmd>(cmd));
    ASSERT_TRUE(PumpUntil(
        [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
}

void RmLinkFixture::Settle()
{
    // A marker runs after everything queued before it; what that queued meanwhile needs
    // another one. The probe's answers are handed over first: what they queue then lies
    // before the marker.
    for (int round = 0; round < 50; ++round) {
        probes.probe.Flush();
        const size_t before = recorder->Seen().size() + recorder->Notices().size();
        // The marker is of no notice type, so it adds exactly one to the recorder's count.
        Run(new KsCmd(0x1, 0));
        const size_t after = recorder->Seen().size() + recorder->Notices().size();
        // With 7 commands before, 8 means that only the marker ran. 9 means that something else
        // ran too and may have queued more, so another round follows.
        if (after == before + 1)
            return;
    }
    // The limit of 50 rounds turns commands that keep queueing new ones into a failure instead of
    // an endless loop.
    ADD_FAILURE() << "the queue did not settle";
}

quint32 RmLinkFixture::LogicalUnit(int i) const
{
    return rm->getLogicalUnits()->getAt(i)->getUuid();
}

quint32 RmLinkFixture::Link(int i) const
{
    return rm->getLogicalUnits()->getAt(i)->getLogicLink()->getUnitLink();
}

quint32 RmLinkFixture::SessionUuid(int i) const
{
    return rm->GetSessionAt(i)->getUuid();
}

RmUserSession* RmLinkFixture::Session(int i) const
{
    return rm->GetSessionAt(i);
}

std::shared_ptr<RmLinkContext> RmLinkFixture::Context(int i) const
{
    return rm->getFsm()->getIpLink()->GetContext(Link(i));
}

QString RmLinkFixture::StateName(int i) const
{
    const auto context = Context(i);
    // A link without a context gives a readable name in place of a null access.
    return context ? context->getState()->getName() : QString("none");
}

VelRes RmLinkFixture::ConnectSession(int i, const QString& user, quint32 connection)
{
    // The caller is entered as a live connection before the command that refers to it runs.
    callers.Connect(kClient, connection, user);
    VelRes res;
    auto* cmd = new RmCmdSessionUse();
    cmd->setSessionUuid(SessionUuid(i));
    cmd->setUserName(user);
    cmd->setConnect(true);
    cmd->setClientName("client");
    cmd->setClientUuid(QUuid("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}"));
    cmd->setIpAddress(kClient);
    cmd->setIrqPort(kIrqPort);
    cmd->setResult(&res);
    Run(cmd);
    return res;
}

RmCmdUpdateProjectFile* RmLinkFixture::ProjectFile(int i, quint64 rate, quint32 lanes)
{
    auto* cmd = new RmCmdUpdateProjectFile();
    cmd->setSessionUuid(SessionUuid(i));
    cmd->setLogicalUnitUuid(LogicalUnit(i));
    cmd->setFileName("design.prj");
    // The length is given because the data holds a zero byte, at which a plain C string would end:
    // 7 + 2 + 1 + 5 = 15.
    cmd->setFileData(QByteArray("project\r\n\0bytes", 15));
    cmd->setTxLaneRate(rate);
    cmd->setRxLaneRate(rate);
    cmd->setNrOfLanes(lanes);
    cmd->setTransceiverType("gtyup");
    cmd->setEqualizationType(1);
    cmd->setIpUuid("ffeeddcc-bbaa-9988-7766-554433221100");
    cmd->setEcoId(7);
    cmd->setCallerAddress(kClient);
    cmd->setPortSessionUuid(SessionUuid(i));
    return cmd;
}

QStringList RmLinkFixture::LogLines() const
{
    std::lock_guard<std::mutex> lock(logMutex);
    return log;
}

bool RmLinkFixture::WaitForLog(const QString& line, int timeoutMs)
{
    // Matches whole lines only, and a line logged before the call counts as well.
    return PumpUntil([&] { return LogLines().contains(line); }, timeoutMs);
}
