#include "probes/ProbesIntfLocal.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "platform/ft600/SimUsbBus.h"
#include "platform/ft600/SimUsbProbe.h"
#include "probes/ProbesNotifyIntf.h"
#include "probes/tests/RouteTestSupport.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUnitMemory.h"
#include "resmgmt/RmUserSession.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A hot-plug watcher whose device list the test sets.
class FakeWatcher : public UsbIntf
{
public:
    VelRes Start() override { return VelRes(); }
    QList<UsbDeviceInfo> DeviceList() override { return devices; }

    QList<UsbDeviceInfo> devices;
};

UsbDeviceInfo Ft600Probe()
{
    UsbDeviceInfo info;
    info.vendor = UsbIntf::Ftdi;
    info.description = "FTDI SuperSpeed-FIFO Bridge";
    info.vendorId = UsbIntf::kProbeVendorId;
    info.productId = UsbIntf::kProbeProductId;
    return info;
}

std::vector<uint32_t> Codes(const VelRes& res)
{
    std::vector<uint32_t> codes;
    for (int i = 0; i < res.Count(); ++i)
        codes.push_back(res.At(i)->getCode());
    return codes;
}

// Runs a call on a thread of its own; a call that does not end within the guard means a
// deadlock, and the test program ends at once rather than hang the suite.
template <typename Call> auto Guarded(Call call, std::chrono::seconds guard = 60s)
{
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not end within " << guard.count() << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return future.get();
}

// The clients' side of the probe interface: the USB probe's notices, and the status messages
// (a probe start-up's failure among them).
class TestNotices : public ProbesNotifyIntf
{
public:
    struct Notice
    {
        bool attached;
        bool detached;
        QString name;
    };

    VelRes SendUsbProbeEvent(bool attached, bool detached, const QString& name, quint32, quint32) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back({attached, detached, name});
        changed.notify_all();
        return VelRes();
    }
    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failures << msg->getMessage();
        changed.notify_all();
        return VelRes();
    }
    // Until there are this many notices, or a status message came; false after the guard.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return notices.size() >= count || !failures.isEmpty(); });
    }

    std::mutex mutex; // guards notices and failures
    std::condition_variable changed;
    std::vector<Notice> notices;
    QStringList failures;
};

// The probe interface of client mode over a simulated probe on the simulated USB bus, wired
// to resource management as the server wires them: the probe's messages come back to the
// interface's reply waits through resource management.
class ProbesIntfLocalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts on a folder without resource files, as a first start does.
        QDir().mkpath(KsCfgFolder());
        for (const RmCfgFile* file : {&HwUnitsCfgFile(), &LogicalUnitsCfgFile(), &SessionsCfgFile()}) {
            QFile::remove(file->getPath());
            QFile::remove(file->getBackupPath());
        }
        MakeInterface();
    }

    // The interface and resource management, wired as the server wires them.
    void MakeInterface()
    {
        auto fake = std::make_unique<FakeWatcher>();
        watcher = fake.get();
        probes = std::make_unique<ProbesIntfLocal>(nullptr, std::move(fake));
        resources = std::make_unique<ResourceManagement>(probes.get(), nullptr);
        probes->getRouter().setResourceManagement(resources.get());
        // An earlier receiver that takes a reply loses it for the waiter.
        interceptor.holds = [](const HwRouteKey&) { return true; };
        interceptor.take = [this](HwMsg& msg) {
            if (msg.getType() == lose)
                msg.setHandled(true);
            if (holdSystemInfo && msg.getType() == HwMsgSystemInfo::kType) {
                // Until the test's other call is under way, and a little longer.
                std::unique_lock<std::mutex> lock(holdMutex);
                held.notify_all();
                released.wait_for(lock, 10s, [this] { return release; });
                std::this_thread::sleep_for(100ms);
            }
        };
        intercepted = probes->getRouter().Register(interceptor);
        ASSERT_FALSE(probes->Open().HasError());
        // The probe software boots before it answers; a loaded machine under the sanitizers
        // needs longer than the default.
        probes->setSystemInfoTimeout(20000);
    }
    void TearDown() override
    {
        probes->Close();
        intercepted.reset();
        resources.reset();
        probes.reset();
        SimUsbBus::Instance().DetachAll();
    }

    // The next start of the server on the same folder, with the probe the scenario makes
    // plugged in: the interface and the model anew, the probe started.
    void RestartWith(const SimScenario& scenario)
    {
        TearDown();
        MakeInterface();
        PlugAndStart(scenario);
    }

    void Plug(const SimScenario& scenario = SimScenario::Default())
    {
        probe = std::make_shared<SimUsbProbe>(scenario);
        SimUsbBus::Instance().Attach(probe);
        watcher->devices = {Ft600Probe()};
    }
    // Plugged, opened and started: the state after the server's probe start-up.
    void PlugAndStart(const SimScenario& scenario = SimScenario::Default())
    {
        Plug(scenario);
        ASSERT_FALSE(probes->OpenUsbProbe().HasError());
        const VelRes res = resources->LoadResources();
        ASSERT_FALSE(res.HasError()) << res.Count();
    }

    // The clients, told as the server tells them, and the probe start-up after an attach event
    // loading resource management.
    void WireNotices()
    {
        probes->setResourceManagement(resources.get());
        probes->setNotify(&notices);
        probes->getRouter().setNotify(&notices);
    }

    TestNotices notices;
    FakeWatcher* watcher = nullptr;
    TestReceiver interceptor;
    std::unique_ptr<ProbesIntfLocal> probes;
    std::unique_ptr<ResourceManagement> resources;
    std::unique_ptr<HwRouter::Registration> intercepted;
    std::shared_ptr<SimUsbProbe> probe;
    std::atomic<qint32> lose{0}; // the message type lost on its way; 0: none
    std::atomic<bool> holdSystemInfo{false};
    std::mutex holdMutex; // guards release; the reader waits on released, the test on held
    std::condition_variable held;
    std::condition_variable released;
    bool release = false;
};

