#pragma once

// The program itself, started by a test as a user starts it: its per-user data location in a
// temporary folder of the test's own, its ports those of the test program, talked to over
// loopback as a client in another process.

#include "base/VelVersion.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/ProcessOutput.h"
#include "testsupport/TestPorts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

class UlServerProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert(KsPorts::kTestEnvironment, ports.ToText());
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override { KillAndReap(server); }

    // Once the ports of an earlier program of this test program are free.
    void Start()
    {
        ASSERT_TRUE(nettest::WaitForFreePorts(ports))
            << "a port of " << ports.ToText().toStdString() << " is still held";
        StartNow();
    }
    // For a test that takes one of the ports itself, after it waited for them to be free.
    void StartNow() { server.start(ULSERVER_PROGRAM, QStringList()); }

    // With the simulated USB bus of a folder of the test's own, holding the probes named.
    void StartWithSimulatedBus(const std::vector<std::string>& probes)
    {
        UseSimulatedBus(probes);
        Start();
    }

    void UseSimulatedBus(const std::vector<std::string>& probes)
    {
        usbFolder = (home.path() + "/usb").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(usbFolder)));
        QProcessEnvironment env = server.processEnvironment();
        env.insert("ULS_USB", "sim");
        env.insert("ULS_USB_SIM_DIR", QString::fromStdString(usbFolder));
        env.insert("ULS_USB_SIM_PROBES", QString::number(probes.size()));
        server.setProcessEnvironment(env);
    }

    bool WaitForOutput(const QString& text, int timeoutMs = 20000)
    {
        return WaitForProcessOutput(server, output, text, timeoutMs);
    }

    int WaitForExit(int timeoutMs)
    {
        EXPECT_TRUE(server.waitForFinished(timeoutMs)) << output.toStdString();
        output += QString::fromUtf8(server.readAll());
        return server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1000;
    }

    void Signal(int signal) { ::kill(pid_t(server.processId()), signal); }

    // SIGKILL: the program gets no chance to finish what it writes.
    void KillHard()
    {
        Signal(SIGKILL);
        server.waitForFinished(60000);
        output += QString::fromUtf8(server.readAll());
    }

    // The program's application folder and the home root that client paths' "HOME" names.
    QString AppFolder() const { return home.path() + "/data/UlServer/halvern/" + kVelVersion; }
    QString CfgFolder() const { return AppFolder() + "/cfg"; }
    QString HomeRoot() const { return AppFolder() + "/home"; }

    QString HtmlLog() const
    {
        QDirIterator it(home.path(), {"KarvoManLog.html"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return QString();
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    // On the management port, or on port.
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> Stub(int port = 0) const
    {
        if (port == 0)
            port = ports.management;
        return zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                             grpc::InsecureChannelCredentials()));
    }

    // Every RPC but Version, Ping, ConnectUser, EnableIrq and LastError needs a user
    // connection of the calling address: the default account's.
    bool Connect(zelGrpc::ZelGrpc::Stub* stub) const
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        // A connection to an earlier program on the port may still be backing off.
        context.set_wait_for_ready(true);
        zelGrpc::ConnectUserReply connected;
        return stub->ConnectUser(&context, grpccalls::ConnectRequest("user", "user", ports.management),
                                 &connected)
                   .ok() &&
               connected.success();
    }

    const KsPorts ports = nettest::TestPorts();
    QTemporaryDir home;
    QProcess server;
    QString output;
    std::string usbFolder;
};
