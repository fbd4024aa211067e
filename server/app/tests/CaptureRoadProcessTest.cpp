// A client's road to a capture, against the program itself with a simulated probe: a user
// connection, a session taken up, a project file that brings the link up, then the capture
// unit's features and ranges, the register accesses on the session's capture port and its
// refusal of a logical unit it does not know.

#include "proto/ZelGrpc.grpc.pb.h"
#include "server/KsErrorCodes.h"
#include "server/app/tests/ProcessOutput.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;

constexpr quint64 kRate = 10312500000ull; // the simulated probe's lanes run at it
constexpr const char* kClient = "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}";

std::unique_ptr<Stub> StubOn(quint32 port)
{
    return zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                         grpc::InsecureChannelCredentials()));
}

template <typename Req, typename Rep>
Rep Call(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*), const Req& req)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    Rep reply;
    const grpc::Status status = (stub.*rpc)(&context, req, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

class CaptureRoadProcessTest : public ::testing::Test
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
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(ULSERVER_PROGRAM, QStringList());
        ASSERT_TRUE(WaitForOutput("System up and running.")) << output.toStdString();
        management = StubOn(5000);
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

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

    std::string LastError(Stub& stub)
    {
        const auto reply = Call(stub, &Stub::LastError, zelGrpc::LastErrorRequest());
        std::string all;
        for (const zelGrpc::ErrorReply& e : reply.error())
            all += QString("0x%1 ").arg(quint32(e.error()), 8, 16, QChar('0')).toStdString() +
                   e.errormessage() + "\n";
        return all;
    }

    // The default user, the first default session and its first logical unit, taken up.
    void TakeUpSession()
    {
        zelGrpc::ConnectUserRequest connect;
        connect.set_username("user");
        connect.set_password(
            QCryptographicHash::hash("user", QCryptographicHash::Sha512).toHex().toStdString());
        connect.set_ipaddress("127.0.0.1");
        connect.set_portnr(5000);
        ASSERT_TRUE(Call(*management, &Stub::ConnectUser, connect).success()) << LastError(*management);

        zelGrpc::GetSessionInfoRequest byIndex;
        byIndex.set_byindex(true);
        byIndex.set_index(0);
        const auto info = Call(*management, &Stub::GetSessionInfo, byIndex);
        ASSERT_TRUE(info.success()) << LastError(*management);
        ASSERT_GT(info.sessioninfo().logicalunit_size(), 0);
        session = info.sessioninfo().uuid();
        logicalUnit = info.sessioninfo().logicalunit(0).uuid();

        // The default session admits no one by name: the administrator opens it to all.
        zelGrpc::SessionUpdateRequest update;
        update.mutable_sessionupdate()->set_uuid(session);
        update.mutable_sessionupdate()->set_name(info.sessioninfo().name());
        update.mutable_usersupdate()->set_allowallusers(true);
        ASSERT_TRUE(Call(*management, &Stub::SessionUpdate, update).success()) << LastError(*management);

        zelGrpc::SessionUseRequest use;
        use.set_sessionuuid(session);
        use.set_username("user");
        use.set_connect(true);
        use.set_clientname("road client");
        use.set_clientuuid(kClient);
        const auto taken = Call(*management, &Stub::SessionUse, use);
        ASSERT_TRUE(taken.success()) << LastError(*management);
        ASSERT_GE(taken.portnr(), 6001u);
        unit = StubOn(taken.portnr());
    }

    QTemporaryDir home;
    QProcess server;
    QString output;
    std::unique_ptr<Stub> management;
    std::unique_ptr<Stub> unit;
    quint32 session = 0;
    quint32 logicalUnit = 0;
};

TEST_F(CaptureRoadProcessTest, AProjectFileBringsTheLinkUpAndTheCapturePortAnswersFromTheProbe)
{
    TakeUpSession();
    ASSERT_NE(unit, nullptr);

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

    // The link comes up behind the reply.
    QElapsedTimer clock;
    clock.start();
    while (!Output().contains(QRegularExpression("Link \\d+ up and running\\.")) && clock.elapsed() < 20000)
        QThread::msleep(100);
    ASSERT_TRUE(Output().contains(QRegularExpression("Link \\d+ up and running\\.")))
        << Output().toStdString();

    // The probe's channel group and its ranges; asked twice, the same answers, so the first
    // questions left nothing behind.
    zelGrpc::CaptureFeaturesRequest features;
    features.set_logicalunituuid(logicalUnit);
    zelGrpc::CaptureRangesRequest ranges;
    ranges.set_logicalunituuid(logicalUnit);
    ranges.set_samplewidth(64);
    ranges.set_ipmemory(4096);
    ranges.set_init(true);
    for (int round = 0; round < 2; ++round) {
        const auto groups = Call(*unit, &Stub::CaptureFeatures, features);
        ASSERT_EQ(groups.channelgroup_size(), 1) << LastError(*unit);
        EXPECT_EQ(groups.channelgroup(0).name(), "QSFP0");
        EXPECT_EQ(groups.channelgroup(0).indices_size(), 4);
        const auto answer = Call(*unit, &Stub::CaptureRanges, ranges);
        ASSERT_TRUE(answer.success()) << LastError(*unit);
        EXPECT_EQ(answer.nrofcapturesrange().min(), 1u);
        EXPECT_GT(answer.nrofcapturesrange().max(), 1u);
        EXPECT_EQ(answer.samplespercapturerange().max(), 4096u);
        EXPECT_GT(answer.samplespercapturelist_size(), 0);
    }

    // A probe read gives exactly one value.
    zelGrpc::MmrAccesProbeRequest probeRead;
    probeRead.set_bank(0);
    probeRead.mutable_mmracces()->set_type(0);
    probeRead.mutable_mmracces()->set_addr(0);
    const auto probeReply = Call(*unit, &Stub::MmrAccesProbe, probeRead);
    EXPECT_TRUE(probeReply.success()) << LastError(*unit);
    EXPECT_EQ(probeReply.data_size(), 1);

    // Written, then read back from the scratch register (the platform registers are 16 bits wide).
    for (bool write : {true, false}) {
        zelGrpc::MmrAccessRequest access;
        access.set_write(write);
        access.set_address(0);
        access.set_data(write ? 0xC35Au : 0);
        access.set_mask(0xFFFFFFFF);
        const auto reply = Call(*unit, &Stub::MmrAccess, access);
        ASSERT_TRUE(reply.success()) << LastError(*unit);
        if (!write) {
            EXPECT_EQ(reply.data(), 0xC35Au);
        }
    }

    // A logical unit the server does not know: the lookup's code, and no answer invented.
    zelGrpc::CaptureFeaturesRequest unknown;
    zelGrpc::CaptureFeaturesReply none;
    unknown.set_logicalunituuid(logicalUnit + 0x1000);
    none = Call(*unit, &Stub::CaptureFeatures, unknown);
    EXPECT_EQ(none.channelgroup_size(), 0);
    EXPECT_NE(LastError(*unit).find("0x8003000c"), std::string::npos);
    zelGrpc::CaptureRangesRequest unknownRanges;
    unknownRanges.set_logicalunituuid(logicalUnit + 0x1000);
    EXPECT_FALSE(Call(*unit, &Stub::CaptureRanges, unknownRanges).success());
    EXPECT_NE(LastError(*unit).find("0x8003000c"), std::string::npos);
    // The port still answers the probe after the refusals.
    EXPECT_EQ(Call(*unit, &Stub::MmrAccesProbe, probeRead).data_size(), 1);
}

} // namespace