// GetUsbProbeState's out values, starting from what the caller set.
struct ProbeState
{
    bool attached = true;
    bool detached = true;
    QString name = "as set";
    quint32 vendorId = 7;
    quint32 productId = 8;

    bool operator==(const ProbeState& o) const
    {
        return attached == o.attached && detached == o.detached && name == o.name && vendorId == o.vendorId &&
               productId == o.productId;
    }
};

ProbeState StateOf(ProbesIntfLocal& probes)
{
    ProbeState state;
    probes.GetUsbProbeState(state.attached, state.detached, state.name, state.vendorId, state.productId);
    return state;
}

TEST_F(ProbesIntfLocalTest, WithoutAProbeNothingOpensAndTheStateSaysSo)
{
    const VelRes res = probes->OpenUsbProbe();
    EXPECT_EQ(Codes(res), std::vector<uint32_t>{KsErr::UsbDevNotFound});
    // Name and ids stay as the caller set them.
    EXPECT_TRUE(StateOf(*probes) == (ProbeState{false, false, "as set", 7, 8}));
    EXPECT_TRUE(probes->GetUsbProbeName().isEmpty());
    EXPECT_EQ(probes->GetUsbVendorId(), 0u);
    // No probe: a flash image fails cleanly, saying why.
    const VelRes flash = probes->WriteFirmwarePage(2, true, true, 0x40, QByteArray(16, 'x'));
    ASSERT_EQ(flash.Count(), 1);
    EXPECT_EQ(flash.At(0)->getCode(), KsErr::ProbeFwPageWriteFailed);
    EXPECT_EQ(flash.At(0)->getText(),
              "No probe is in use: nothing to program (target 2, address 0x00000040).");
}

TEST_F(ProbesIntfLocalTest, AnOpenProbeIsNamedWithTheBridgesIds)
{
    Plug();
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    EXPECT_TRUE(StateOf(*probes) == (ProbeState{true, false, "Probe v2.0", 0x0403, 0x601E}));
    EXPECT_FALSE(probes->CloseUsbProbe().HasError());
    EXPECT_FALSE(StateOf(*probes).attached);
}

TEST_F(ProbesIntfLocalTest, ATwoUnitProbeBuildsOneUnitWithTwoSubUnitsLogicalUnitsAndSessions)
{
    PlugAndStart(SimScenario::TwoUnits());
    ASSERT_EQ(resources->GetHwUnitCount(), 1);
    RmHwUnit* unit = resources->GetHwUnit(0);
    EXPECT_EQ(unit->getInterfaceIndex(), 0);
    ASSERT_EQ(unit->getNrOfHwSubUnits(), 2);
    for (int i = 0; i < 2; ++i) {
        RmHwSubUnit* sub = unit->GetHwSubUnit(i);
        EXPECT_EQ(sub->getIndex(), quint32(i));
        EXPECT_EQ(sub->getConnectorNr(), quint32(i));
        ASSERT_EQ(sub->getNrOfUnitLinks(), 1);
        // (sub-unit index << 8) | (unit number 1 + 1)
        const quint32 composed = (quint32(i) << 8) | 2u;
        EXPECT_EQ(sub->getUnitMemory()->getSegment(0)->getUuid(), composed);
        EXPECT_EQ(sub->getUnitLink(0)->getUuid(), composed);
    }
    EXPECT_EQ(resources->getLogicalUnits()->getCount(), 2);
    EXPECT_EQ(resources->getUserSessions()->getCount(), 2);
    EXPECT_FALSE(resources->getSystemInfo().getSerialNumber().empty());
}

