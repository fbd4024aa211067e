#include "FilesTestSupport.h"

#include "server/KsErrorCodes.h"
#include "server/tests/NetTestSupport.h"
#include "services/KsEngineManagement.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// The management engine itself on port 5000: its RemoteFileIo serves the file RPCs and
// logs through the engine.

namespace filestest {
namespace {

TEST(RemoteFileEnginePortTest, TheManagementEngineServesFilesOnItsPort)
{
    nettest::FixedPortLock portLock;
    ASSERT_TRUE(portLock.isLocked());

    const QString home = KsHomeRoot();
    QDir(home).removeRecursively();
    WriteFile(home + "/u/f.bin", Pattern(4096));

    KsEngineManagement engine(nullptr, nullptr);
    QStringList lines;
    QObject::connect(
        &engine, &KsEngine::Log, &engine,
        [&](const QString& text, VelLog::MessageType, bool) { lines << text; }, Qt::DirectConnection);
    VelRes started = engine.Start();
    ASSERT_FALSE(started.HasError()) << started.ToString().toStdString();
    ASSERT_NE(engine.getRemoteFileIo(), nullptr);
    // As after a ConnectUser from this address.
    auto* service = qobject_cast<KsGrpcServiceMangement*>(engine.getService());
    ASSERT_NE(service, nullptr);
    service->getPeerConnections().Add(1, QHostAddress(QHostAddress::LocalHost));

    auto stub =
        zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel("127.0.0.1:5000", grpc::InsecureChannelCredentials()));
    zelGrpc::FileOpenReply opened;
    {
        grpc::ClientContext ctx;
        zelGrpc::FileOpenRequest q;
        q.set_filename("HOME/u/f.bin");
        q.set_mode(1);
        ASSERT_TRUE(stub->FileOpen(&ctx, q, &opened).ok());
        ASSERT_TRUE(opened.success());
    }
    {
        grpc::ClientContext ctx;
        zelGrpc::FileMapRequest q;
        q.set_handle(opened.handle());
        q.set_size(4096);
        zelGrpc::FileMapReply r;
        ASSERT_TRUE(stub->FileMap(&ctx, q, &r).ok());
        QByteArray plain;
        ASSERT_TRUE(Gunzip(r.buf(), plain));
        EXPECT_EQ(plain, Pattern(4096));
    }
    {
        grpc::ClientContext ctx;
        zelGrpc::FileOpenRequest q;
        q.set_filename("/etc/passwd");
        q.set_mode(1);
        zelGrpc::FileOpenReply r;
        ASSERT_TRUE(stub->FileOpen(&ctx, q, &r).ok());
        EXPECT_FALSE(r.success());
    }
    grpc::ClientContext ctx;
    zelGrpc::LastErrorRequest q;
    zelGrpc::LastErrorReply last;
    ASSERT_TRUE(stub->LastError(&ctx, q, &last).ok());
    ASSERT_EQ(last.error_size(), 1);
    EXPECT_EQ(quint32(last.error(0).error()), KsErr::RemoteAbsolutePathUnsupported);
    // The engine passes its parts' log lines on from the thread it lives on.
    QElapsedTimer clock;
    clock.start();
    while (lines.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.value(0).contains("/etc/passwd")) << lines.join('|').toStdString();

    engine.Stop();
    QDir(home).removeRecursively();
}

} // namespace
} // namespace filestest
