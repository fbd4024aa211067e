// The program under faults, as users meet them: killed while it writes its files, clients
// that vanish in the middle of a stream, a thousand idle connections beside busy clients, and
// requests full of random values. The program runs in a temporary application folder with a
// simulated probe and is talked to over loopback.

#include "app/tests/LoopbackProxy.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"
#include "services/tests/sdf/SdfJobsTestSupport.h"
#include "testsupport/CaptureRequests.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/UlServerProcess.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using ZStub = zelGrpc::ZelGrpc::Stub;
using Clock = std::chrono::system_clock;

constexpr const char* kReady = "System up and running.";
constexpr const char* kClient = "{0d6b1f3e-7a29-4c57-b1e4-93c2a8f05e71}";
constexpr quint64 kLaneRate = 10312500000ull; // the simulated probe's lanes run at it

// The seed of a run's random choices: ULS_TEST_SEED when set, else the clock; printed, so a
// failing run can be played again.
uint64_t RunSeed(const char* what)
{
    const char* given = std::getenv("ULS_TEST_SEED");
    const uint64_t seed =
        given ? std::strtoull(given, nullptr, 0) : uint64_t(Clock::now().time_since_epoch().count());
    std::cout << what << ": seed " << seed << " (ULS_TEST_SEED=" << seed << " plays it again)" << std::endl;
    return seed;
}