TEST_F(ProbesIntfLocalTest, TheSameProbeKeepsItsIdsLogicalUnitsAndSessionsAcrossARestart)
{
    PlugAndStart();
    const quint32 unitUuid = resources->GetHwUnit(0)->getUuid();
    ASSERT_EQ(resources->getLogicalUnits()->getCount(), 1);
    const quint32 logicalUnit = resources->getLogicalUnits()->getAt(0)->getUuid();
    // An administrator's change of the default session, stored as the session commands store it.
    RmUserSessions* sessions = resources->getUserSessions();
    ASSERT_EQ(sessions->getCount(), 1);
    const quint32 session = sessions->getAt(0)->getUuid();
    sessions->getAt(0)->setName("kept");
    sessions->getAt(0)->setAllowAllUsers(true);
    const VelRes saved = sessions->Save();
    ASSERT_FALSE(saved.HasError()) << VelRes(saved).ToString().toStdString();

    RestartWith(SimScenario::Default());
    ASSERT_EQ(resources->GetHwUnitCount(), 1);
    RmHwUnit* unit = resources->GetHwUnit(0);
    EXPECT_EQ(unit->getUuid(), unitUuid);
    // The stored unit reaches the probe in use.
    EXPECT_EQ(unit->getInterfaceIndex(), 0);
    EXPECT_NE(probes->GetKComIntfOfUnit(unit), nullptr);
    ASSERT_EQ(resources->getLogicalUnits()->getCount(), 1);
    EXPECT_EQ(resources->getLogicalUnits()->getAt(0)->getUuid(), logicalUnit);
    sessions = resources->getUserSessions();
    ASSERT_EQ(sessions->getCount(), 1);
    EXPECT_EQ(sessions->getAt(0)->getUuid(), session);
    EXPECT_EQ(sessions->getAt(0)->getName(), "kept");
    EXPECT_TRUE(sessions->getAt(0)->getAllowAllUsers());
    EXPECT_EQ(probes->GetKComIntfOfUnit(resources->GetHwUnitOfSession(session)), probes->GetKComIntf(0));
    // The counter goes on past the stored ids.
    EXPECT_GT(KsUuidCounter::Instance().Next().getValue(), std::max({unitUuid, logicalUnit, session}));

    // Another probe: the files are kept as backups and rebuilt from it.
    const QByteArray stored = []() {
        QFile file(SessionsCfgFile().getPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    RestartWith(SimScenario::TwoUnits());
    EXPECT_EQ(resources->getLogicalUnits()->getCount(), 2);
    sessions = resources->getUserSessions();
    ASSERT_EQ(sessions->getCount(), 2);
    EXPECT_NE(sessions->getAt(0)->getName(), "kept");
    QFile backup(SessionsCfgFile().getBackupPath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), stored);
}

// The lane groups are no part of HwUnits.cfg: a stored unit that replaces the detected one,
// at a re-attach or at the next start, has the probe's report of its channel groups all the
// same, as on the first start.
TEST_F(ProbesIntfLocalTest, AStoredUnitKeepsTheChannelGroupsTheProbeReports)
{
    using Groups = std::vector<std::pair<QString, QList<quint32>>>;
    const auto groupsOf = [this] {
        Groups groups;
        const RmHwUnit* unit = resources->GetHwUnit(0);
        for (int s = 0; unit && s < unit->getNrOfHwSubUnits(); ++s) {
            const RmHwSubUnit* sub = unit->GetHwSubUnit(s);
            for (int g = 0; g < sub->getNrOfLaneGroups(); ++g)
                groups.emplace_back(sub->getLaneGroup(g)->getName(), sub->getLaneGroup(g)->getLanes());
        }
        return groups;
    };
    PlugAndStart(SimScenario::TwoUnits());
    const Groups detected = groupsOf();
    ASSERT_FALSE(detected.empty());

    // Pulled out and plugged in again: the probe start-up loads the resources anew.
    ASSERT_FALSE(probes->CloseUsbProbe().HasError());
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    const VelRes reloaded = resources->LoadResources();
    ASSERT_FALSE(reloaded.HasError()) << VelRes(reloaded).ToString().toStdString();
    EXPECT_EQ(groupsOf(), detected);

    RestartWith(SimScenario::TwoUnits());
    EXPECT_EQ(groupsOf(), detected);
}

TEST_F(ProbesIntfLocalTest, AUnitsEncoderIsFoundByItsInterfaceIndexNotItsUuid)
{
    PlugAndStart();
    RmHwUnit* unit = resources->GetHwUnit(0);
    ASSERT_NE(unit, nullptr);
    // The unit's id comes from the id counter and is no key of the probe map.
    ASSERT_NE(unit->getUuid(), quint32(unit->getInterfaceIndex()));
    EXPECT_EQ(probes->GetKComIntf(qint32(unit->getUuid())), nullptr);
    KComIntf* encoder = probes->GetKComIntfOfUnit(unit);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder, probes->GetKComIntf(0));
    // What the server does for a connected user's register access: the session's unit, then
    // its encoder.
    const quint32 session = resources->getUserSessions()->getAt(0)->getUuid();
    EXPECT_EQ(probes->GetKComIntfOfUnit(resources->GetHwUnitOfSession(session)), encoder);
}

