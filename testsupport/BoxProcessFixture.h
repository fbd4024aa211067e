#pragma once

#include "base/VelVersion.h"
#include "platform/netsettings/NetSettingsStandIn.h"
#include "platform/xdma/SimBoxRoot.h"
#include "testsupport/ProcessOutput.h"
#include "testsupport/TestPorts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

// The box's program started as on a box: its application folder and a fake root with
// simulated boards in temporary folders, the network-settings service's stand-in on
// loopback serving the one interface lo, the program and the stand-in on the test program's
// ports. Each test lays out its boards with MakeBox before it starts the program;
// PciSlots.cfg lists the addresses 01:00.0 (slot 1) and 02:00.0 (slot 2).
class BoxProcessFixture : public ::testing::Test
{
protected:
    static constexpr const char* kUp = "System up and running.";
    static constexpr const char* kStartupCfgHead =
        "<!DOCTYPE StartUp>\n<Root id=\"7331a7ce-cc48-11ec-9d64-0242ac120002\">\n";

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        cfg = home.path() + "/data/UlServer/halvern/" + kVelVersion + "/cfg";
        ASSERT_TRUE(QDir().mkpath(cfg));
        Write(cfg + "/NameAndSerial.cfg", "Karvo\n0001\n");
        Write(cfg + "/Nics.cfg", "lo\n");
        Write(cfg + "/PciSlots.cfg", "01:00.0 1\n02:00.0 2\n");
        netSettings.SetInterface("lo", "127.0.0.1", "255.0.0.0", "0.0.0.0");
        ASSERT_TRUE(netSettings.Start(ports.netSettings));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ULS_XDMA_ROOT", home.path() + "/box");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert(KsPorts::kTestEnvironment, ports.ToText());
        env.insert("ULS_TEST_BOX_CFG", BoxSettingsPath());
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override { KillAndReap(server); }

    // The boards of the fake root and the Fpga element of the first slot in StartUp.cfg; the
    // second slot asks for nothing.
    void MakeBox(const std::vector<SimBoxBoard>& boards, const QString& firstSlotFpga = "<Fpga/>")
    {
        std::string error;
        ASSERT_TRUE(SimBoxRoot::Create((home.path() + "/box").toStdString(), boards, error)) << error;
        Write(cfg + "/StartUp.cfg",
              (kStartupCfgHead + QString(" <PciSlot bus=\"01:00.0\" slot=\"1\">") + firstSlotFpga +
               "</PciSlot>\n" + " <PciSlot bus=\"02:00.0\" slot=\"2\"><Fpga/></PciSlot>\n</Root>\n")
                  .toUtf8());
    }

    // The administrator's settings of the box's start-up: the program's test setting puts this
    // file of the test's own in place of KsBoxCfg.ini next to the program, which every test
    // program that starts the box's program shares.
    QString BoxSettingsPath() const { return home.path() + "/KsBoxCfg.ini"; }

    // The lab tool's stand-in copied into folder, its programs beside it, as a box's
    // administrator installs the tool.
    static void InstallLabTool(const QString& folder)
    {
        for (const char* name : {"vivado_lab", "stubs.tcl"}) {
            const QString target = folder + "/" + name;
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(QString(ULS_LABTOOL_STANDIN_DIR) + "/" + name, target)) << name;
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // The box's settings naming the lab tool of folder and the director at directorEndpoint.
    void WriteBoxSettings(const QString& labToolFolder, const std::string& directorEndpoint) const
    {
        Write(BoxSettingsPath(),
              QString("LabToolPath = %1\nHwServerAddress = localhost:3121\nDirectorEndpoint = %2\n")
                  .arg(labToolFolder + "/vivado_lab", QString::fromStdString(directorEndpoint))
                  .toUtf8());
    }

    // Starts the program once the ports of an earlier one are free.
    void StartProgram()
    {
        ASSERT_TRUE(nettest::WaitForFreePorts(ports))
            << "a port of " << ports.ToText().toStdString() << " is still held";
        server.start(ULSERVERBOX_PROGRAM, QStringList());
    }

    // Starts the program and waits until it says it is up.
    void Start()
    {
        output.clear();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(WaitForOutput(kUp)) << output.toStdString();
    }

    // SIGINT, as Ctrl+C on the box's console: the program ends with code 1.
    void Stop()
    {
        ::kill(pid_t(server.processId()), SIGINT);
        ASSERT_TRUE(server.waitForFinished(20000)) << output.toStdString();
        EXPECT_EQ(server.exitCode(), 1);
    }

    static void Write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QByteArray Read(const QString& name) const
    {
        QFile file(cfg + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool WaitForOutput(const QString& text, int timeoutMs = 30000)
    {
        return WaitForProcessOutput(server, output, text, timeoutMs);
    }

    const KsPorts ports = nettest::TestPorts();
    QTemporaryDir home;
    QString cfg; // the application folder's cfg folder
    NetSettingsStandIn netSettings;
    QProcess server;
    QString output;
};
