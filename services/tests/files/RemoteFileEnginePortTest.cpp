/*
 * Starts a management engine on a real port and drives it with a gRPC client over loopback, so a
 * request passes through the engine's service to its RemoteFileIo and back. A file is opened and
 * then mapped by the handle received, after which an absolute path is refused. That refusal is
 * followed two ways: as the last error the client asks for and as a log line the engine emits.
 */
#include "FilesTestSupport.h"

#include "common/KsErrorCodes.h"
#include "services/KsEngineManagement.h"
#include "testsupport/TestPorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// The management engine itself on its port (the test program's own): its RemoteFileIo serves
// the file RPCs and logs through the engine.

namespace filestest {
namespace {

TEST(RemoteFileEnginePortTest, TheManagementEngineServesFilesOnItsPort)
{
    const quint16 port = nettest::TestPorts().management;
    const QString home = KsHomeRoot();
    QDir(home).removeRecursively();
    WriteFile(home + "/u/f.bin", Pattern(4096));

    KsEngineManagement engine(KsServerRoles(), nullptr, nullptr);
    QStringList lines;
    // A direct connection appends to lines on the emitting thread. The engine emits on the thread
    // it lives on, which is this one, so no lock is needed.
    QObject::connect(
        &engine, &KsEngine::Log, &engine,
        [&](const QString& text, VelLog::MessageType, bool) { lines << text; }, Qt::DirectConnection);
    VelRes started = engine.Start(port);
    ASSERT_FALSE(started.HasError()) << started.ToString().toStdString();
    ASSERT_NE(engine.getRemoteFileIo(), nullptr);
    // As after a ConnectUser from this address.
    auto* service = qobject_cast<KsGrpcServiceMangement*>(engine.getService());
    ASSERT_NE(service, nullptr);
    service->getPeerConnections().Add(1, QHostAddress(QHostAddress::LocalHost));

    auto stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                              grpc::InsecureChannelCredentials()));
    const zelGrpc::FileOpenReply opened = Call(*stub, &Stub::FileOpen, OpenRequest("HOME/u/f.bin", 1));
    ASSERT_TRUE(opened.success());
    const zelGrpc::FileMapReply mapped = Call(*stub, &Stub::FileMap, MapRequest(opened.handle(), 0, 4096));
    QByteArray plain;
    ASSERT_TRUE(Gunzip(mapped.buf(), plain));
    EXPECT_EQ(plain, Pattern(4096));
    EXPECT_FALSE(Call(*stub, &Stub::FileOpen, OpenRequest("/etc/passwd", 1)).success());
    const zelGrpc::LastErrorReply last = Call(*stub, &Stub::LastError, zelGrpc::LastErrorRequest());
    ASSERT_EQ(last.error_size(), 1);
    EXPECT_EQ(quint32(last.error(0).error()), KsErr::RemoteAbsolutePathUnsupported);
    // The engine passes its parts' log lines on from the thread it lives on.
    QElapsedTimer clock;
    clock.start();
    // Log lines arrive through events of this thread, so processEvents has to deliver them. The 5
    // seconds turn a missing line into a failed check instead of a hang.
    while (lines.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.value(0).contains("/etc/passwd")) << lines.join('|').toStdString();

    engine.Stop();
    QDir(home).removeRecursively();
}

} // namespace
} // namespace filestest
