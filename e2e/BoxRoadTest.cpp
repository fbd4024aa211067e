// The main road in box mode, as a box's users meet it: the box starts with a firmware update
// on one of its two simulated boards and asks the director for the reboot it needs; after the
// reboot the updated board comes up with its new firmware, and two users capture on the two
// boards at once, each from a client of its own on a capture port of its own. One ordered list
// of steps.

#include "e2e/BoxRoad.h"
#include "e2e/CaptureRoad.h"
#include "e2e/RoadClient.h"
#include "e2e/RoadSteps.h"
#include "platform/director/DirectorStandIn.h"
#include "testsupport/BoxProcessFixture.h"
#include "testsupport/GrpcCalls.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace e2e;

constexpr const char* kReboot = "Reboot programmed";
constexpr const char* kGolden =
    "Detected golden FPGA firmware revision 1.5.0, expected application firmware 1.5.0.";

// 64 captures of 1024 rows: each board's upload (128 KiB) crosses its card-to-host stream in
// several blocks while the other board's does too.
const CaptureShape kShape = {64, 1024, 16, 0x25};

// The road's two users, one board each.
std::vector<RoadUser> Users()
{
    return {{"anna", "anna-pw", "anna's viewer", "{3f0c1a52-8e64-4d2b-a7c9-51e0d2b4f6a1}"},
            {"ben", "ben-pw", "ben's viewer", "{9d2e7b14-0c3a-4f58-b6e1-7a4c8d0f2e93}"}};
}

// Board 0 in slot 1, whose start-up asks for the application firmware 1.5.0 through the lab
// tool, and board 1 in slot 2, which needs nothing.
class BoxRoadTest : public BoxProcessFixture
{
protected:
    void SetUp() override
    {
        BoxProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(tool.isValid());
        ASSERT_TRUE(downloads.isValid());
        InstallLabTool(tool.path());
        ASSERT_TRUE(director.Start());
        DirectorStandIn::RestartScript script;
        script.replies = {{kReboot, 0, true, true, 0}};
        director.SetRestartScript(script);
        WriteBoxSettings(tool.path(), director.Endpoint());
        bitFile = home.path() + "/board.bit";
        Write(bitFile, "bits");
    }

    // The boards as the box holds them, the first with the firmware its FPGA runs.
    void LayOutBoards(const std::string& firstFpga)
    {
        MakeBox(
            {{0, "01:00.0", "fpga=" + firstFpga}, {1, "02:00.0", ""}},
            QString("<Fpga><Firmware disabled=\"0\" revision=\"1.5.0\" jtagTarget=\"Digilent/210251A08870\" "
                    "jtagFreq=\"15000000\" bitFile=\"%1\" hwDevice=\"xcku040_0\"/></Fpga>")
                .arg(bitFile));
    }

    QString LabToolCalls() const
    {
        QFile calls(tool.filePath("calls.log"));
        return calls.open(QIODevice::ReadOnly) ? QString::fromUtf8(calls.readAll()) : QString();
    }

    QTemporaryDir tool;
    QTemporaryDir downloads;
    DirectorStandIn director;
    QString bitFile;
};