TEST_F(ProbesIntfLocalTest, NoSystemInformationFailsAfterTheTimeOutWithNoUnit)
{
    Plug();
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    lose = HwMsgSystemInfo::kType;
    probes->setSystemInfoTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    const VelRes res = resources->LoadResources();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(Codes(res), std::vector<uint32_t>{KsErr::UsbDevicesEnumerateFailed});
    EXPECT_EQ(resources->GetHwUnitCount(), 0);
    EXPECT_EQ(resources->getLogicalUnits()->getCount(), 0);
}

TEST_F(ProbesIntfLocalTest, AnImageIsWrittenInPagesOf256Bytes)
{
    PlugAndStart();
    QByteArray image(257, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 1);
    const uint32_t packets = probe->Model().FlashPacketCount();
    const VelRes res = probes->WriteFirmwarePage(0, true, true, 0x1000, image);
    EXPECT_FALSE(res.HasError());
    // Two program packets: the second holds the one byte at +256 and is the image's last.
    EXPECT_EQ(probe->Model().FlashPacketCount() - packets, 2u);
    const std::vector<uint32_t> last = probe->Model().FlashLastPacket();
    ASSERT_GE(last.size(), 2u);
    EXPECT_NE(last[0] & (1u << 23), 0u);
    EXPECT_EQ(last[1], 0x1000u + 256u);
    const std::vector<uint8_t> written = probe->Model().FlashBytes(0x1000, 257);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(written.data()), int(written.size())), image);
}

TEST_F(ProbesIntfLocalTest, ARefusedPageAndAMissingAcknowledgementAreErrorsNamingTheTarget)
{
    PlugAndStart();
    lose = HwMsgCmdAck::kType;
    probes->setFlashPageTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    VelRes lost = probes->WriteFirmwarePage(1, true, true, 0x10000, QByteArray(300, 'y'));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_EQ(Codes(lost), std::vector<uint32_t>{KsErr::ProbeFwPageWriteFailed});
    EXPECT_EQ(lost.At(0)->getText(), "Failed to write firmware page on taget 1 at address 0x00010000.");
    lose = 0;

    // Target 3 travels as 0, which the probe refuses; the text names the target asked for.
    probes->setFlashPageTimeout(20000);
    VelRes refused = probes->WriteFirmwarePage(3, true, true, 0x200, QByteArray(16, 'x'));
    ASSERT_EQ(Codes(refused), std::vector<uint32_t>{KsErr::ProbeFwPageWriteFailed});
    EXPECT_EQ(refused.At(0)->getText(), "Failed to write firmware page on taget 3 at address 0x00000200.");
}

