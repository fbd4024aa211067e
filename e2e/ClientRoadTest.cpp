// The main road in client mode, as a user's tool plays it against the program with one
// simulated USB probe (or, with --address, against a server that runs already): one ordered
// list of steps on one server start, from the first question to the shut-down.

#include "e2e/CaptureRoad.h"
#include "e2e/FlashRoad.h"
#include "e2e/PlugRoad.h"
#include "e2e/RoadClient.h"
#include "e2e/RoadOptions.h"
#include "e2e/RoadSteps.h"
#include "e2e/XcvrRoad.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/UlServerProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

constexpr const char* kReady = "System up and running.";

class ClientRoadTest : public UlServerProcessFixture
{
protected:
    void SetUp() override
    {
        UlServerProcessFixture::SetUp();
        if (HasFatalFailure() || Options().external)
            return;
        // The road reads nothing of what the program prints while it runs: the program prints
        // into a file, or a full pipe would hold up its main thread (every log line goes to the
        // console) and with it the whole server.
        printed = home.path() + "/UlServer.out";
        server.setStandardOutputFile(printed, QIODevice::Append);
        server.setStandardErrorFile(printed, QIODevice::Append);
        StartWithSimulatedBus({"probe1"});
        nettest::WaitUntil(
            [this] { return Printed().contains(kReady) || server.state() == QProcess::NotRunning; }, 60000);
        ASSERT_TRUE(Printed().contains(kReady)) << Printed().toStdString();
    }

    QString Printed() const
    {
        QFile file(printed);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static const RoadOptions& Options() { return RoadOptions::Current(); }

    // A step that needs the program the test started itself.
    static std::string OwnServerOnly(const char* why) { return Options().external ? why : std::string(); }

    QString printed; // the file of what the program prints
};

TEST_F(ClientRoadTest, TheMainRoad)
{
    RoadClient client(Options().server);
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    CaptureRoadSettings settings;
    settings.localFolder = downloads.path();
    CaptureRoad capture(client, settings);
    XcvrRoad xcvr(client, settings);
    // The simulated USB bus of the program the road starts; a server of someone else's keeps its
    // probe's flash and plug.
    const SimBus bus{usbFolder};
    FlashRoad flash(client, bus);
    CaptureRoadSettings replugged = settings;
    replugged.samplesName = "replugged.sdf";
    PlugRoad plug(client, bus, replugged);
    const std::string probeOfOthers =
        OwnServerOnly("it would program and plug the probe of someone else's server");
    RoadUser operatorUser;
    operatorUser.clientName = "road operator";
    RoadClient tool(Options().server, operatorUser);

    const std::vector<RoadStep> road = {
        {"Version",
         [&] {
             const auto version = client.Version();
             EXPECT_FALSE(version.version().empty());
         }},
        {"ConnectUser", [&] { client.ConnectUser(); }},
        {"EnableIrq",
         [&] {
             client.EnableIrq();
             // A client that enables them again (as it does when it comes back) still gets each
             // notification once.
             client.EnableIrq();
         }},
        {"SessionUse", [&] { client.TakeUpSession(); }},
        {"SendProjectFile", [&] { capture.SendProjectFile(); }},
        {"Link up", [&] { capture.LinkUp(); }},
        {"CaptureFeatures", [&] { capture.CaptureFeatures(); }},
        {"CaptureRanges", [&] { capture.CaptureRanges(); }},
        {"SetCaptureConfig", [&] { capture.SetCaptureConfig(); }},
        {"CaptureStartStop", [&] { capture.CaptureStart(); }},
        {"CaptureState", [&] { capture.WaitForCaptureEnd(); }},
        {"DeleteCapture", [&] { capture.DeleteCapture(); }},
        {"DownloadFile", [&] { capture.DownloadSamplesFile(); }},
        {"SdfFileManip", [&] { capture.ManipulateBuses(); }},
        {"SdfExport VCD", [&] { capture.ExportVcd(); }},
        {"SdfExport CSV", [&] { capture.ExportCsv(); }},
        {"A longer capture",
         [&] {
             CaptureShape longer;
             longer.captures = 64;
             longer.samples = 1024;
             capture.CaptureAgain(longer, "longer.sdf");
         }},
        {"RemoveFile", [&] { capture.RemoveFiles(); }},
        {"SendProjectFile IBERT", [&] { xcvr.SendIbertProject(); }},
        {"IBERT", [&] { xcvr.IbertRun(); }},
        {"Eye scan", [&] { xcvr.EyeScan(); }},
        {"ProgramFlash", [&] { flash.ProgramImage(); }, probeOfOthers},
        {"ProgramFlash refused", [&] { flash.RefusedChunk(); }, probeOfOthers},
        {"Capture running", [&] { plug.StartEndlessCapture(); }, probeOfOthers},
        {"Probe detach", [&] { plug.DetachProbe(); }, probeOfOthers},
        {"Probe attach", [&] { plug.AttachAgain(); }, probeOfOthers},
        {"The old capture port", [&] { plug.OldPortRefused(); }, probeOfOthers},
        {"Capture again", [&] { plug.CaptureAgain(); }, probeOfOthers},
        {"Capture configured", [&] { plug.ConfigureCapture(); }, probeOfOthers},
        {"Probe detach, the capture configured", [&] { plug.DetachProbe(); }, probeOfOthers},
        {"Probe attach again", [&] { plug.AttachAgain(); }, probeOfOthers},
        {"The configured capture after the plugs", [&] { plug.ConfiguredCaptureAfterThePlugs(); },
         probeOfOthers},
        // The client answers the detach notice only after the probe is back.
        {"Probe detach and attach, the detach not acknowledged",
         [&] { plug.DetachAndAttachUnacknowledged(); }, probeOfOthers},
        {"The late detach acknowledgement", [&] { plug.LateDetachAcknowledgement(); }, probeOfOthers},
        {"Capture after the late acknowledgement", [&] { plug.CaptureAgain(); }, probeOfOthers},
        {"SessionUse leave", [&] { client.LeaveSession(); }},
        {"DisconnectUser",
         [&] {
             // The server ends when its last user connection does: an operator's tool stays
             // connected, and the server goes on serving it.
             tool.ConnectUser();
             client.DisconnectUser();
             EXPECT_FALSE(tool.Refused()) << tool.LastError();
             // The connection is gone: a second end of it is not found.
             EXPECT_FALSE(client.TryDisconnectUser());
         }},
        {"ShutDown",
         [&] {
             const int64_t pid = tool.ShutDown();
             if (!Options().external) {
                 EXPECT_EQ(pid, int64_t(server.processId()));
             }
         },
         Options().external && !Options().shutDown
             ? "a server of someone else's: --shut-down asks for it; the operator's connection stays"
             : ""},
        {"The program ends",
         [&] { EXPECT_EQ(WaitForExit(30000), 0) << Printed().right(30000).toStdString(); },
         OwnServerOnly("its exit code is seen by whoever started it")},
    };
    RunRoad(road);
    if (HasFailure() && !Options().external) {
        // What the program said last, for the failure's reader.
        std::printf("[ road     ] the program's output, its end:\n%s\n",
                    Printed().right(30000).toUtf8().constData());
    }
}

} // namespace
