// A capture's whole life against the program itself with a simulated probe: configured,
// started, triggered and stored by the probe, downloaded into the raw files, encoded and handed
// over as the samples file, whose every signal holds what the probe's pattern predicts; the
// manual download; the refusals; an aborted and a failed encoding; a client that takes its
// session up again on a new port.

#include "app/tests/CaptureProcessFixture.h"
#include "e2e/CaptureRoad.h"
#include "e2e/PatternCheck.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "testsupport/CaptureRequests.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace proctest;

// The walking one on bits 8..11 never reads 0: the capture runs until it is stopped.
QByteArray NeverTriggeringXml()
{
    return CaptureXml(8, "0000");
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class CaptureLifeProcessTest : public CaptureProcessFixture
{
protected:
    void SetUp() override
    {
        CaptureProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        TakeUpSession();
        if (HasFatalFailure())
            return;
        BringLinkUp();
        if (HasFatalFailure())
            return;
        folder = targetFolder;
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        ASSERT_TRUE(
            QFileInfo(folder).canonicalFilePath().startsWith(QFileInfo(home.path()).canonicalFilePath()))
            << folder.toStdString();
    }

    QString InFolder(const QString& name) const { return folder + "/" + name; }

    zelGrpc::SetCaptureConfigRequest ConfigRequest(const QByteArray& xml,
                                                   const QString& samplesFile = "run.sdf")
    {
        return proctest::ConfigRequest(logicalUnit, xml, samplesFile);
    }

    bool Configure(const zelGrpc::SetCaptureConfigRequest& request)
    {
        return Call(*unit, &Stub::SetCaptureConfig, request).success();
    }

    bool StartStop(bool start) { return proctest::StartStop(*unit, logicalUnit, start); }

    bool Download(bool start)
    {
        zelGrpc::DownloadStartStopRequest request;
        request.set_logicalunituuid(logicalUnit);
        request.set_start(start);
        request.set_stop(!start);
        return Call(*unit, &Stub::DownloadStartStop, request).success();
    }

    bool Delete(bool updateSdf) { return DeleteCapture(*unit, logicalUnit, updateSdf); }

    zelGrpc::CaptureStateReply State() { return CaptureState(*unit, logicalUnit); }

    // Asks for the capture's state until done holds (at most 30 s); every new state code of a
    // successful answer goes into seen.
    zelGrpc::CaptureStateReply
    WaitForState(const std::function<bool(const zelGrpc::CaptureStateReply&)>& done)
    {
        const zelGrpc::CaptureStateReply reply =
            e2e::PollCaptureState([this] { return State(); }, done, 30000, seen);
        if (done(reply))
            return reply;
        ADD_FAILURE() << "no such state; last " << reply.state() << "\n" << LastError(*unit);
        return reply;
    }

    zelGrpc::CaptureStateReply WaitForState(CaptureStateCode state)
    {
        return WaitForState(
            [state](const zelGrpc::CaptureStateReply& r) { return r.success() && StateCodeOf(r) == state; });
    }

    // Configures the triggering capture (with the given settings), starts it and waits until
    // it is over: the probe triggers and stores at once.
    zelGrpc::CaptureStateReply
    RunCapture(const std::function<void(zelGrpc::CaptureConfigKarvo&)>& adjust = {})
    {
        zelGrpc::SetCaptureConfigRequest request = ConfigRequest(TriggeringXml());
        if (adjust)
            adjust(*request.mutable_karvoconfig());
        EXPECT_TRUE(Configure(request)) << LastError(*unit);
        EXPECT_TRUE(StartStop(true)) << LastError(*unit);
        return WaitForState(CaptureStateCode::Ended);
    }

    // The samples file opens with the reader and each of its signals holds the samples the
    // probe's pattern predicts for the bits the signal stands for, the action list's buses
    // included.
    static void CheckSamplesFile(const QString& path)
    {
        e2e::CheckSdfFile(path, e2e::CaptureRoadSettings::DefaultPattern(), e2e::CaptureShape(),
                          e2e::EncodedSignals());
    }

    bool RawFilesExist() const
    {
        return QFile::exists(InFolder("run.rawd")) || QFile::exists(InFolder("run.rawt")) ||
               QFile::exists(InFolder("run.rawi"));
    }

    QString folder; // the server's path of the session's target folder, where the capture goes
    std::vector<CaptureStateCode> seen;
};

TEST_F(CaptureLifeProcessTest, ACaptureIsStoredDownloadedEncodedAndHandedOverWithThePredictedSamples)
{
    ASSERT_TRUE(WriteAll(InFolder("run.cfg"), e2e::kActionList));
    ASSERT_TRUE(Configure(ConfigRequest(TriggeringXml()))) << LastError(*unit);

    zelGrpc::GetCaptureConfigRequest get;
    get.set_logicalunituuid(logicalUnit);
    const auto stored = Call(*unit, &Stub::GetCaptureConfig, get);
    EXPECT_TRUE(stored.success()) << LastError(*unit);
    EXPECT_TRUE(stored.found());
    EXPECT_EQ(stored.nrofcaptures(), kCaptures);
    EXPECT_EQ(stored.samplespercapture(), kSamples);
    EXPECT_EQ(stored.triggerposition(), kBefore);

    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    const auto done = WaitForState(CaptureStateCode::Ended);
    EXPECT_EQ(done.captureaborted() || done.transferaborted() || done.encodingaborted(), false);
    EXPECT_EQ(done.capturenr(), kCaptures);
    EXPECT_FALSE(done.overflow());
    EXPECT_EQ(QString::fromStdString(done.outputfolder()).section('/', -2), folder.section('/', -2));

    // The codes came in the order of the capture's life; a fast capture may skip some between
    // two questions.
    e2e::CheckCaptureStates(seen);

    // The raw files: the rows of both captures, a timing record per capture, the description.
    EXPECT_EQ(QFileInfo(InFolder("run.rawd")).size(), qint64(kCaptures * kSamples * 2));
    EXPECT_EQ(QFileInfo(InFolder("run.rawt")).size(), qint64(kCaptures * 32));
    const QByteArray description = ReadAll(InFolder("run.rawi"));
    EXPECT_TRUE(description.contains("<Signal Name=\"rnd\" Width=\"4\"/>")) << description.toStdString();
    EXPECT_TRUE(description.contains("NrOfCaptures=\"2\"")) << description.toStdString();
    // Encoded under the temporary name; the samples file is made by the delete.
    EXPECT_TRUE(QFile::exists(InFolder("run.sdf.tmp")));
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf")));

    ASSERT_TRUE(Delete(true)) << LastError(*unit);
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf.tmp")));
    CheckSamplesFile(InFolder("run.sdf"));
}

TEST_F(CaptureLifeProcessTest, AManualDownloadWaitsForTheClientThenTransfersAndEncodes)
{
    ASSERT_TRUE(WriteAll(InFolder("run.cfg"), e2e::kActionList));
    const auto over = RunCapture([](zelGrpc::CaptureConfigKarvo& k) { k.set_manualdatadownload(true); });
    EXPECT_EQ(StateCodeOf(over), CaptureStateCode::Ended);
    EXPECT_EQ(over.capturenr(), kCaptures);
    EXPECT_FALSE(RawFilesExist());
    // Asked again later, still nothing downloaded.
    QThread::msleep(200);
    EXPECT_EQ(StateCodeOf(State()), CaptureStateCode::Ended);
    EXPECT_FALSE(RawFilesExist());

    seen.clear();
    ASSERT_TRUE(Download(true)) << LastError(*unit);
    WaitForState([this](const zelGrpc::CaptureStateReply& r) {
        return StateCodeOf(r) == CaptureStateCode::Ended && QFile::exists(InFolder("run.sdf.tmp"));
    });
    EXPECT_EQ(QFileInfo(InFolder("run.rawd")).size(), qint64(kCaptures * kSamples * 2));
    ASSERT_TRUE(Delete(true)) << LastError(*unit);
    CheckSamplesFile(InFolder("run.sdf"));
}

TEST_F(CaptureLifeProcessTest, SetCaptureConfigRefusesPathsOutsideTheFolderAndImpossibleWidths)
{
    const QString outside = QFileInfo(home.path()).canonicalFilePath() + "/outside.sdf";
    struct Row
    {
        const char* what;
        QString samplesFile;
        std::vector<uint32_t> widths; // empty: the test's probes
    };
    const Row rows[] = {
        {"parent folder", "../run.sdf", {}},
        {"far up", "../../../../../outside.sdf", {}},
        {"parent inside a path", "sub/../../run.sdf", {}},
        {"absolute", outside, {}},
        {"no name", "", {}},
        {"zero width", "run.sdf", {8, 0, 8}},
        {"huge width", "run.sdf", {0xFFFFFFFFu}},
        {"widths that wrap around", "run.sdf", {0x80000000u, 0x80000000u, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zelGrpc::SetCaptureConfigRequest request = ConfigRequest(TriggeringXml(), row.samplesFile);
        if (!row.widths.empty()) {
            request.mutable_karvoconfig()->clear_probeinfo();
            for (uint32_t w : row.widths) {
                zelGrpc::ProbeInfo* info = request.mutable_karvoconfig()->add_probeinfo();
                info->set_name("p");
                info->set_width(w);
            }
        }
        EXPECT_FALSE(Configure(request));
        EXPECT_FALSE(LastError(*unit).empty());
        // Refused as a whole: the capture unit cannot be started with it.
        EXPECT_FALSE(StartStop(true));
    }
    EXPECT_FALSE(QFile::exists(outside));

    // The port is still sound: a good configuration after the refusals runs.
    const auto over = RunCapture();
    EXPECT_EQ(over.capturenr(), kCaptures);
    EXPECT_TRUE(QFile::exists(InFolder("run.sdf.tmp")));
}

TEST_F(CaptureLifeProcessTest, CommandsTheCaptureStateCannotTakeAreRefused)
{
    // Idle: nothing configured, then a corrupted configuration.
    EXPECT_FALSE(StartStop(true));
    EXPECT_FALSE(LastError(*unit).empty());
    zelGrpc::SetCaptureConfigRequest corrupted = ConfigRequest("<CaptureConfiguration id=\"other\"/>");
    EXPECT_FALSE(Configure(corrupted));
    EXPECT_NE(LastError(*unit).find("0x90050001"), std::string::npos) << LastError(*unit);
    EXPECT_FALSE(StartStop(true));
    EXPECT_NE(LastError(*unit).find("CcIdle"), std::string::npos) << LastError(*unit);

    // Configured: nothing runs that a stop could stop; the capture stays configured.
    ASSERT_TRUE(Configure(ConfigRequest(NeverTriggeringXml()))) << LastError(*unit);
    EXPECT_FALSE(StartStop(false));
    EXPECT_NE(LastError(*unit).find("CcConfigured"), std::string::npos) << LastError(*unit);

    // Running: neither a delete nor a download; the capture runs on.
    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    const auto running = WaitForState(CaptureStateCode::Running);
    EXPECT_FALSE(Delete(false));
    EXPECT_NE(LastError(*unit).find("CcRunning"), std::string::npos) << LastError(*unit);
    EXPECT_FALSE(Delete(true));
    EXPECT_FALSE(Download(true));
    EXPECT_NE(LastError(*unit).find("CcRunning"), std::string::npos) << LastError(*unit);
    EXPECT_EQ(State().state(), running.state());

    // Stopped, it ends without captures and without files, and can then be deleted.
    ASSERT_TRUE(StartStop(false)) << LastError(*unit);
    const auto stopped = WaitForState(CaptureStateCode::Ended);
    EXPECT_TRUE(stopped.captureaborted());
    EXPECT_EQ(stopped.capturenr(), 0u);
    EXPECT_FALSE(RawFilesExist());
    EXPECT_TRUE(Delete(false)) << LastError(*unit);
}

TEST_F(CaptureLifeProcessTest, DeleteWithUpdateSdfButNoEncodedFileKeepsTheOldSamplesFile)
{
    ASSERT_TRUE(WriteAll(InFolder("run.sdf"), "the samples of an earlier capture"));
    const auto over = RunCapture([](zelGrpc::CaptureConfigKarvo& k) { k.set_disablewaveencoding(true); });
    EXPECT_EQ(over.capturenr(), kCaptures);
    EXPECT_EQ(QFileInfo(InFolder("run.rawd")).size(), qint64(kCaptures * kSamples * 2));
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf.tmp")));

    EXPECT_FALSE(Delete(true));
    EXPECT_FALSE(LastError(*unit).empty());
    EXPECT_EQ(ReadAll(InFolder("run.sdf")), "the samples of an earlier capture");
}

TEST_F(CaptureLifeProcessTest, EncodeStartStopAbortsARunningEncodingAndRemovesItsFile)
{
    ASSERT_TRUE(Configure(ConfigRequest(LongEncodingXml()))) << LastError(*unit);
    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    const auto encoding = WaitForState([](const zelGrpc::CaptureStateReply& r) {
        return StateCodeOf(r) == CaptureStateCode::Encoding || StateCodeOf(r) == CaptureStateCode::Ended;
    });
    ASSERT_EQ(StateCodeOf(encoding), CaptureStateCode::Encoding)
        << "the encoding ended before it could be stopped";
    EXPECT_LT(encoding.progress(), 100u);
    EXPECT_FALSE(encoding.encodingaborted());

    zelGrpc::EncodeStartStopRequest request;
    request.set_logicalunituuid(logicalUnit);
    request.set_start(true); // whatever it says, the request stops the encoding
    EXPECT_TRUE(Call(*unit, &Stub::EncodeStartStop, request).success()) << LastError(*unit);
    const auto over = WaitForState(
        [](const zelGrpc::CaptureStateReply& r) { return StateCodeOf(r) == CaptureStateCode::Ended; });
    EXPECT_TRUE(over.encodingaborted());
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf.tmp")));
    // The raw files stay.
    EXPECT_EQ(QFileInfo(InFolder("run.rawd")).size(), qint64(kLongCaptures * kLongSamples * 2));
    EXPECT_FALSE(Delete(true));
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf")));
}

TEST_F(CaptureLifeProcessTest, AFullDiskFailsTheEncodingVisiblyAndNothingIsPromoted)
{
    // From here on no file of the program grows beyond 2 KiB: the raw files of the capture fit,
    // the samples file does not.
    struct rlimit limit = {};
    ASSERT_EQ(prlimit(pid_t(server.processId()), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = 2048;
    ASSERT_EQ(prlimit(pid_t(server.processId()), RLIMIT_FSIZE, &limit, nullptr), 0);

    ASSERT_TRUE(Configure(ConfigRequest(TriggeringXml()))) << LastError(*unit);
    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    const auto over = WaitForState(
        [](const zelGrpc::CaptureStateReply& r) { return StateCodeOf(r) == CaptureStateCode::Ended; });
    EXPECT_EQ(over.capturenr(), kCaptures);
    EXPECT_EQ(QFileInfo(InFolder("run.rawd")).size(), qint64(kCaptures * kSamples * 2));
    EXPECT_FALSE(over.success());
    EXPECT_TRUE(over.encodingaborted());
    EXPECT_NE(LastError(*unit).find("0x80050009"), std::string::npos) << LastError(*unit); // write failed
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf.tmp")));
    EXPECT_FALSE(Delete(true));
    EXPECT_FALSE(QFile::exists(InFolder("run.sdf")));
    EXPECT_EQ(server.state(), QProcess::Running);
}

TEST_F(CaptureLifeProcessTest, ASecondSessionUseMovesTheCaptureToANewPortAndEndsTheOldOne)
{
    // The client takes its session up again: a new port, and the old one answers no more.
    const auto reconnect = [this] {
        const auto again = UseSession();
        ASSERT_TRUE(again.success()) << LastError(*management);
        ASSERT_NE(again.portnr(), port);
        std::unique_ptr<Stub> old = std::move(unit);
        port = again.portnr();
        unit = StubOn(port);
        zelGrpc::CaptureStateRequest request;
        request.set_logicalunituuid(logicalUnit);
        zelGrpc::CaptureStateReply reply;
        EXPECT_FALSE(CallOn(*old, &Stub::CaptureState, request, &reply).ok());
    };

    // While the probe runs the capture: the new port serves its state, its stop and its end.
    ASSERT_TRUE(Configure(ConfigRequest(NeverTriggeringXml()))) << LastError(*unit);
    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    const auto running = WaitForState(CaptureStateCode::Running);
    ASSERT_NO_FATAL_FAILURE(reconnect());
    EXPECT_EQ(State().state(), running.state()) << LastError(*unit);
    ASSERT_TRUE(StartStop(false)) << LastError(*unit);
    EXPECT_EQ(WaitForState(CaptureStateCode::Ended).capturenr(), 0u);
    EXPECT_TRUE(Delete(false)) << LastError(*unit);

    // While the capture is encoded: the encoding's end reaches the capture on the new port.
    ASSERT_TRUE(Configure(ConfigRequest(LongEncodingXml()))) << LastError(*unit);
    ASSERT_TRUE(StartStop(true)) << LastError(*unit);
    ASSERT_EQ(StateCodeOf(WaitForState([](const zelGrpc::CaptureStateReply& r) {
                  return StateCodeOf(r) == CaptureStateCode::Encoding ||
                         StateCodeOf(r) == CaptureStateCode::Ended;
              })),
              CaptureStateCode::Encoding)
        << "the encoding ended before the client could take its session up again";
    ASSERT_NO_FATAL_FAILURE(reconnect());
    const auto encoded = WaitForState(CaptureStateCode::Ended);
    EXPECT_FALSE(encoded.encodingaborted());
    EXPECT_EQ(encoded.capturenr(), kLongCaptures);
    ASSERT_TRUE(Delete(true)) << LastError(*unit);
    SignalDataBaseDecoder decoder;
    ASSERT_EQ(decoder.Open(SdfFileLocal(InFolder("run.sdf"))), 0);
    EXPECT_EQ(decoder.Info().rowCount, uint64_t(kLongCaptures) * kLongSamples);
}

} // namespace