// The probe start-up's exchange holds the KCom command lock while it waits for the system
// information; a flash image that arrives meanwhile must wait for it, not take the exchange's
// lock first and then wait for the command lock. The system information is held back on its
// way until the flash call is under way.
TEST_F(ProbesIntfLocalTest, FlashingDuringAProbeStartUpDoesNotDeadlock)
{
    Plug();
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    holdSystemInfo = true;
    auto startUp = std::async(std::launch::async, [this] { return resources->LoadResources(); });
    {
        std::unique_lock<std::mutex> lock(holdMutex);
        ASSERT_TRUE(held.wait_for(lock, 30s, [this] { return holdSystemInfo && !release; }));
    }
    auto flash = std::async(std::launch::async, [this] {
        return probes->WriteFirmwarePage(0, true, true, 0x2000, QByteArray(16, 'z'));
    });
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        release = true;
    }
    released.notify_all();
    const VelRes started = Guarded([&startUp] { return startUp.get(); });
    const VelRes flashed = Guarded([&flash] { return flash.get(); });
    EXPECT_FALSE(started.HasError());
    EXPECT_EQ(resources->GetHwUnitCount(), 1);
    // So soon after its start the probe software may not have identified its flash yet and
    // refuse the page: an answer either way, never a hang.
    if (flashed.HasError()) {
        EXPECT_EQ(Codes(flashed), std::vector<uint32_t>{KsErr::ProbeFwPageWriteFailed});
    }
}

// The probe pulled out and plugged in again before the client has acknowledged the detach:
// the acknowledgement, when it comes, is about the probe that went.
TEST_F(ProbesIntfLocalTest, ALateDetachAcknowledgementLeavesTheProbeThatCameBackInUse)
{
    WireNotices();
    PlugAndStart();
    SimUsbBus::Instance().Detach(probe);
    watcher->devices.clear();
    ASSERT_FALSE(probes->UsbProbeDetached().HasError());
    Plug();
    ASSERT_FALSE(probes->UsbProbeAttached().HasError());
    const quint64 back = probes->getUsbOpening();
    // A capture port of the probe that came back, its captures running on its encoder.
    TestReceiver port;
    const auto registered = probes->getRouter().Register(port);

    EXPECT_FALSE(probes->UsbProbeDetachedAck().HasError());
    ASSERT_TRUE(notices.WaitFor(2)) << "the probe start-up told nothing";
    EXPECT_EQ(port.detached, 0) << "the port's captures were ended";
    EXPECT_EQ(probes->getUsbOpening(), back);
    EXPECT_TRUE(StateOf(*probes).attached);
    EXPECT_NE(probes->GetKComIntf(0), nullptr);
    EXPECT_EQ(resources->GetHwUnitCount(), 1);
    {
        std::lock_guard<std::mutex> lock(notices.mutex);
        EXPECT_TRUE(notices.failures.isEmpty()) << notices.failures.join('\n').toStdString();
        ASSERT_EQ(notices.notices.size(), 2u);
        EXPECT_TRUE(notices.notices[0].detached);
        EXPECT_TRUE(notices.notices[1].attached);
        EXPECT_EQ(notices.notices[1].name, "Probe v2.0");
    }

    // Every later acknowledgement leaves it too.
    EXPECT_FALSE(probes->UsbProbeDetachedAck().HasError());
    EXPECT_EQ(port.detached, 0);
    EXPECT_EQ(probes->getUsbOpening(), back);
}

} // namespace

TEST_F(ProbesIntfLocalTest, AStartUpsDriverNumberNamesTheProbeOnlyWhileThatDriverIsOpen)
{
    Plug();
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    const quint64 first = probes->getUsbOpening();
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
    ASSERT_TRUE(probes->GetOpenedUsbProbe(first, name, vendorId, productId));
    EXPECT_EQ(name, "Probe v2.0");
    EXPECT_EQ(vendorId, 0x0403u);
    EXPECT_EQ(productId, 0x601Eu);

    // Detached while its start-up ran: the start-up has no probe left to announce.
    EXPECT_FALSE(probes->CloseUsbProbe().HasError());
    EXPECT_EQ(probes->getUsbOpening(), 0u);
    name.clear();
    EXPECT_FALSE(probes->GetOpenedUsbProbe(first, name, vendorId, productId));
    EXPECT_TRUE(name.isEmpty());

    // Plugged in again: the new driver is the new start-up's, not the old one's.
    ASSERT_FALSE(probes->OpenUsbProbe().HasError());
    const quint64 second = probes->getUsbOpening();
    EXPECT_NE(second, first);
    EXPECT_FALSE(probes->GetOpenedUsbProbe(first, name, vendorId, productId));
    EXPECT_TRUE(probes->GetOpenedUsbProbe(second, name, vendorId, productId));
    EXPECT_FALSE(probes->GetOpenedUsbProbe(0, name, vendorId, productId));
}