template <typename Req, typename Rep>
grpc::Status CallOnce(ZStub& stub, grpc::Status (ZStub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
                      const Req& req, Rep* reply, int seconds = 20)
{
    grpc::ClientContext context;
    context.set_deadline(Clock::now() + std::chrono::seconds(seconds));
    return (stub.*rpc)(&context, req, reply);
}

bool Ping(ZStub& stub, quint32 id, int seconds = 5)
{
    zelGrpc::PingRequest ping;
    ping.set_pingid(id);
    zelGrpc::PingReply pong;
    return CallOnce(stub, &ZStub::Ping, ping, &pong, seconds).ok() && pong.pongid() == id;
}

// A whole DownloadFile stream: its replies' uncompressed byte count is not known here, so the
// call counts as answered when the last chunk came with endOfFile and progress 100.
bool DownloadsWhole(ZStub& stub, const std::string& name, int seconds = 60)
{
    grpc::ClientContext context;
    context.set_deadline(Clock::now() + std::chrono::seconds(seconds));
    zelGrpc::DownloadFileRequest request;
    request.set_filename(name);
    auto reader = stub.DownloadFile(&context, request);
    zelGrpc::DownloadFileReply reply;
    bool ended = false;
    while (reader->Read(&reply)) {
        if (reply.endoffile())
            ended = reply.progress() == 100 && reply.success() && !reply.aborted();
    }
    return reader->Finish().ok() && ended;
}

QByteArray FileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

class ReliabilityProcessTest : public UlServerProcessFixture
{
protected:
    // The program with one simulated probe, up and running.
    void StartUp()
    {
        StartWithSimulatedBus({"probe1"});
        ASSERT_TRUE(WaitForOutput(kReady, 60000)) << output.toStdString();
        management = Stub();
        ASSERT_TRUE(Connect(management.get())) << output.toStdString();
    }

    // The first default session opened to all users and taken up: its capture port.
    void TakeUpSession()
    {
        ASSERT_NO_FATAL_FAILURE(grpccalls::OpenFirstSessionToAll(*management, session, logicalUnit));

        zelGrpc::SessionUseReply taken;
        ASSERT_TRUE(CallOnce(*management, &ZStub::SessionUse, UseRequest(), &taken).ok());
        ASSERT_TRUE(taken.success());
        ASSERT_GE(taken.portnr(), ports.firstCapture);
        unitPort = taken.portnr();
        unit = Stub(int(unitPort));
        targetFolder = QString::fromStdString(taken.targetfolder());
    }

    // The test's client takes the session up (again, when it holds it already).
    zelGrpc::SessionUseRequest UseRequest() const
    {
        zelGrpc::SessionUseRequest use;
        use.set_sessionuuid(session);
        use.set_username("user");
        use.set_connect(true);
        use.set_clientname("reliability client");
        use.set_clientuuid(kClient);
        return use;
    }

    // A project file for the session's logical unit, and its link up behind the reply.
    void BringTheLinkUp()
    {
        zelGrpc::SendProjectFileRequest project;
        project.set_sessionuuid(session);
        project.set_logicalunituuid(logicalUnit);
        project.set_filename("design.prj");
        project.set_filecontent("project");
        project.set_txlanerate(kLaneRate);
        project.set_rxlanerate(kLaneRate);
        project.set_nroflanes(4);
        project.set_xceivertype("gtyup");
        project.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
        project.add_memorysegment()->set_size(256);
        project.set_ipuuid("ffeeddcc-bbaa-9988-7766-554433221100");
        zelGrpc::SendProjectFileReply sent;
        ASSERT_TRUE(CallOnce(*unit, &ZStub::SendProjectFile, project, &sent).ok());
        ASSERT_TRUE(sent.success());
        const QRegularExpression up("Link \\d+ up and running\\.");
        QElapsedTimer clock;
        clock.start();
        while (!(output + HtmlLog()).contains(up) && clock.elapsed() < 30000)
            WaitForOutput("up and running.", 200);
        ASSERT_TRUE((output + HtmlLog()).contains(up)) << output.toStdString();
    }

    // A file of random bytes under the home root, which gzip cannot shrink.
    QString WriteRandomFile(const QString& relative, qint64 bytes, uint64_t seed)
    {
        const QString path = HomeRoot() + "/" + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        std::mt19937_64 random(seed);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < bytes; done += block.size()) {
            for (int i = 0; i + 8 <= block.size(); i += 8) {
                const uint64_t word = random();
                memcpy(block.data() + i, &word, 8);
            }
            file.write(block.constData(), qMin<qint64>(block.size(), bytes - done));
        }
        return "HOME/" + relative;
    }

    // Empty while the program runs, else what it printed.
    std::string Running()
    {
        if (!server.waitForFinished(0) && server.state() == QProcess::Running)
            return std::string();
        output += QString::fromUtf8(server.readAll());
        return "the program has ended (exit status " + std::to_string(server.exitStatus()) + ", code " +
               std::to_string(server.exitCode()) + "): " + output.right(20000).toStdString() +
               "\nits log ends:\n" + HtmlLog().right(3000).toStdString();
    }

    // Asks for the capture's state until done holds or timeoutMs have passed; the last answer.
    zelGrpc::CaptureStateReply
    WaitForCapture(const std::function<bool(const zelGrpc::CaptureStateReply&)>& done, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        zelGrpc::CaptureStateReply reply;
        do {
            reply = proctest::CaptureState(*unit, logicalUnit);
            if (done(reply))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (clock.elapsed() < timeoutMs);
        return reply;
    }

    std::unique_ptr<ZStub> management;
    std::unique_ptr<ZStub> unit;
    quint32 unitPort = 0;
    quint32 session = 0;
    quint32 logicalUnit = 0;
    QString targetFolder; // the program's path of the session's folder, as SessionUse answered it
};

// ---------------------------------------------------------------------------------------
// The program killed while it writes.

// A configuration file of the XML kind, whole: it parses, and names its document type.
std::string XmlFault(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot be opened";
    QDomDocument document;
    QString error;
    if (!document.setContent(file.readAll(), &error))
        return "does not parse: " + error.toStdString();
    if (document.doctype().name().isEmpty() || document.documentElement().tagName() != "Root")
        return "is no configuration file";
    return std::string();
}

// The accounts file of an earlier run, with enough accounts that every save takes a while.
void WriteAccounts(const QString& path, int count)
{
    QByteArray text = "<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n";
    for (int i = 0; i < count; ++i)
        text +=
            QString(" <UserAccount fullName=\"Earlier %1\" userName=\"earlier%1\" password=\"%2\" role=\"2\" "
                    "emailAddress=\"earlier%1@example.com\" creationDate=\"\" creationTime=\"\" "
                    "expirationDate=\"\" expirationTime=\"\"/>\n")
                .arg(i)
                .arg(QString(128, QChar('a')))
                .toUtf8();
    text += "</Root>\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
}

TEST_F(ReliabilityProcessTest, AKillWhileAccountsAndSessionsAreWrittenLosesNothingConfirmed)
{
    std::mt19937_64 random(RunSeed("kills while accounts and sessions are written"));
    // Accounts of an earlier run, enough that each save takes a while; sealed with few
    // iterations, so that sealing does not drown the saves.
    ASSERT_NO_FATAL_FAILURE(WriteAccounts(CfgFolder() + "/ServerAccounts.bin", 400));
    {
        QFile settings(CfgFolder() + "/AccountSettings.ini");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nPasswordHashIterations=1000\n");
    }
    std::set<std::string> accounts; // confirmed: AddUser answered success
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(StartUp());
        std::mutex confirmedMutex; // over accounts and sessions
        const size_t accountsBefore = accounts.size();
        std::set<quint32> sessions;
        std::atomic<bool> stop{false};
        std::thread accountWriter([&] {
            pthread_setname_np(pthread_self(), "AccountWriter");
            auto stub = Stub();
            for (int i = 0; !stop; ++i) {
                const std::string name = "r" + std::to_string(round) + "u" + std::to_string(i);
                zelGrpc::AddUserRequest add;
                add.mutable_userinfo()->set_username(name);
                add.mutable_userinfo()->set_fullname("Account " + name);
                add.mutable_userinfo()->set_role(2);
                add.set_password(grpccalls::PasswordDigest(name.c_str()));
                zelGrpc::AddUserReply added;
                if (CallOnce(*stub, &ZStub::AddUser, add, &added, 5).ok() && added.success()) {
                    std::lock_guard<std::mutex> lock(confirmedMutex);
                    accounts.insert(name);
                }
            }
        });
        std::thread sessionWriter([&] {
            pthread_setname_np(pthread_self(), "SessionWriter");
            auto stub = Stub();
            for (int i = 0; !stop; ++i) {
                zelGrpc::SessionNewUuidReply id;
                if (!CallOnce(*stub, &ZStub::SessionNewUuid, zelGrpc::SessionNewUuidRequest(), &id, 5).ok() ||
                    !id.success())
                    continue;
                zelGrpc::SessionAddRequest add;
                add.mutable_sessioninfo()->set_uuid(id.uuid());
                add.mutable_sessioninfo()->set_name("session " + std::to_string(i));
                add.mutable_sessioninfo()->mutable_users()->set_allowallusers(true);
                zelGrpc::SessionAddReply added;
                if (CallOnce(*stub, &ZStub::SessionAdd, add, &added, 5).ok() && added.success()) {
                    std::lock_guard<std::mutex> lock(confirmedMutex);
                    sessions.insert(id.uuid());
                }
            }
        });
        // Some time into the writes, at a point of the seed's choosing.
        const auto started = Clock::now();
        while (Clock::now() - started < std::chrono::seconds(10)) {
            {
                std::lock_guard<std::mutex> lock(confirmedMutex);
                if (sessions.size() >= 5 && accounts.size() >= accountsBefore + 5)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        KillHard();
        stop = true;
        accountWriter.join();
        sessionWriter.join();
        ASSERT_FALSE(accounts.empty());
        ASSERT_FALSE(sessions.empty());

        // Every XML file of the cfg folder whole; nothing kept aside as unreadable.
        for (const QString& name : QDir(CfgFolder()).entryList(QDir::Files | QDir::Hidden)) {
            EXPECT_FALSE(name.contains("unreadable")) << name.toStdString();
            if (name.endsWith(".cfg") || name == "ServerAccounts.bin") {
                EXPECT_EQ(XmlFault(CfgFolder() + "/" + name), "") << name.toStdString();
            }
        }
        // The sessions file holds every session that was confirmed.
        QFile sessionsFile(CfgFolder() + "/Sessions.cfg");
        ASSERT_TRUE(sessionsFile.open(QIODevice::ReadOnly));
        QDomDocument sessionsDocument;
        ASSERT_TRUE(sessionsDocument.setContent(sessionsFile.readAll()));
        std::set<quint32> stored;
        const QDomNodeList elements = sessionsDocument.elementsByTagName("Session");
        for (int i = 0; i < elements.size(); ++i)
            stored.insert(elements.at(i).toElement().attribute("uuid").toUInt());
        for (quint32 uuid : sessions)
            EXPECT_EQ(stored.count(uuid), 1u)
                << "session " << uuid << " was confirmed but is not in Sessions.cfg";

        // The next start reads every file and knows every confirmed account.
        output.clear();
        ASSERT_NO_FATAL_FAILURE(StartUp());
        EXPECT_FALSE(output.contains("cannot be read")) << output.toStdString();
        zelGrpc::GetUsersInfoReply users;
        ASSERT_TRUE(CallOnce(*management, &ZStub::GetUsersInfo, zelGrpc::GetUsersInfoRequest(), &users).ok());
        std::set<std::string> known;
        for (const zelGrpc::UserInfo& user : users.userinfolist())
            known.insert(user.username());
        EXPECT_EQ(known.count("earlier399"), 1u);
        for (const std::string& name : accounts)
            EXPECT_EQ(known.count(name), 1u) << "account " << name << " was confirmed but is gone";
        std::cout << "round " << round << ": " << accounts.size() << " accounts and " << sessions.size()
                  << " sessions confirmed so far" << std::endl;
        KillHard();
    }
}

TEST_F(ReliabilityProcessTest, AKillDuringABusOperationLeavesTheFileAsItWasOrComplete)
{
    std::mt19937_64 random(RunSeed("kills during bus operations"));
    const QString path = HomeRoot() + "/user1/cap.sdf";
    ASSERT_EQ(sdfjobstest::WriteStdSdf(path, 10000000), 0);
    QByteArray before = FileHash(path);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        output.clear();
        ASSERT_NO_FATAL_FAILURE(StartUp());
        ASSERT_NO_FATAL_FAILURE(TakeUpSession());
        // The kill comes with a progress reply of the seed's choosing, or with the final one
        // when a calm machine ends the operation sooner.
        const int killAt = 1 + int(random() % 3);
        {
            grpc::ClientContext context;
            context.set_deadline(Clock::now() + std::chrono::seconds(120));
            zelGrpc::SdfCreateBusRequest request;
            request.set_filename("HOME/user1/cap.sdf");
            for (int id : {1, 2, 3})
                request.add_signalid(id);
            auto reader = unit->SdfCreateBus(&context, request);
            zelGrpc::SdfCreateBusReply reply;
            bool killed = false;
            std::string seen;
            for (int replies = 1; !killed && reader->Read(&reply); ++replies) {
                seen += std::to_string(reply.progress()) + " ";
                if (replies == killAt || reply.progress() >= 100) {
                    KillHard();
                    killed = true;
                }
            }
            ASSERT_TRUE(killed) << "progress seen: " << seen;
        }
        // Killed in the middle the file says it is being appended to; a kill that came after
        // the append had ended (its final reply not read yet) finds it complete, and so does
        // one that came before the append began (the operation's thread not yet past reading
        // the file when the first progress reply went out), with the file as it was.
        bool cut = false;
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const uint8_t state = uint8_t(file.read(1).at(0));
            ASSERT_TRUE(state == Sdf::StateAppending || state == Sdf::StateComplete) << int(state);
            cut = state == Sdf::StateAppending;
        }
        const bool untouched = !cut && FileHash(path) == before;

        ASSERT_NO_FATAL_FAILURE(StartUp());
        SignalDataBaseDecoder decoder;
        EXPECT_EQ(decoder.Open(SdfFileLocal(path)), 0) << "killed at progress reply " << killAt;
        if (cut) {
            EXPECT_EQ(FileHash(path), before) << "killed at progress reply " << killAt;
            EXPECT_TRUE(HtmlLog().contains("was put back as it was before a bus operation that did not end"))
                << output.toStdString();
        } else if (!untouched) {
            // The new bus of three bits, after the file's last signal.
            const SignalDefinition* bus = decoder.FindSignal(8);
            ASSERT_NE(bus, nullptr);
            EXPECT_EQ(bus->width, 3u);
            before = FileHash(path);
        }
        KillHard();
    }
}

