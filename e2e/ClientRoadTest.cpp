// The main road in client mode, as a user's tool plays it against the program with one
// simulated USB probe (or, with --address, against a server that runs already): one ordered
// list of steps on one server start, from the first question to the shut-down.

#include "e2e/CaptureRoad.h"
#include "e2e/RoadClient.h"
#include "e2e/RoadOptions.h"
#include "e2e/RoadSteps.h"
#include "server/app/tests/UlServerProcess.h"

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
        StartWithSimulatedBus({"probe1"});
        ASSERT_TRUE(WaitForOutput(kReady, 60000)) << output.toStdString();
    }

    static const RoadOptions& Options() { return RoadOptions::Current(); }

    // A step that needs the program the test started itself.
    static std::string OwnServerOnly(const char* why) { return Options().external ? why : std::string(); }
};

TEST_F(ClientRoadTest, TheMainRoad)
{
    RoadClient client(Options().server);
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    CaptureRoadSettings settings;
    settings.localFolder = downloads.path();
    CaptureRoad capture(client, settings);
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
        // The transceiver, flash and plug steps come here, while the session is still taken up.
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
        {"The program ends", [&] { EXPECT_EQ(WaitForExit(30000), 0) << output.toStdString(); },
         OwnServerOnly("its exit code is seen by whoever started it")},
    };
    RunRoad(road);
}

} // namespace
