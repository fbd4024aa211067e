#pragma once

// The program itself with a simulated probe, as a client meets it: a user connection, a
// session taken up and a project file that brings the link up. Shared by the process tests
// of the capture road.

#include "testsupport/GrpcCalls.h"
#include "testsupport/ProcessOutput.h"
#include "testsupport/TestPorts.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

namespace proctest {

using namespace grpccalls;

constexpr quint64 kRate = 10312500000ull; // the simulated probe's lanes run at it
constexpr const char* kClient = "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}";

// The program ignores SIGXFSZ, so that a test that limits its file sizes sees failed writes
// and not a killed program; nothing else changes for it.
class ServerProcess : public QProcess
{
protected:
    void setupChildProcess() override { std::signal(SIGXFSZ, SIG_IGN); }
};

class CaptureProcessFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const QString usb = home.path() + "/usb";
        ASSERT_TRUE(QDir().mkpath(usb));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("ULS_USB", "sim");
        env.insert("ULS_USB_SIM_DIR", usb);
        env.insert("ULS_USB_SIM_PROBES", "1");
        env.insert(KsPorts::kTestEnvironment, ports.ToText());
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        ASSERT_TRUE(nettest::WaitForFreePorts(ports))
            << "a port of " << ports.ToText().toStdString() << " is still held";
        server.start(ULSERVER_PROGRAM, QStringList());
        ASSERT_TRUE(WaitForOutput("System up and running.")) << output.toStdString();
        management = StubOn(ports.management);
    }

    void TearDown() override { KillAndReap(server); }

    bool WaitForOutput(const QString& text, int timeoutMs = 30000)
    {
        return WaitForProcessOutput(server, output, text, timeoutMs);
    }

    // What the program printed and its own log, where the link's coming up stands.
    QString Output()
    {
        output += QString::fromUtf8(server.readAll());
        QDirIterator it(home.path(), {"KarvoManLog.html"}, QDir::Files, QDirIterator::Subdirectories);
        QFile file(it.hasNext() ? it.next() : QString());
        return output +
               (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(200000)) : QString());
    }

    // SessionUse connect of the fixture's client to its session: the reply (port and folder).
    zelGrpc::SessionUseReply UseSession()
    {
        zelGrpc::SessionUseRequest use;
        use.set_sessionuuid(session);
        use.set_username("user");
        use.set_connect(true);
        use.set_clientname("road client");
        use.set_clientuuid(kClient);
        return Call(*management, &Stub::SessionUse, use);
    }

    // The default user, the first default session and its first logical unit, taken up.
    void TakeUpSession()
    {
        ASSERT_TRUE(
            Call(*management, &Stub::ConnectUser, ConnectRequest("user", "user", ports.management)).success())
            << LastError(*management);

        ASSERT_NO_FATAL_FAILURE(OpenFirstSessionToAll(*management, session, logicalUnit));

        const auto taken = UseSession();
        ASSERT_TRUE(taken.success()) << LastError(*management);
        ASSERT_GE(taken.portnr(), ports.firstCapture);
        ASSERT_LE(taken.portnr(), ports.lastCapture);
        port = taken.portnr();
        targetFolder = QString::fromStdString(taken.targetfolder());
        unit = StubOn(port);
    }

    // A project file for the logical unit with one capture unit of 256 MB; the link comes up
    // behind the reply.
    void BringLinkUp()
    {
        zelGrpc::SendProjectFileRequest project;
        project.set_sessionuuid(session);
        project.set_logicalunituuid(logicalUnit);
        project.set_filename("design.prj");
        project.set_filecontent(std::string("project\r\n\0bytes", 15));
        project.set_txlanerate(kRate);
        project.set_rxlanerate(kRate);
        project.set_nroflanes(4);
        project.set_xceivertype("gtyup");
        project.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
        project.add_memorysegment()->set_size(256); // the logical unit's first capture unit
        project.set_ipuuid("ffeeddcc-bbaa-9988-7766-554433221100");
        ASSERT_TRUE(Call(*unit, &Stub::SendProjectFile, project).success()) << LastError(*unit);

        const QRegularExpression up("Link \\d+ up and running\\.");
        QElapsedTimer clock;
        clock.start();
        while (!Output().contains(up) && clock.elapsed() < 20000)
            QThread::msleep(100);
        ASSERT_TRUE(Output().contains(up)) << Output().toStdString();
    }

    const KsPorts ports = nettest::TestPorts();
    QTemporaryDir home;
    ServerProcess server;
    QString output;
    std::unique_ptr<Stub> management;
    std::unique_ptr<Stub> unit;
    quint32 session = 0;
    quint32 logicalUnit = 0;
    quint32 port = 0;
    QString targetFolder; // as SessionUse answered it
};

} // namespace proctest