bool Opens(const QString& path)
{
    return SignalDataBaseDecoder().Open(SdfFileLocal(path)) == 0;
}

// Empty when the file reads as a whole samples file of the given rows (every signal readable to
// its last change), else what is wrong; a file the reader refuses is no fault here.
std::string WholeOrRefused(const QString& path, uint64_t rows)
{
    SignalDataBaseDecoder decoder;
    if (decoder.Open(SdfFileLocal(path)) != 0)
        return std::string();
    if (decoder.Info().rowCount != rows)
        return "opens with " + std::to_string(decoder.Info().rowCount) + " rows";
    for (uint32_t id : decoder.SignalIds()) {
        ValueRequest request;
        request.signalId = id;
        uint64_t last = 0;
        for (SignalValue* v = decoder.ValueAt(request); v; v = decoder.Next())
            last = v->Sample();
        if (decoder.ReadFailed() || last >= rows)
            return "signal " + std::to_string(id) + " cannot be read whole";
    }
    return std::string();
}

// An export of a samples file through the hardware-unit port: true when it ended in success.
bool Exports(ZStub& unit, const QString& clientName)
{
    grpc::ClientContext context;
    context.set_deadline(Clock::now() + std::chrono::seconds(60));
    zelGrpc::SdfExportRequest request;
    request.set_sdffile(clientName.toStdString());
    request.set_fileformat(zelGrpc::SdfExportRequest::CsvDiff);
    auto reader = unit.SdfExport(&context, request);
    zelGrpc::SdfExportReply reply;
    bool succeeded = false;
    while (reader->Read(&reply))
        succeeded = reply.success() && reply.progress() == 100 && !reply.aborted();
    return reader->Finish().ok() && succeeded;
}

