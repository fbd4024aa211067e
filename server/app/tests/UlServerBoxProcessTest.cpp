#include "platform/netsettings/NetSettingsStandIn.h"
#include "platform/xdma/SimBoxRoot.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const char kWelcome[] = "Welcome to KarvoMan v2.1.0 (241218) for Karvo";
const char kUp[] = "System up and running.";

// The box's program started as on a box with two boards: its application folder and a fake
// root with two simulated boards in temporary folders, the network-settings service's
// stand-in on loopback.
class UlServerBoxProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        cfg = home.path() + "/data/UlServer/halvern/2.1.0/cfg";
        ASSERT_TRUE(QDir().mkpath(cfg));
        Write(cfg + "/NameAndSerial.cfg", "Karvo\n0001\n");
        Write(cfg + "/Nics.cfg", "lo\n");
        Write(cfg + "/PciSlots.cfg", "01:00.0 1\n02:00.0 2\n");
        // Both slots without firmware or software to bring to a revision.
        Write(cfg + "/StartUp.cfg", "<!DOCTYPE StartUp>\n<Root id=\"7331a7ce-cc48-11ec-9d64-0242ac120002\">\n"
                                    " <PciSlot bus=\"01:00.0\" slot=\"1\"><Fpga/></PciSlot>\n"
                                    " <PciSlot bus=\"02:00.0\" slot=\"2\"><Fpga/></PciSlot>\n</Root>\n");
        std::string error;
        ASSERT_TRUE(SimBoxRoot::Create((home.path() + "/box").toStdString(),
                                       {{0, "01:00.0", ""}, {1, "02:00.0", "units=2"}}, error))
            << error;
        netSettings.SetInterface("lo", "127.0.0.1", "255.0.0.0", "0.0.0.0");
        ASSERT_TRUE(netSettings.Start());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ULS_XDMA_ROOT", home.path() + "/box");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    static void Write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    bool WaitForOutput(const QString& text, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < timeoutMs &&
               server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(100);
            output += QString::fromUtf8(server.readAll());
        }
        output += QString::fromUtf8(server.readAll());
        return output.contains(text);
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

    QTemporaryDir home;
    QString cfg; // the application folder's cfg folder
    NetSettingsStandIn netSettings;
    QProcess server;
    QString output;
};

TEST_F(UlServerBoxProcessTest, StartsWithTwoSimulatedBoardsAndStopsOnSigint)
{
    server.start(ULSERVERBOX_PROGRAM, QStringList());
    ASSERT_TRUE(WaitForOutput(kUp)) << output.toStdString();
    EXPECT_TRUE(output.contains(kWelcome));
    EXPECT_FALSE(output.contains("No supported PCIe boards detected."));

    // One reader and one data worker per board, one message queue for both, and the probe
    // software of each board.
    const QStringList threads = Threads();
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

    auto stub =
        zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel("127.0.0.1:5000", grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    zelGrpc::VersionReply version;
    ASSERT_TRUE(stub->Version(&context, zelGrpc::Empty(), &version).ok());
    EXPECT_EQ(version.version(), "2.1.0");

    ::kill(pid_t(server.processId()), SIGINT);
    ASSERT_TRUE(server.waitForFinished(20000)) << output.toStdString();
    EXPECT_EQ(server.exitCode(), 1);
}

} // namespace