TEST_F(BoxRoadTest, TheMainRoad)
{
    const std::vector<RoadUser> users = Users();
    ServerAddress box;
    box.port = ports.management;
    BoxAdministrator admin(box);
    std::vector<std::unique_ptr<RoadClient>> clients;
    std::vector<std::unique_ptr<CaptureRoad>> captures;
    for (const RoadUser& user : users) {
        clients.push_back(std::make_unique<RoadClient>(box, user));
        CaptureRoadSettings settings;
        settings.shape = kShape;
        settings.localFolder = downloads.filePath(QString::fromStdString(user.name));
        ASSERT_TRUE(QDir().mkpath(settings.localFolder));
        captures.push_back(std::make_unique<CaptureRoad>(*clients.back(), settings));
    }

    const std::vector<RoadStep> road = {
        {"Start-up with a firmware update",
         [&] {
             LayOutBoards("1.5.0.golden");
             ASSERT_NO_FATAL_FAILURE(StartProgram());
             ASSERT_TRUE(WaitForOutput(kReboot)) << output.toStdString();
             EXPECT_TRUE(output.contains(kGolden)) << output.toStdString();
             EXPECT_TRUE(output.contains("Successfully configured FPGA firmware."));
             EXPECT_TRUE(LabToolCalls().contains("program_hw_devices xcku040_0"))
                 << LabToolCalls().toStdString();
         }},
        {"The director's reboot request",
         [&] {
             const std::vector<kdGrpc::RestartRequest> requests = director.RestartRequests();
             ASSERT_EQ(requests.size(), 1u);
             EXPECT_TRUE(requests[0].reboot());
             EXPECT_FALSE(requests[0].restartserversw());
             EXPECT_EQ(requests[0].delay(), 3);
             EXPECT_TRUE(requests[0].force());
         }},
        // Until the machine goes down, a client finds the box without units: none is offered
        // before the boards come up with the firmware they are meant to run.
        {"A client before the reboot",
         [&] {
             BoxAdministrator early(box);
             early.Client().ConnectUser();
             Stub& management = early.Client().Management();
             EXPECT_EQ(
                 grpccalls::Call(management, &Stub::SessionCount, zelGrpc::SessionCountRequest()).sessions(),
                 0);
             zelGrpc::SessionUseRequest use;
             use.set_sessionuuid(1);
             use.set_username(early.Client().User().name);
             use.set_connect(true);
             use.set_clientuuid(early.Client().User().clientUuid);
             const auto refused = grpccalls::Call(management, &Stub::SessionUse, use);
             EXPECT_FALSE(refused.success());
             EXPECT_EQ(refused.portnr(), 0u);
             // It stays connected as the box goes down: the end of the server's last user
             // connection would end the program on its own, with code 0, before the reboot.
         }},
        // The director reboots the machine: its shut-down ends the program as SIGTERM does, and
        // the board's FPGA keeps what the lab tool loaded into it across the warm reboot, so the
        // host finds the board with its application firmware.
        {"The reboot",
         [&] {
             ::kill(pid_t(server.processId()), SIGTERM);
             ASSERT_TRUE(server.waitForFinished(20000)) << output.toStdString();
             EXPECT_EQ(server.exitCode(), 1);
             ASSERT_TRUE(QFile::remove(tool.filePath("calls.log")));
             LayOutBoards("1.5.0");
         }},
        {"Start-up after the reboot",
         [&] {
             Start();
             EXPECT_FALSE(output.contains(kGolden)) << output.toStdString();
             EXPECT_FALSE(output.contains(kReboot));
             EXPECT_EQ(LabToolCalls(), QString());
             EXPECT_EQ(director.RestartRequests().size(), 1u);
         }},
        {"The administrator gives each user a session",
         [&] {
             admin.Connect(2);
             for (uint32_t i = 0; i < users.size(); ++i) {
                 admin.AddUser(users[i]);
                 const zelGrpc::SessionInfo session = admin.GiveSession(i, users[i]);
                 // Session i is the unit of the board in slot i + 1.
                 ASSERT_EQ(session.logicalunit_size(), 1);
                 ASSERT_EQ(session.logicalunit(0).connectorid_size(), 1);
                 EXPECT_EQ(session.logicalunit(0).connectorid(0) >> 16, i + 1);
             }
         }},
        {"ConnectUser and EnableIrq",
         [&] {
             for (auto& client : clients) {
                 client->ConnectUser();
                 client->EnableIrq();
             }
         }},
        {"SessionUse",
         [&] {
             // The session given to the first user is not the second's to take.
             zelGrpc::SessionUseRequest other;
             other.set_sessionuuid(admin.SessionAt(0).uuid());
             other.set_username(users[1].name);
             other.set_connect(true);
             other.set_clientname(users[1].clientName);
             other.set_clientuuid(users[1].clientUuid);
             const auto refused = grpccalls::Call(clients[1]->Management(), &Stub::SessionUse, other);
             EXPECT_FALSE(refused.success());
             EXPECT_EQ(refused.portnr(), 0u);

             for (uint32_t i = 0; i < clients.size(); ++i)
                 clients[i]->TakeUpSession(i, false);
             EXPECT_NE(clients[0]->UnitPort(), clients[1]->UnitPort());
             EXPECT_TRUE(clients[0]->TargetFolder().contains("/anna/"))
                 << clients[0]->TargetFolder().toStdString();
             EXPECT_TRUE(clients[1]->TargetFolder().contains("/ben/"))
                 << clients[1]->TargetFolder().toStdString();
         }},
        {"The capture road on both boards at once",
         [&] {
             std::vector<std::function<void()>> both;
             for (uint32_t i = 0; i < captures.size(); ++i) {
                 both.push_back([&, i] {
                     SCOPED_TRACE("user " + users[i].name);
                     captures[i]->Run();
                 });
             }
             RunAtOnce(both);
             // Each client heard of its own board's link alone.
             for (uint32_t i = 0; i < clients.size(); ++i) {
                 const uint32_t otherUnit = clients[1 - i]->LogicalUnit();
                 for (const auto& state : clients[i]->Notifications().Snapshot().linkStates)
                     EXPECT_NE(state.logicalunituuid(), otherUnit) << users[i].name;
                 for (const auto& info : clients[i]->Notifications().Snapshot().ipInfos)
                     EXPECT_NE(info.logicalunituuid(), otherUnit) << users[i].name;
             }
         }},
        {"SessionUse leave and DisconnectUser",
         [&] {
             for (auto& client : clients) {
                 client->LeaveSession();
                 client->DisconnectUser();
             }
             admin.Client().DisconnectUser();
         }},
        // The end of the last user connection ends the program on its own, with code 0; a
        // Ctrl+C sent now would race with that end.
        {"The last user connection's end ends the program",
         [&] {
             ASSERT_TRUE(server.waitForFinished(60000)) << output.toStdString();
             EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
             EXPECT_EQ(server.exitCode(), 0) << output.toStdString();
         }},
    };
    RunRoad(road);
}

} // namespace
