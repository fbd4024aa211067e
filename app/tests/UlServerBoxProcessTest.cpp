#include "base/VelVersion.h"
#include "platform/director/DirectorStandIn.h"
#include "platform/xdma/SimSRecImage.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "testsupport/BoxProcessFixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <grpcpp/grpcpp.h>

namespace {

const QString kWelcome = QString("Welcome to KarvoMan v%1 (%2) for Karvo").arg(kVelVersion, kVelBuild);

// Two boards, the second with two probe units; both slots without firmware or software to
// bring to a revision unless a test lays out its own.
class UlServerBoxProcessTest : public BoxProcessFixture
{
protected:
    void SetUp() override
    {
        BoxProcessFixture::SetUp();
        MakeBox({{0, "01:00.0", ""}, {1, "02:00.0", "units=2"}});
    }

    // The names of the program's threads (as the kernel keeps them, cut to 15 characters).
    QStringList Threads() const
    {
        QStringList names;
        const QString tasks = QString("/proc/%1/task").arg(server.processId());
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + "/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromUtf8(comm.readAll()).trimmed();
        }
        return names;
    }
};

TEST_F(UlServerBoxProcessTest, StartsWithTwoSimulatedBoardsAndStopsOnSigint)
{
    Start();
    EXPECT_TRUE(output.contains(kWelcome));
    EXPECT_FALSE(output.contains("No supported PCIe boards detected."));

    // One reader and one data worker per board, one message queue for both, and the probe
    // software of each board. A thread takes its name when it first runs, which on a loaded
    // machine may come after the program is up.
    auto allNamed = [](const QStringList& names) {
        return names.count("PciReaderWorker") == 2 && names.count("PciChannelDataW") == 2 &&
               names.count("ProbeMsgQueueWo") == 1 && names.count("SimBoardCpu") == 2;
    };
    QStringList threads = Threads();
    QElapsedTimer named;
    named.start();
    while (!allNamed(threads) && named.elapsed() < 10000) {
        QThread::msleep(50);
        threads = Threads();
    }
    EXPECT_EQ(threads.count("PciReaderWorker"), 2) << threads.join(",").toStdString();
    EXPECT_EQ(threads.count("PciChannelDataW"), 2) << threads.join(",").toStdString();
    EXPECT_EQ(threads.count("ProbeMsgQueueWo"), 1);
    EXPECT_EQ(threads.count("SimBoardCpu"), 2);

    // The resource loading asked each board for its system information over its channel: the
    // units of both boards, the second with its two probe units, stand in HwUnits.cfg.
    const QString hwUnits = cfg + "/HwUnits.cfg";
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(cfg + "/Sessions.cfg") && clock.elapsed() < 20000) {
        server.waitForReadyRead(100);
        output += QString::fromUtf8(server.readAll());
    }
    QFile file(hwUnits);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << output.toStdString();
    const QString units = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(units.contains("01:00.0")) << units.toStdString();
    EXPECT_TRUE(units.contains("02:00.0")) << units.toStdString();
    EXPECT_TRUE(QFile::exists(cfg + "/LogicalUnits.cfg"));
    EXPECT_FALSE(output.contains("Failed to enumerate PCI devices.")) << output.toStdString();

    auto stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(
        QString("127.0.0.1:%1").arg(ports.management).toStdString(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    zelGrpc::VersionReply version;
    ASSERT_TRUE(stub->Version(&context, zelGrpc::Empty(), &version).ok());
    EXPECT_EQ(version.version(), kVelVersion);

    Stop();
}

TEST_F(UlServerBoxProcessTest, AGoldenBoardGetsItsFirmwareThroughTheLabToolAndTheRebootIsProgrammed)
{
    // The lab tool's stand-in in a folder of its own, the director's on a free port.
    QTemporaryDir tool;
    InstallLabTool(tool.path());
    DirectorStandIn director;
    ASSERT_TRUE(director.Start());
    DirectorStandIn::RestartScript script;
    script.replies = {{"Reboot programmed", 0, true, true, 0}};
    director.SetRestartScript(script);
    WriteBoxSettings(tool.path(), director.Endpoint());
    const QString bitFile = home.path() + "/board.bit";
    Write(bitFile, "bits");
    MakeBox({{0, "01:00.0", "fpga=1.5.0.golden"}, {1, "02:00.0", ""}},
            QString("<Fpga><Firmware disabled=\"0\" revision=\"1.5.0\" jtagTarget=\"Digilent/210251A08870\" "
                    "jtagFreq=\"15000000\" bitFile=\"%1\" hwDevice=\"xcku040_0\"/></Fpga>")
                .arg(bitFile));

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitForOutput("Reboot programmed")) << output.toStdString();
    EXPECT_TRUE(output.contains(
        "Detected golden FPGA firmware revision 1.5.0, expected application firmware 1.5.0."));
    EXPECT_TRUE(output.contains("Successfully configured FPGA firmware."));
    EXPECT_TRUE(output.contains("Programming a system reboot in 3 seconds."));
    QFile calls(tool.filePath("calls.log"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_TRUE(calls.readAll().contains("program_hw_devices xcku040_0"));
    const std::vector<kdGrpc::RestartRequest> requests = director.RestartRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot());
    EXPECT_EQ(requests[0].delay(), 3);
    EXPECT_TRUE(requests[0].force());
    EXPECT_FALSE(requests[0].has_login());
    // A box that reboots into its new firmware asks for no restart of the server.
    EXPECT_FALSE(output.contains("Restaring Karvo Manager..."));
    Stop();
}

TEST_F(UlServerBoxProcessTest, ASoftwareUpdateThatKeepsFailingRestartsTheServerNineTimesInARow)
{
    // The first board runs software 2.3; its bootloader refuses every image.
    const QString image = home.path() + "/board.srec";
    Write(image, QByteArray::fromStdString(MakeSRecImage("fw", 2000)));
    MakeBox(
        {{0, "01:00.0", "software=2.3 imageerror=105"}, {1, "02:00.0", ""}},
        QString("<Fpga><EmbeddedSw disabled=\"0\" revision=\"2.4\" firmwareFile=\"%1\"/></Fpga>").arg(image));

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QString gaveUp = "Karvo Manager failed to start for 10 times. Shutting down Karvo Manager.";
    ASSERT_TRUE(WaitForOutput(gaveUp, 240000)) << output.toStdString();
    // Ten starts, each updating the software in vain; the first nine end in a restart.
    EXPECT_EQ(output.count(kWelcome), 10);
    EXPECT_EQ(output.count("Resetting the hardware kernel..."), 10);
    EXPECT_EQ(output.count("Restaring Karvo Manager..."), 9);
    EXPECT_EQ(output.count(gaveUp), 1);
    Stop();
}

} // namespace