// A million rows: their encoding writes a samples file of some 18 MB, long enough for a kill
// to find it at work.
constexpr uint32_t kKilledCaptures = 256;
constexpr uint32_t kKilledSamples = 4096;

// A bus of signals 2 and 3 made in a samples file: true when the operation ended in success.
bool CreatesBus(ZStub& unit, const QString& clientName)
{
    grpc::ClientContext context;
    context.set_deadline(Clock::now() + std::chrono::seconds(60));
    zelGrpc::SdfCreateBusRequest request;
    request.set_filename(clientName.toStdString());
    request.add_signalid(2);
    request.add_signalid(3);
    auto reader = unit.SdfCreateBus(&context, request);
    zelGrpc::SdfCreateBusReply reply;
    bool succeeded = false;
    while (reader->Read(&reply))
        succeeded = reply.success() && reply.progress() == 100;
    return reader->Finish().ok() && succeeded;
}

TEST_F(ReliabilityProcessTest, AKillWhileACaptureEncodesLeavesNoSamplesFileThatReadsCompleteButIsNot)
{
    using namespace proctest;
    std::mt19937_64 random(RunSeed("kills while a capture encodes"));
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_NO_FATAL_FAILURE(TakeUpSession());
    ASSERT_NO_FATAL_FAILURE(BringTheLinkUp());
    const QString folder = targetFolder;
    ASSERT_TRUE(folder.startsWith(HomeRoot() + "/")) << folder.toStdString();
    const QString samples = folder + "/run.sdf";
    const QString temp = samples + ".tmp";
    const QString clientFolder = "HOME" + folder.mid(HomeRoot().size());
    const auto ended = [](const zelGrpc::CaptureStateReply& r) {
        return proctest::StateCodeOf(r) == CaptureStateCode::Ended;
    };

    // A finished capture, handed over: the samples file the kills must leave alone.
    ASSERT_TRUE(Call(*unit, &ZStub::SetCaptureConfig, ConfigRequest(logicalUnit, TriggeringXml())).success())
        << LastError(*unit);
    ASSERT_TRUE(StartStop(*unit, logicalUnit, true)) << LastError(*unit);
    ASSERT_EQ(proctest::StateCodeOf(WaitForCapture(ended)), CaptureStateCode::Ended) << LastError(*unit);
    ASSERT_TRUE(DeleteCapture(*unit, logicalUnit, true)) << LastError(*unit);
    ASSERT_EQ(WholeOrRefused(samples, kCaptures * kSamples), "");
    const QByteArray finished = FileHash(samples);
    ASSERT_FALSE(finished.isEmpty());

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(
            Call(*unit, &ZStub::SetCaptureConfig,
                 ConfigRequest(logicalUnit, CaptureXml(0, CounterTrigger(), kKilledCaptures, kKilledSamples)))
                .success())
            << LastError(*unit);
        ASSERT_TRUE(StartStop(*unit, logicalUnit, true)) << LastError(*unit);
        // The kill comes as the encoding starts (its header area written), a time of the seed's
        // choosing into it, once its blocks reach the file, or after its end, before the
        // delete hands the file over.
        const auto encoding = WaitForCapture([](const zelGrpc::CaptureStateReply& r) {
            return proctest::StateCodeOf(r) == CaptureStateCode::Encoding ||
                   proctest::StateCodeOf(r) == CaptureStateCode::Ended;
        });
        if (proctest::StateCodeOf(encoding) != CaptureStateCode::Encoding)
            std::cout << "the encoding was over before it was seen" << std::endl;
        if (round == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        } else if (round == 2) {
            QElapsedTimer clock;
            clock.start();
            while (QFileInfo(temp).size() <= Sdf::HeaderAreaSize && clock.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else if (round == 3) {
            EXPECT_EQ(proctest::StateCodeOf(WaitForCapture(ended)), CaptureStateCode::Ended);
        }
        KillHard();
        QFile left(temp);
        const QByteArray start = left.open(QIODevice::ReadOnly) ? left.read(1) : QByteArray();
        std::cout << "killed in round " << round << "; the temporary file "
                  << (left.exists() ? "has " + std::to_string(left.size()) + " bytes"
                                    : std::string("is not there"))
                  << (start.isEmpty() ? std::string()
                                      : ", state byte " + std::to_string(int(uint8_t(start[0]))))
                  << std::endl;

        // What the kill left: the handed-over samples file as it was, and no file under any
        // name of the capture's that reads as complete without being so.
        EXPECT_EQ(FileHash(samples).toHex(), finished.toHex());
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            if (name != "run.sdf") {
                EXPECT_EQ(WholeOrRefused(folder + "/" + name, uint64_t(kKilledCaptures) * kKilledSamples), "")
                    << name.toStdString();
            }
        }

        // The next start loads every file and knows the session as it was opened to all.
        output.clear();
        ASSERT_NO_FATAL_FAILURE(StartUp());
        EXPECT_FALSE(output.contains("cannot be read")) << output.toStdString();
        for (const QString& name : QDir(CfgFolder()).entryList({"*.cfg"}, QDir::Files)) {
            EXPECT_EQ(XmlFault(CfgFolder() + "/" + name), "") << name.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(TakeUpSession());
        ASSERT_EQ(targetFolder, folder);
        zelGrpc::GetSessionInfoRequest byUuid;
        byUuid.set_byuuid(true);
        byUuid.set_uuid(session);
        zelGrpc::GetSessionInfoReply info;
        ASSERT_TRUE(CallOnce(*management, &ZStub::GetSessionInfo, byUuid, &info).ok());
        EXPECT_TRUE(info.sessioninfo().users().allowallusers());

        // The program's own readers take none of it for complete.
        EXPECT_TRUE(Exports(*unit, clientFolder + "/run.sdf")) << LastError(*unit);
        if (QFile::exists(temp)) {
            const bool opens = Opens(temp);
            EXPECT_EQ(Exports(*unit, clientFolder + "/run.sdf.tmp"), opens);
            EXPECT_EQ(CreatesBus(*unit, clientFolder + "/run.sdf.tmp"), opens);
        }

        // A capture that ends without an encoding of its own (encoding switched off) and is
        // deleted with the update hands nothing over: the file the killed encoding left under
        // the temporary name is not its samples.
        ASSERT_NO_FATAL_FAILURE(BringTheLinkUp());
        zelGrpc::SetCaptureConfigRequest unencoded = ConfigRequest(logicalUnit, TriggeringXml());
        unencoded.mutable_karvoconfig()->set_disablewaveencoding(true);
        ASSERT_TRUE(Call(*unit, &ZStub::SetCaptureConfig, unencoded).success()) << LastError(*unit);
        ASSERT_TRUE(StartStop(*unit, logicalUnit, true)) << LastError(*unit);
        ASSERT_EQ(proctest::StateCodeOf(WaitForCapture(ended)), CaptureStateCode::Ended) << LastError(*unit);
        EXPECT_FALSE(DeleteCapture(*unit, logicalUnit, true));
        EXPECT_EQ(FileHash(samples).toHex(), finished.toHex());
        EXPECT_FALSE(QFile::exists(temp));
        EXPECT_EQ(WholeOrRefused(samples, kCaptures * kSamples), "");
    }
}

// ---------------------------------------------------------------------------------------
// A stop in the middle of a request.

// A client that takes its own session up again gets a new capture port, and the port it held
// is given back, while the management worker waits for the main thread to make the one and
// destroy the other. A Ctrl+C at any moment of it ends the program, and nothing of the ports
// outlives the parts they use.
TEST_F(ReliabilityProcessTest, ACtrlCWhileAClientsCapturePortIsReplacedEndsTheProgram)
{
    for (int delayMs = 0; delayMs < 12; ++delayMs) {
        SCOPED_TRACE("Ctrl+C " + std::to_string(delayMs) + " ms after the second SessionUse");
        output.clear();
        ASSERT_NO_FATAL_FAILURE(StartUp());
        ASSERT_NO_FATAL_FAILURE(TakeUpSession());
        // On the connected channel, so that the call leaves at once.
        std::promise<void> calling;
        std::thread again([&] {
            zelGrpc::SessionUseReply taken;
            calling.set_value();
            CallOnce(*management, &ZStub::SessionUse, UseRequest(), &taken, 60);
        });
        calling.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Signal(SIGINT);
        const bool ended = server.waitForFinished(60000);
        if (!ended)
            KillHard();
        again.join();
        output += QString::fromUtf8(server.readAll());
        ASSERT_TRUE(ended) << "still running 60 s after the Ctrl+C: " << output.right(20000).toStdString();
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << output.right(20000).toStdString();
        EXPECT_EQ(server.exitCode(), 1) << output.right(20000).toStdString();
        ASSERT_FALSE(output.contains("Sanitizer")) << output.right(20000).toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// Clients that vanish in the middle of a stream.

// Reads the first reply of a stream through the proxy, so the stream runs, then has the
// client vanish as the proxy says: its connection reset, or gone silent with the connection
// left open.
template <typename Reply>
void VanishAfterTheFirstReply(grpc::ClientReader<Reply>& reader, LoopbackProxy& proxy,
                              LoopbackProxy::Vanish how)
{
    Reply reply;
    ASSERT_TRUE(reader.Read(&reply));
    proxy.Cut(how);
}

TEST_F(ReliabilityProcessTest, ClientsThatVanishMidStreamLeaveTheServerServingOthers)
{
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_NO_FATAL_FAILURE(TakeUpSession());
    const std::string big = WriteRandomFile("user1/big.bin", 96 << 20, 1).toStdString();
    const std::string small = WriteRandomFile("user1/small.bin", 3 << 20, 2).toStdString();
    ASSERT_EQ(sdfjobstest::WriteStdSdf(HomeRoot() + "/user1/cap.sdf", 8000000), 0);

    for (LoopbackProxy::Vanish how : {LoopbackProxy::Vanish::Reset, LoopbackProxy::Vanish::Silent}) {
        SCOPED_TRACE(how == LoopbackProxy::Vanish::Reset ? "connection reset" : "client gone silent");
        {
            LoopbackProxy proxy(ports.management);
            ASSERT_NE(proxy.Port(), 0);
            auto through = Stub(proxy.Port());
            ASSERT_TRUE(Connect(through.get()));
            grpc::ClientContext context;
            zelGrpc::DownloadFileRequest request;
            request.set_filename(big);
            auto reader = through->DownloadFile(&context, request);
            ASSERT_NO_FATAL_FAILURE(VanishAfterTheFirstReply(*reader, proxy, how));
            EXPECT_TRUE(Ping(*management, 1)) << "after a download's client vanished";
            EXPECT_TRUE(DownloadsWhole(*management, small)) << "after a download's client vanished";
            context.TryCancel();
            reader->Finish();
        }
        {
            LoopbackProxy proxy{quint16(unitPort)};
            ASSERT_NE(proxy.Port(), 0);
            auto through = Stub(proxy.Port());
            grpc::ClientContext context;
            zelGrpc::SdfExportRequest request;
            request.set_sdffile("HOME/user1/cap.sdf");
            request.set_ranges("0-7999999");
            request.set_fileformat(zelGrpc::SdfExportRequest::CsvDiff);
            auto reader = through->SdfExport(&context, request);
            ASSERT_NO_FATAL_FAILURE(VanishAfterTheFirstReply(*reader, proxy, how));
            EXPECT_TRUE(Ping(*management, 2)) << "after an export's client vanished";
            EXPECT_TRUE(DownloadsWhole(*management, small)) << "after an export's client vanished";
            context.TryCancel();
            reader->Finish();
        }
    }
    EXPECT_TRUE(Ping(*management, 3));
    EXPECT_TRUE(Running().empty()) << Running();
}

TEST_F(ReliabilityProcessTest, AnEyeScanClientThatVanishesLeavesThePortServing)
{
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_NO_FATAL_FAILURE(TakeUpSession());
    ASSERT_NO_FATAL_FAILURE(BringTheLinkUp());
    const std::string small = WriteRandomFile("user1/small.bin", 3 << 20, 2).toStdString();

    for (LoopbackProxy::Vanish how : {LoopbackProxy::Vanish::Reset, LoopbackProxy::Vanish::Silent}) {
        SCOPED_TRACE(how == LoopbackProxy::Vanish::Reset ? "connection reset" : "client gone silent");
        LoopbackProxy proxy{quint16(unitPort)};
        ASSERT_NE(proxy.Port(), 0);
        auto through = Stub(proxy.Port());
        grpc::ClientContext context;
        zelGrpc::EyeScanValueRequest request;
        request.set_logicalunituuid(logicalUnit);
        request.set_channelindex(0);
        auto reader = through->EyeScanValue(&context, request);
        zelGrpc::EyeScanValueReply started;
        ASSERT_TRUE(reader->Read(&started));
        EXPECT_TRUE(started.started());

        zelGrpc::EyeScanControlRequest control;
        control.set_logicalunituuid(logicalUnit);
        control.add_config()->set_chid(0);
        control.set_start(true);
        zelGrpc::EyeScanControlReply controlled;
        ASSERT_TRUE(CallOnce(*unit, &ZStub::EyeScanControl, control, &controlled).ok());
        ASSERT_TRUE(controlled.success());
        zelGrpc::EyeScanValueReply values;
        ASSERT_TRUE(reader->Read(&values));
        EXPECT_GT(values.value_size(), 0);
        proxy.Cut(how);

        EXPECT_TRUE(Ping(*management, 5)) << "after an eye scan's client vanished";
        EXPECT_TRUE(DownloadsWhole(*management, small)) << "after an eye scan's client vanished";
        // The port's probe still answers while the scan goes on or has ended.
        zelGrpc::MmrAccesProbeRequest probeRead;
        probeRead.set_bank(0);
        probeRead.mutable_mmracces()->set_type(0);
        probeRead.mutable_mmracces()->set_addr(0);
        zelGrpc::MmrAccesProbeReply probeReply;
        EXPECT_TRUE(CallOnce(*unit, &ZStub::MmrAccesProbe, probeRead, &probeReply).ok());
        EXPECT_TRUE(probeReply.success());
        EXPECT_EQ(probeReply.data_size(), 1);

        zelGrpc::EyeScanControlRequest stop;
        stop.set_logicalunituuid(logicalUnit);
        stop.add_config()->set_chid(0);
        stop.set_stop(true);
        zelGrpc::EyeScanControlReply stopped;
        EXPECT_TRUE(CallOnce(*unit, &ZStub::EyeScanControl, stop, &stopped).ok());
        context.TryCancel();
        reader->Finish();
    }
    EXPECT_TRUE(Running().empty()) << Running();
}

// ---------------------------------------------------------------------------------------
// Many connections at once.

// Each its own connection: channels of equal arguments would share one.
std::shared_ptr<grpc::Channel> OwnChannel(int port, int id)
{
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("uls.test.connection", id);
    return grpc::CreateCustomChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                     grpc::InsecureChannelCredentials(), args);
}

TEST_F(ReliabilityProcessTest, AThousandIdleConnectionsAndSixtyFourBusyClientsLeavePingAnswered)
{
    constexpr int kIdle = 1000;
    constexpr int kBusy = 64;
    // The program starts with the usual soft limit on open files, as a user's shell gives it;
    // this test's own side needs room for all its connections.
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = kIdle + kBusy + 512;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        GTEST_SKIP() << "the hard limit on open files (" << limit.rlim_max << ") is below the " << needed
                     << " this test needs";
    const rlimit usual = {std::min<rlim_t>(1024, limit.rlim_max), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    StartWithSimulatedBus({});
    const bool started = WaitForOutput(
        QString("Server management interface started on port %1.").arg(ports.management), 60000);
    const rlimit wide = {limit.rlim_max == RLIM_INFINITY ? needed * 2 : limit.rlim_max, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &wide), 0);
    ASSERT_TRUE(started) << output.toStdString();
    management = Stub();
    ASSERT_TRUE(Connect(management.get()));

    // Ping answered throughout, on a connection of its own.
    std::atomic<bool> stop{false};
    std::atomic<int> pings{0};
    std::atomic<int> missed{0};
    std::thread watcher([&] {
        pthread_setname_np(pthread_self(), "PingWatcher");
        auto channel = OwnChannel(ports.management, -1);
        auto stub = zelGrpc::ZelGrpc::NewStub(channel);
        for (quint32 id = 1; !stop; ++id) {
            if (Ping(*stub, id, 5))
                ++pings;
            else
                ++missed;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::atomic<int> busyCalls{0};
    std::atomic<int> busyFailures{0};
    std::mutex failureMutex; // over failures
    std::map<std::string, int> failures;
    std::vector<std::thread> busy;
    for (int b = 0; b < kBusy; ++b) {
        busy.emplace_back([&, b] {
            pthread_setname_np(pthread_self(), "BusyClient");
            auto stub = zelGrpc::ZelGrpc::NewStub(OwnChannel(ports.management, 100000 + b));
            for (quint32 i = 0; !stop; ++i) {
                grpc::Status status;
                if (i % 3 == 0) {
                    zelGrpc::VersionReply version;
                    status = CallOnce(*stub, &ZStub::Version, zelGrpc::Empty(), &version, 10);
                } else if (i % 3 == 1) {
                    zelGrpc::LastErrorReply last;
                    status = CallOnce(*stub, &ZStub::LastError, zelGrpc::LastErrorRequest(), &last, 10);
                } else {
                    zelGrpc::PingRequest ping;
                    ping.set_pingid(i);
                    zelGrpc::PingReply pong;
                    status = CallOnce(*stub, &ZStub::Ping, ping, &pong, 10);
                }
                ++(status.ok() ? busyCalls : busyFailures);
                // Busy as a client that polls is, not a flood that would starve the rest.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!status.ok()) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    failures[std::to_string(status.error_code()) + " " + status.error_message()]++;
                }
            }
        });
    }

    // The idle ones connect and then say nothing.
    std::vector<std::shared_ptr<grpc::Channel>> idle;
    int connected = 0;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(OwnChannel(ports.management, i));
        idle.back()->GetState(true);
    }
    const auto connectBy = Clock::now() + std::chrono::seconds(30);
    for (auto& channel : idle)
        connected += channel->WaitForConnected(connectBy) ? 1 : 0;
    EXPECT_EQ(connected, kIdle) << Running();
    // With all of them open, a new client is still answered.
    EXPECT_TRUE(Ping(*Stub(), 4711, 10)) << "a new client beside " << connected << " idle connections";
    std::this_thread::sleep_for(std::chrono::seconds(2));

    stop = true;
    watcher.join();
    for (std::thread& t : busy)
        t.join();
    EXPECT_EQ(missed, 0) << pings << " pings answered";
    EXPECT_GT(pings, 10);
    std::string failed;
    for (const auto& entry : failures)
        failed += entry.first + ": " + std::to_string(entry.second) + "\n";
    EXPECT_EQ(busyFailures, 0) << busyCalls << " busy calls answered, failures:\n" << failed;
    EXPECT_GT(busyCalls, kBusy);
    EXPECT_TRUE(Running().empty()) << Running();
}

// ---------------------------------------------------------------------------------------
// Requests of random values.

// Fills every field of a message with random values, nested messages to a few levels.
class RandomFill
{
public:
    explicit RandomFill(uint64_t seed) : random(seed) {}

    // Now and then a value of the one logical unit the server knows, so that the requests
    // reach past the lookup.
    void Knowing(quint32 uuid) { known = uuid; }

    void Fill(google::protobuf::Message& message, int depth = 0)
    {
        using google::protobuf::FieldDescriptor;
        const google::protobuf::Descriptor* type = message.GetDescriptor();
        const google::protobuf::Reflection* fields = message.GetReflection();
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            if (Below(4) == 0)
                continue;
            if (field->is_repeated()) {
                const int count =
                    field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth > 2 ? 0 : Below(5);
                for (int n = 0; n < count; ++n)
                    Add(message, *fields, field, depth);
            } else {
                Set(message, *fields, field, depth);
            }
        }
    }

    uint32_t Below(uint32_t n) { return uint32_t(random() % n); }

private:
    uint64_t Number()
    {
        switch (Below(8)) {
        case 0:
            return 0;
        case 1:
            return known;
        case 2:
            return Below(16);
        case 3:
            return uint64_t(-1) - Below(4);
        case 4:
            return 1ull << Below(64);
        default:
            return random();
        }
    }

    std::string Text()
    {
        static const char* const kWords[] = {
            "HOME/",   "HOME/user1/cap.sdf", "..", "/", "%", "\\", "gtyup", "<Root>", "0-5,7", "-", ",",
            "\xff\xfe"};
        std::string text;
        const uint32_t parts = Below(4);
        for (uint32_t p = 0; p < parts; ++p) {
            if (Below(2) == 0) {
                text += kWords[Below(sizeof(kWords) / sizeof(kWords[0]))];
            } else {
                const uint32_t length = Below(3) == 0 ? Below(3000) : Below(20);
                for (uint32_t c = 0; c < length; ++c)
                    text += char(Below(2) ? 'a' + Below(26) : Below(256));
            }
        }
        return text;
    }

    void Set(google::protobuf::Message& message, const google::protobuf::Reflection& fields,
             const google::protobuf::FieldDescriptor* field, int depth)
    {
        using google::protobuf::FieldDescriptor;
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return fields.SetInt32(&message, field, int32_t(Number()));
        case FieldDescriptor::CPPTYPE_INT64:
            return fields.SetInt64(&message, field, int64_t(Number()));
        case FieldDescriptor::CPPTYPE_UINT32:
            return fields.SetUInt32(&message, field, uint32_t(Number()));
        case FieldDescriptor::CPPTYPE_UINT64:
            return fields.SetUInt64(&message, field, Number());
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return fields.SetDouble(&message, field, double(int64_t(Number())) / double(1 + Below(1000)));
        case FieldDescriptor::CPPTYPE_FLOAT:
            return fields.SetFloat(&message, field, float(int32_t(Number())));
        case FieldDescriptor::CPPTYPE_BOOL:
            return fields.SetBool(&message, field, Below(2) == 1);
        case FieldDescriptor::CPPTYPE_ENUM:
            return fields.SetEnumValue(&message, field, int(Number() % 8) - 1);
        case FieldDescriptor::CPPTYPE_STRING:
            return fields.SetString(&message, field, Text());
        case FieldDescriptor::CPPTYPE_MESSAGE:
            if (depth < 4)
                Fill(*fields.MutableMessage(&message, field), depth + 1);
            return;
        }
    }

    void Add(google::protobuf::Message& message, const google::protobuf::Reflection& fields,
             const google::protobuf::FieldDescriptor* field, int depth)
    {
        using google::protobuf::FieldDescriptor;
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return fields.AddInt32(&message, field, int32_t(Number()));
        case FieldDescriptor::CPPTYPE_INT64:
            return fields.AddInt64(&message, field, int64_t(Number()));
        case FieldDescriptor::CPPTYPE_UINT32:
            return fields.AddUInt32(&message, field, uint32_t(Number()));
        case FieldDescriptor::CPPTYPE_UINT64:
            return fields.AddUInt64(&message, field, Number());
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return fields.AddDouble(&message, field, double(int64_t(Number())));
        case FieldDescriptor::CPPTYPE_FLOAT:
            return fields.AddFloat(&message, field, float(int32_t(Number())));
        case FieldDescriptor::CPPTYPE_BOOL:
            return fields.AddBool(&message, field, Below(2) == 1);
        case FieldDescriptor::CPPTYPE_ENUM:
            return fields.AddEnumValue(&message, field, int(Number() % 8) - 1);
        case FieldDescriptor::CPPTYPE_STRING:
            return fields.AddString(&message, field, Text());
        case FieldDescriptor::CPPTYPE_MESSAGE:
            Fill(*fields.AddMessage(&message, field), depth + 1);
            return;
        }
    }

    std::mt19937_64 random;
    quint32 known = 0;
};

// One call of any kind of the service, by name, with the request's bytes: a unary call or a
// stream read to its end, cut short after a few replies or at its deadline.
grpc::Status CallByName(grpc::GenericStub& stub, grpc::CompletionQueue& queue, const std::string& method,
                        const google::protobuf::Message& request, int seconds)
{
    return grpccalls::CallGeneric(stub, queue, "/zelGrpc.ZelGrpc/" + method,
                                  request.SerializePartialAsString(), seconds, 20)
        .status;
}

TEST_F(ReliabilityProcessTest, CaptureRpcsOfRandomValuesNeverBringTheServerDown)
{
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_NO_FATAL_FAILURE(TakeUpSession());
    ASSERT_EQ(sdfjobstest::WriteStdSdf(HomeRoot() + "/user1/cap.sdf", 3000), 0);
    // The hardware-unit port's RPCs, and management RPCs that change nothing the test needs
    // (no shut-down, keep-alive, disconnection or flash programming).
    const std::vector<std::string> captureRpcs = {
        "MmrAccess",        "MmrAccesProbe",        "MmrAccesIp",       "SendProjectFile",
        "CloseProjectFile", "LinkMemoryAllocation", "CaptureFeatures",  "CaptureRanges",
        "SetCaptureConfig", "GetCaptureConfig",     "CaptureStartStop", "DownloadStartStop",
        "EncodeStartStop",  "CaptureState",         "DeleteCapture",    "SdfExpandBus",
        "SdfCreateBus",     "SdfSwapBus",           "SdfExport",        "SdfExportAbort",
        "IbertConfig",      "IbertControl",         "IbertState",       "EyeScanControl",
        "EyeScanValue"};
    const std::vector<std::string> managementRpcs = {
        "GetUserInfo",     "AddUser",  "EditUser", "SessionAdd", "SessionUpdate", "GetSessionInfo",
        "LogicalUnitInfo", "FileOpen", "FileRead", "DirInfo",    "GetFolderInfo", "DownloadFile"};
    const google::protobuf::ServiceDescriptor* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
            zelGrpc::ZelGrpc::service_full_name());
    ASSERT_NE(service, nullptr);
    for (const auto* names : {&captureRpcs, &managementRpcs})
        for (const std::string& name : *names)
            ASSERT_NE(service->FindMethodByName(name), nullptr) << name;

    // Several clients at once: a call that waits for hardware that does not answer holds its
    // port's request lock for the hardware's time-out, and the others queue behind it.
    constexpr int kClients = 8;
    constexpr int kCalls = 300;
    const uint64_t seed = RunSeed("random capture RPCs");
    std::atomic<int> made{0};
    std::mutex countMutex; // over calls and spent
    std::map<std::string, int> calls;
    std::map<std::string, qint64> spent; // ms
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            pthread_setname_np(pthread_self(), "RandomClient");
            RandomFill fill(seed + uint64_t(c));
            fill.Knowing(logicalUnit);
            grpc::GenericStub unitStub(grpc::CreateChannel(
                QString("127.0.0.1:%1").arg(unitPort).toStdString(), grpc::InsecureChannelCredentials()));
            grpc::GenericStub managementStub(
                grpc::CreateChannel(QString("127.0.0.1:%1").arg(ports.management).toStdString(),
                                    grpc::InsecureChannelCredentials()));
            grpc::CompletionQueue queue;
            while (made++ < kCalls && clock.elapsed() < 25000) {
                const bool toUnit = fill.Below(5) != 0;
                const std::vector<std::string>& names = toUnit ? captureRpcs : managementRpcs;
                const std::string& name = names[fill.Below(uint32_t(names.size()))];
                const google::protobuf::MethodDescriptor* method = service->FindMethodByName(name);
                std::unique_ptr<google::protobuf::Message> request(
                    google::protobuf::MessageFactory::generated_factory()
                        ->GetPrototype(method->input_type())
                        ->New());
                fill.Fill(*request);
                QElapsedTimer took;
                took.start();
                CallByName(toUnit ? unitStub : managementStub, queue, name, *request, 2);
                std::lock_guard<std::mutex> lock(countMutex);
                ++calls[name];
                spent[name] += took.elapsed();
            }
            queue.Shutdown();
            void* tag = nullptr;
            bool ok = false;
            while (queue.Next(&tag, &ok)) {
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    int total = 0;
    for (const auto& entry : calls)
        total += entry.second;

    std::string madeText;
    for (const auto& entry : calls)
        madeText += entry.first + " " + std::to_string(entry.second) + " (" +
                    std::to_string(spent[entry.first]) + " ms), ";
    std::cout << total << " calls in " << clock.elapsed() << " ms: " << madeText << std::endl;
    ASSERT_TRUE(Running().empty()) << Running();
    EXPECT_GE(total, 200) << madeText;
    EXPECT_TRUE(Ping(*management, 99, 10));
    EXPECT_TRUE(Ping(*Stub(), 100, 10));
}

} // namespace
