#include "base/tests/SyncRecorder.h"
#include "capture/EncodeRawSamples.h"
#include "capture/RawFiles.h"
#include "capture/tests/CaptureTestSupport.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "sdf/format/SdfFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <vector>

using namespace cctest;
using namespace std::chrono_literals;

namespace {

const QByteArray kValid =
    Document("<CaptureUnitConfig><CaptureControlSettings><Data transferMode=\"1\" "
             "nrOfCaptures=\"1\" samplesPerCapture=\"256\"/>"
             "<TriggerAndQualification triggerPosition=\"16\"/></CaptureControlSettings>"
             "</CaptureUnitConfig>");

// The client's commands of the transition table.
enum class Cmd
{
    Start,
    Stop,
    DownloadStart,
    DownloadStop,
    EncodeStop,
    Delete,
    Info
};

// Where a capture is when the command comes.
enum class From
{
    None,
    Idle,
    Configured,
    Running,
    Transfer,
    Encode,
    Done
};

class CaptureLifeCycleTest : public CaptureFixture
{
protected:
    CaptureLifeCycleTest()
    {
        EXPECT_TRUE(dir.isValid());
        samplesFile = dir.filePath("cap/run.1.sdf");
        EXPECT_TRUE(QDir().mkpath(dir.filePath("cap")));
        Rebuild();
        probe.runValue[4] = 0;
    }

    void Wired() override
    {
        onPosted = [this](std::unique_ptr<KsCmd> cmd) {
            std::lock_guard<std::mutex> guard(postedMutex);
            posted.push_back(cmd.release());
            postedChanged.notify_all();
        };
    }

    void TearDown() override
    {
        Drain();
        DropPosted();
    }

    // What the states posted and nobody ran, gone.
    void DropPosted()
    {
        std::lock_guard<std::mutex> guard(postedMutex);
        for (KsCmd* cmd : posted)
            delete cmd;
        posted.clear();
    }

    // Runs what the states posted, in order, as the engine's queue would; true when an
    // encoding's finished command was among them.
    bool Drain()
    {
        bool finished = false;
        for (;;) {
            KsCmd* cmd = nullptr;
            {
                std::lock_guard<std::mutex> guard(postedMutex);
                if (posted.empty())
                    return finished;
                cmd = posted.front();
                posted.pop_front();
            }
            const auto* encoding = dyn_cast<CcCmdEncodingStartStop>(cmd);
            finished = finished || (encoding && encoding->getFinished());
            VelRes res;
            Run(cmd, res);
        }
    }
    // Runs what is posted until an encoding's finished command has run.
    bool DrainEncoding(std::chrono::milliseconds limit = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Drain()) {
            std::unique_lock<std::mutex> guard(postedMutex);
            if (!postedChanged.wait_until(guard, deadline, [this] { return !posted.empty(); }))
                return false;
        }
        return true;
    }

    VelRes ConfigureCapture(quint32 uuid = kCapture,
                            const std::function<void(CaptureConfigKarvo&)>& adjust = nullptr)
    {
        return Configure(uuid, kValid, 8, uuid == kCapture ? samplesFile : dir.filePath("cap/other.sdf"),
                         adjust);
    }

    VelRes Command(Cmd which, quint32 uuid = kCapture, bool updateSdf = false)
    {
        VelRes res;
        switch (which) {
        case Cmd::Start:
        case Cmd::Stop: {
            auto* cmd = new CcCmdCaptureStartStop();
            cmd->addCaptureUnitUuid(uuid);
            cmd->setStart(which == Cmd::Start);
            cmd->setStop(which == Cmd::Stop);
            Run(cmd, res);
            break;
        }
        case Cmd::DownloadStart:
        case Cmd::DownloadStop: {
            auto* cmd = new CcCmdDownloadStartStop();
            cmd->setLinkUuid(kLink);
            cmd->setCaptureUuid(uuid);
            cmd->setStart(which == Cmd::DownloadStart);
            cmd->setStop(which == Cmd::DownloadStop);
            Run(cmd, res);
            break;
        }
        case Cmd::EncodeStop: {
            auto* cmd = new CcCmdEncodingStartStop();
            cmd->setCaptureUuid(uuid);
            cmd->setStop(true);
            Run(cmd, res);
            break;
        }
        case Cmd::Delete: {
            auto* cmd = new CcCmdDeleteCaptureReq();
            cmd->setCaptureUuid(uuid);
            cmd->setUpdateSdf(updateSdf);
            Run(cmd, res);
            break;
        }
        case Cmd::Info: {
            auto* cmd = new CcCmdCaptureInfoReq();
            cmd->setLinkUuid(kLink);
            cmd->setCaptureUuid(uuid);
            cmd->setInfoOut(&info);
            Run(cmd, res);
            break;
        }
        }
        return res;
    }

    // The hardware's report that the capture has ended.
    void EndOfCapture(quint32 uuid = kCapture, qint64 captureNr = 1,
                      KComCaptureState state = KComCaptureState::Stored)
    {
        CaptureState report;
        report.setState(state);
        report.setCaptureNr(captureNr);
        HwMsgCaptureState msg(report, 0, uuid);
        control->HwMsgHandler(&msg);
    }

    void Packet(const QByteArray& bytes, quint32 type, bool last, quint32 uuid = kCapture)
    {
        HwCmdSampleData packet(uuid, reinterpret_cast<const uint8_t*>(bytes.constData()),
                               quint32(bytes.size()), type, last);
        VelRes res;
        packet.setResult(&res);
        control->HandleCmd(&packet);
        packetResult = res;
    }

    std::optional<CaptureStateCode> StateCode()
    {
        CaptureControl::ContextPtr context = control->FindContext(kCapture);
        if (!context)
            return std::nullopt;
        return context->WithLock([&] { return context->getCaptureInfo().getCaptureState(); });
    }

    // Brings a new capture to the state; the commands the states posted on the way are run
    // except the last step's.
    void Reach(From from, const std::function<void(CaptureConfigKarvo&)>& adjust = nullptr)
    {
        if (from == From::None)
            return;
        if (from == From::Idle) {
            probe.refuse = {"CaptureConfig"};
            ConfigureCapture(kCapture, adjust);
            probe.refuse.clear();
            return;
        }
        ASSERT_FALSE(ConfigureCapture(kCapture, adjust).HasError());
        if (from == From::Configured)
            return;
        ASSERT_FALSE(Command(Cmd::Start).HasError());
        if (from == From::Running)
            return;
        if (from == From::Done) {
            // A manual download ends the capture without data.
            CaptureControl::ContextPtr context = control->FindContext(kCapture);
            context->getCaptureConfig()->setManualDataDownload(true);
            EndOfCapture();
            return;
        }
        EndOfCapture();
        if (from == From::Transfer)
            return;
        probe.runValue[4] = 2;
        Drain();
        Packet(QByteArray(2, '\x5a'), 0, true);
    }

    QTemporaryDir dir;
    QString samplesFile;
    CaptureInfo info;
    VelRes packetResult;
    std::mutex postedMutex; // guards posted
    std::condition_variable postedChanged;
    std::deque<KsCmd*> posted;
};

QString Name(From from)
{
    static const char* const names[] = {"none",     "Idle",   "Configured", "Running",
                                        "Transfer", "Encode", "Done"};
    return names[int(from)];
}

} // namespace

// Every client command in every state of a capture's life: taken (code 0) and where it leads,
// or refused with a code and an entry that names the command and the state, the capture
// staying where it was.
TEST_F(CaptureLifeCycleTest, TransitionTable)
{
    const struct
    {
        From from;
        Cmd cmd;
        quint32 refusal; // 0: taken
        const char* to;  // "" no context
        const char* text;
        bool probeRefuses = false; // the capture run command the state sends
    } rows[] = {
        {From::None, Cmd::Start, KsErr::CaptureStartFailed, "",
         "Capture start for capture unit UUID 501 is not possible in state CcIdle"},
        {From::None, Cmd::Stop, KsErr::CaptureNotRunning, "", "Capture stop"},
        {From::None, Cmd::DownloadStart, KsErr::CaptureDownloadFailed, "", "Samples download start"},
        {From::None, Cmd::EncodeStop, KsErr::CaptureEncodingStopFailed, "", "Encoding stop"},
        {From::None, Cmd::Delete, KsErr::CaptureDeleteFailed, "", "Capture delete"},
        {From::None, Cmd::Info, KsErr::CaptureStateReadFailed, "", "Capture state request"},
        {From::Idle, Cmd::Start, KsErr::CaptureStartFailed, "CcIdle",
         "Capture start for capture unit UUID 501 is not possible in state CcIdle."},
        {From::Idle, Cmd::Stop, KsErr::CaptureNotRunning, "CcIdle",
         "Capture stop for capture unit UUID 501 is not possible in state CcIdle."},
        {From::Idle, Cmd::Delete, KsErr::CaptureDeleteFailed, "CcIdle", "in state CcIdle"},
        {From::Idle, Cmd::Info, 0, "CcIdle", ""},
        {From::Configured, Cmd::Start, 0, "CcRunning", ""},
        {From::Configured, Cmd::Stop, KsErr::CaptureNotRunning, "CcConfigured",
         "Capture stop for capture unit UUID 501 is not possible in state CcConfigured."},
        {From::Configured, Cmd::DownloadStart, KsErr::CaptureDownloadFailed, "CcConfigured",
         "in state CcConfigured"},
        {From::Configured, Cmd::Delete, KsErr::CaptureDeleteFailed, "CcConfigured", "in state CcConfigured"},
        {From::Configured, Cmd::Info, 0, "CcConfigured", ""},
        {From::Running, Cmd::Start, KsErr::CaptureAlreadyRunning, "CcRunning",
         "Capture start for capture unit UUID 501 is not possible in state CcRunning."},
        {From::Running, Cmd::Stop, 0, "CcRunning", ""},
        {From::Running, Cmd::Stop, KsErr::CaptureStopFailed, "CcRunning",
         "Failed to stop capture with UUID 501.", true},
        {From::Running, Cmd::DownloadStart, KsErr::CaptureDownloadFailed, "CcRunning",
         "Samples download start for capture unit UUID 501 is not possible in state CcRunning."},
        {From::Running, Cmd::Delete, KsErr::CaptureDeleteFailed, "CcRunning",
         "Capture delete for capture unit UUID 501 is not possible in state CcRunning."},
        {From::Running, Cmd::EncodeStop, KsErr::CaptureEncodingStopFailed, "CcRunning", "in state CcRunning"},
        {From::Running, Cmd::Info, 0, "CcRunning", ""},
        {From::Transfer, Cmd::Start, KsErr::CaptureStartFailed, "CcTransferSamples",
         "in state CcTransferSamples"},
        {From::Transfer, Cmd::Stop, KsErr::CaptureNotRunning, "CcTransferSamples",
         "in state CcTransferSamples"},
        {From::Transfer, Cmd::Delete, KsErr::CaptureDeleteFailed, "CcTransferSamples",
         "in state CcTransferSamples"},
        {From::Transfer, Cmd::DownloadStop, 0, "CcTransferSamples", ""},
        {From::Transfer, Cmd::DownloadStop, KsErr::KComSamplesDownloadStopSendFailed, "CcTransferSamples",
         "The hardware refused to stop the samples download of capture UUID 501.", true},
        {From::Encode, Cmd::Start, KsErr::CaptureStartFailed, "CcEncodeSamples", "in state CcEncodeSamples"},
        {From::Encode, Cmd::DownloadStart, KsErr::CaptureDownloadFailed, "CcEncodeSamples",
         "in state CcEncodeSamples"},
        {From::Encode, Cmd::Delete, KsErr::CaptureDeleteFailed, "CcEncodeSamples",
         "in state CcEncodeSamples"},
        {From::Encode, Cmd::EncodeStop, 0, "CcEncodeSamples", ""},
        {From::Encode, Cmd::Info, 0, "CcEncodeSamples", ""},
        {From::Done, Cmd::Start, KsErr::CaptureStartFailed, "CcDone", "in state CcDone"},
        {From::Done, Cmd::Stop, KsErr::CaptureNotRunning, "CcDone", "in state CcDone"},
        {From::Done, Cmd::DownloadStop, KsErr::CaptureDownloadFailed, "CcDone", "Samples download stop"},
        {From::Done, Cmd::EncodeStop, KsErr::CaptureEncodingStopFailed, "CcDone", "in state CcDone"},
        {From::Done, Cmd::Info, 0, "CcDone", ""},
        {From::Done, Cmd::DownloadStart, 0, "CcTransferSamples", ""},
        {From::Done, Cmd::Delete, 0, "CcDeleteCapture", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString("from %1, command %2").arg(Name(row.from)).arg(int(row.cmd)).toStdString());
        DropPosted();
        Rebuild();
        probe.runValue[4] = 0;
        Reach(row.from);
        const int sentBefore = probe.Count("CaptureRun");
        if (row.probeRefuses)
            probe.refuse = {"CaptureRun"};
        const VelRes res = Command(row.cmd);
        probe.refuse.clear();
        EXPECT_TRUE(handled);
        if (row.refusal == 0) {
            EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
        } else {
            ASSERT_TRUE(res.HasError());
            EXPECT_EQ(res.At(0)->getCode(), row.refusal);
            EXPECT_TRUE(Texts(res).contains(row.text)) << Texts(res).toStdString();
            if ((row.cmd == Cmd::Start || row.cmd == Cmd::Stop) && !row.probeRefuses) {
                EXPECT_EQ(probe.Count("CaptureRun"), sentBefore); // refused before anything is sent
            }
        }
        EXPECT_EQ(StateOf(kCapture), row.to);
        if (row.probeRefuses) {
            Command(Cmd::Info);
            // It runs on.
            EXPECT_FALSE(row.cmd == Cmd::DownloadStop ? info.getTransferAborted() : info.getCaptureAborted());
        }
    }
}

// Configuration to deletion with the samples of one capture: the codes a client sees on the
// way, the raw files, the encoded file and its promotion by the delete.
TEST_F(CaptureLifeCycleTest, ACaptureRunsItsWholeLife)
{
    ASSERT_FALSE(ConfigureCapture().HasError());
    ASSERT_FALSE(Command(Cmd::Start).HasError());
    EXPECT_EQ(probe.lastRun.getAction(), 1);
    EXPECT_TRUE(probe.lastRun.getSync());

    // Storing only updates; Stored ends the capture and sets the download up.
    EndOfCapture(kCapture, 1, KComCaptureState::Storing);
    EXPECT_EQ(StateOf(kCapture), "CcRunning");
    EXPECT_EQ(StateCode(), CaptureStateCode::Storing);
    EndOfCapture(kCapture, 1, KComCaptureState::Stored);
    EXPECT_EQ(StateOf(kCapture), "CcTransferSamples");
    EXPECT_EQ(StateCode(), CaptureStateCode::Transferring);
    EXPECT_TRUE(QFile::exists(dir.filePath("cap/run.1.rawd")));
    EXPECT_TRUE(QFile::exists(dir.filePath("cap/run.1.rawt")));

    const int rows = 5000;
    QByteArray samples(rows * 2, 0);
    for (int i = 0; i < rows; ++i)
        samples[2 * i] = char(i / 7);
    const QByteArray timing(32, 0);
    probe.runValue[4] = quint64(samples.size() + timing.size());
    Drain(); // download configuration (4) and start (5)
    ASSERT_GE(probe.runs.size(), 3u);
    EXPECT_EQ(probe.runs[probe.runs.size() - 2].getAction(), 4);
    EXPECT_EQ(probe.runs.back().getAction(), 5);
    EXPECT_EQ(probe.runs.back().getUuids(), (std::vector<int32_t>{int32_t(kCapture)}));

    Packet(timing, 1, true); // a last packet of timing records does not end the transfer
    Packet(samples.left(4000), 0, false);
    EXPECT_EQ(StateOf(kCapture), "CcTransferSamples");
    ASSERT_FALSE(Command(Cmd::Info).HasError());
    EXPECT_EQ(info.getProgress(), quint8((4000 + 32) * 100 / (samples.size() + 32)));
    Packet(samples.mid(4000), 0, true);
    ASSERT_FALSE(packetResult.HasError()) << packetResult.ToString().toStdString();
    EXPECT_EQ(StateOf(kCapture), "CcEncodeSamples");
    EXPECT_EQ(StateCode(), CaptureStateCode::Encoding);
    QFile rawd(dir.filePath("cap/run.1.rawd"));
    ASSERT_TRUE(rawd.open(QIODevice::ReadOnly));
    EXPECT_EQ(rawd.readAll(), samples);
    RawInfoFile::Info described;
    ASSERT_FALSE(RawInfoFile::Read(dir.filePath("cap/run.1.rawi"), &described).HasError());
    EXPECT_EQ(described.nrOfCaptures, 1);
    EXPECT_EQ(described.samplesPerCapture, 256);

    synctest::SyncRecorder recorder;
    ASSERT_TRUE(DrainEncoding());
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(StateCode(), CaptureStateCode::Encoded);
    // Read by the client, a finished capture reports 9.
    ASSERT_FALSE(Command(Cmd::Info).HasError());
    EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
    EXPECT_FALSE(info.getEncodingAborted());
    EXPECT_TRUE(QFile::exists(samplesFile + ".tmp"));

    // The delete promotes the encoded file over the old one.
    QFile old(samplesFile);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const qint64 encodedSize = QFileInfo(samplesFile + ".tmp").size();
    ASSERT_FALSE(Command(Cmd::Delete, kCapture, true).HasError());
    EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
    EXPECT_EQ(QFileInfo(samplesFile).size(), encodedSize);
    EXPECT_EQ(StateOf(kCapture), "CcDeleteCapture");
    // What a lost machine could leave: the encoded bytes reached the disk before the state byte
    // that marks them complete, that byte before the rename, and the rename with its folder.
    const QList<synctest::Sync> encoded = recorder.Of(samplesFile + ".tmp");
    ASSERT_GE(encoded.size(), 2);
    EXPECT_EQ(encoded[encoded.size() - 2].firstByte, Sdf::StateBeingWritten);
    EXPECT_EQ(encoded[encoded.size() - 2].size, encodedSize);
    EXPECT_EQ(encoded.back().firstByte, Sdf::StateComplete);
    EXPECT_EQ(encoded.back().size, encodedSize);
    const QList<synctest::Sync> folder = recorder.Of(QFileInfo(samplesFile).absolutePath());
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(folder.back().entries.value(QFileInfo(samplesFile).fileName()), encodedSize);
    EXPECT_FALSE(folder.back().entries.contains(QFileInfo(samplesFile).fileName() + ".tmp"));
    Drain();
    EXPECT_EQ(probe.Count("DeleteCapture"), 1);
    EXPECT_EQ(control->ContextCount(), 0);
}

// The probe goes, and its encoder with it: what needed the probe ends at once, aborted, with the
// reason in every later state request; nothing is sent any more; an encoding, which needs no
// probe, goes on to its end. A capture only configured loses its configuration with the probe.
TEST_F(CaptureLifeCycleTest, ADetachedProbeEndsWhatNeededIt)
{
    const char* const aborted = "The probe was detached: capture UUID 501 aborted.";
    const struct
    {
        From from;
        const char* to;
        bool captureAborted;
        bool transferAborted;
        const char* reason;
    } rows[] = {
        {From::Configured, "CcDone", true, false,
         "The probe was detached: capture UUID 501 aborted before its start, its configuration gone with "
         "the probe. Configure the capture again."},
        {From::Running, "CcDone", true, false, aborted},
        {From::Transfer, "CcDone", false, true, aborted},
        {From::Encode, "CcDone", false, false, nullptr},
        {From::Done, "CcDone", false, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Name(row.from).toStdString());
        DropPosted();
        Rebuild();
        probe.runValue[4] = 0;
        Reach(row.from);
        if (row.from == From::Transfer) {
            // The download runs: the probe has samples to send.
            probe.runValue[4] = 2;
            Drain();
            ASSERT_EQ(StateOf(kCapture), "CcTransferSamples");
        }
        control->DetachProbe();
        if (row.from == From::Encode)
            ASSERT_TRUE(DrainEncoding());
        else
            Drain();
        EXPECT_EQ(StateOf(kCapture), row.to);

        for (int ask = 0; ask < 2; ++ask) {
            const VelRes res = Command(Cmd::Info);
            EXPECT_EQ(info.getCaptureAborted(), row.captureAborted);
            EXPECT_EQ(info.getTransferAborted(), row.transferAborted);
            if (row.captureAborted || row.transferAborted) {
                EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
                EXPECT_TRUE(HasCode(res, KsErr::UsbDevNotFound)) << Texts(res).toStdString();
                EXPECT_TRUE(Texts(res).contains(row.reason)) << Texts(res).toStdString();
            }
        }
        // A new capture has no probe to go to: refused before anything is sent.
        const int configurations = probe.Count("CaptureConfig");
        EXPECT_TRUE(HasCode(ConfigureCapture(kOtherCapture), KsErr::PciKComInterfaceNotFound));
        EXPECT_EQ(probe.Count("CaptureConfig"), configurations);
    }
}

// The probe plugged in again after a detach, and the session's contexts on its new capture
// port: a query of the capture unit reaches the probe plugged in now; what the gone probe held
// of the capture (its configuration, its run, its samples) is refused, saying why, and never
// sent to the new probe; the capture is deleted, or configured anew, without it; an encoded
// samples file is still handed over. Nothing of the old capture is left half.
TEST_F(CaptureLifeCycleTest, AfterTheProbeComesBackACaptureItHeldIsRefusedOrFinishedWithoutIt)
{
    const struct
    {
        From from;
        bool configureAnew; // instead of the delete
        bool samplesFile;   // the delete hands an encoded file over
    } rows[] = {
        {From::Configured, true, false}, {From::Configured, false, false}, {From::Running, true, false},
        {From::Transfer, false, false},  {From::Encode, false, true},      {From::Done, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString("%1, %2")
                         .arg(Name(row.from), row.configureAnew ? "configured anew" : "deleted")
                         .toStdString());
        DropPosted();
        Rebuild();
        QFile::remove(samplesFile);
        probe.runValue[4] = 0;
        Reach(row.from);
        if (row.from == From::Transfer) {
            probe.runValue[4] = 2;
            Drain();
        }
        control->DetachProbe();
        if (row.from == From::Encode)
            ASSERT_TRUE(DrainEncoding());
        else
            Drain();
        MoveToPluggedProbe();
        const int sentBefore = probe.Count("CaptureRun") + probe.Count("DeleteCapture");
        {
            std::lock_guard<std::mutex> lock(plugged.mutex);
            plugged.ops.clear();
        }
        ASSERT_EQ(StateOf(kCapture), "CcDone");

        // The unit's ranges come from the probe plugged in now.
        plugged.ranges.setNrOfCapturesRange({1, 32});
        CaptureRanges ranges;
        auto* query = new CcCmdCaptureRanges();
        query->setLinkUuid(kLink);
        query->setCaptureUuid(kCapture);
        query->setRangesOut(&ranges);
        VelRes queried;
        Run(query, queried);
        EXPECT_FALSE(queried.HasError()) << Texts(queried).toStdString();
        EXPECT_EQ(ranges.getNrOfCapturesRange(), (CcRange{1, 32}));
        EXPECT_EQ(plugged.Count("DataAndTrigger"), 1);

        // Its start and its download are refused, and say why.
        for (Cmd which : {Cmd::Start, Cmd::DownloadStart}) {
            const VelRes refused = Command(which);
            EXPECT_TRUE(HasCode(refused, which == Cmd::Start ? KsErr::CaptureStartFailed
                                                             : KsErr::CaptureDownloadFailed))
                << Texts(refused).toStdString();
            EXPECT_TRUE(Texts(refused).contains("is not possible in state CcDone: the probe was detached"))
                << Texts(refused).toStdString();
        }
        Drain();
        EXPECT_EQ(StateOf(kCapture), "CcDone");
        Command(Cmd::Info);
        EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);

        if (row.configureAnew) {
            // The old capture goes without a word to the new probe, which takes the new one.
            ASSERT_FALSE(ConfigureCapture().HasError());
            EXPECT_EQ(StateOf(kCapture), "CcConfigured");
            EXPECT_FALSE(log.join("\n").contains("Failed to send capture delete command"))
                << log.join("\n").toStdString();
            ASSERT_FALSE(Command(Cmd::Start).HasError());
            EXPECT_EQ(StateOf(kCapture), "CcRunning");
            EXPECT_EQ(plugged.Count("CaptureConfig"), 1);
            EXPECT_EQ(plugged.Count("CaptureRun"), 1);
        } else {
            const VelRes deleted = Command(Cmd::Delete, kCapture, row.samplesFile);
            EXPECT_FALSE(deleted.HasError()) << Texts(deleted).toStdString();
            Drain();
            EXPECT_EQ(control->ContextCount(), 0);
            EXPECT_EQ(QFile::exists(samplesFile), row.samplesFile);
            EXPECT_EQ(plugged.Count("CaptureRun"), 0);
        }
        EXPECT_EQ(plugged.Count("DeleteCapture"), 0);
        // Nothing more reached the probe that went.
        EXPECT_EQ(probe.Count("CaptureRun") + probe.Count("DeleteCapture"), sentBefore);
    }
}

TEST_F(CaptureLifeCycleTest, EndsWithoutDataAndManualDownload)
{
    // No captures: nothing to download.
    Reach(From::Running);
    EndOfCapture(kCapture, 0, KComCaptureState::Stopped);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(StateCode(), CaptureStateCode::Ended);
    EXPECT_FALSE(QFile::exists(dir.filePath("cap/run.1.rawd")));

    // Manual download: no raw files until the client asks; then the download runs.
    Rebuild();
    Reach(From::Running, [](CaptureConfigKarvo& c) { c.setManualDataDownload(true); });
    EndOfCapture(kCapture, 3, KComCaptureState::Stored);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(StateCode(), CaptureStateCode::Ended);
    EXPECT_EQ(control->FindContext(kCapture)->getCaptureConfig()->getNrOfCaptures(), 3);
    EXPECT_FALSE(QFile::exists(dir.filePath("cap/run.1.rawd")));
    ASSERT_FALSE(Command(Cmd::DownloadStart).HasError());
    EXPECT_EQ(StateOf(kCapture), "CcTransferSamples");
    probe.runValue[4] = 0; // the hardware has nothing after all
    Drain();
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(probe.runs.back().getAction(), 4);

    // Encoding disabled: the download ends the capture with code Encoded and no encoded file.
    Rebuild();
    Reach(From::Transfer, [](CaptureConfigKarvo& c) { c.setDisableWaveEncoding(true); });
    probe.runValue[4] = 4;
    Drain();
    Packet(QByteArray(4, 'x'), 0, true);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(StateCode(), CaptureStateCode::Encoded);
    EXPECT_TRUE(QFile::exists(dir.filePath("cap/run.1.rawi")));
    EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
}

// A download that delivers fewer bytes than announced is reported with the next state request;
// more bytes than announced are only logged.
TEST_F(CaptureLifeCycleTest, AShortDownloadIsReported)
{
    const struct
    {
        int received;
        bool reported;
    } cases[] = {{500, true}, {1002, false}, {1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        Rebuild();
        Reach(From::Transfer, [](CaptureConfigKarvo& config) { config.setDisableWaveEncoding(true); });
        probe.runValue[4] = 1000;
        Drain();
        Packet(QByteArray(c.received, 'x'), 0, true);
        EXPECT_EQ(StateOf(kCapture), "CcDone");
        const VelRes res = Command(Cmd::Info);
        EXPECT_EQ(res.HasError(), c.reported);
        const QString line =
            QString("For capture unit 501 expected 1000 bytes, but received %1 bytes!").arg(c.received);
        EXPECT_EQ(Texts(res).contains(line), c.reported);
        std::lock_guard<std::mutex> guard(logMutex);
        EXPECT_EQ(log.join("\n").contains(line), c.received != 1000);
    }
}

TEST_F(CaptureLifeCycleTest, FailuresOfTheTransferEndTheCaptureVisibly)
{
    // The description cannot be written: the capture ends instead of waiting for an encoding
    // that never starts.
    Reach(From::Transfer);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("cap/run.1.rawi")));
    probe.runValue[4] = 2;
    Drain();
    Packet(QByteArray(2, 'x'), 0, true);
    EXPECT_TRUE(HasCode(packetResult, KsErr::CcRawInfoWriteFailed));
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    {
        std::lock_guard<std::mutex> guard(postedMutex);
        EXPECT_TRUE(posted.empty());
    }
    VelRes res = Command(Cmd::Info);
    EXPECT_TRUE(HasCode(res, KsErr::CcRawInfoWriteFailed));
    EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
    ASSERT_TRUE(QDir(dir.filePath("cap/run.1.rawi")).removeRecursively());

    // An unanswered download configuration aborts the capture.
    Rebuild();
    Reach(From::Transfer);
    control->setReplyTimeoutMs(100);
    probe.withhold = {"CaptureRun"};
    Drain();
    probe.withhold.clear();
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    res = Command(Cmd::Info);
    EXPECT_TRUE(HasCode(res, KsErr::KComSamplesDownloadCfgSendFailed));
    EXPECT_TRUE(Texts(res).contains("Capture aborted"));

    // A download start the probe refuses: no packet will come, so the capture ends aborted
    // with the refusal, and can be deleted.
    Rebuild();
    Reach(From::Transfer);
    probe.runValue[4] = 100;
    probe.refuseRun = {5};
    Drain();
    probe.refuseRun.clear();
    EXPECT_EQ(probe.runs.back().getAction(), 5);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    res = Command(Cmd::Info);
    EXPECT_TRUE(HasCode(res, KsErr::KComSamplesDownloadStartSendFailed)) << Texts(res).toStdString();
    EXPECT_TRUE(
        Texts(res).contains("The hardware refused to start the samples download of capture UUID 501."));
    EXPECT_TRUE(Texts(res).contains("Capture aborted"));
    EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
    ASSERT_FALSE(Command(Cmd::Delete).HasError());
    Drain();
    EXPECT_EQ(control->ContextCount(), 0);

    // A stop before the last packet: no description, no encoding.
    Rebuild();
    Reach(From::Transfer);
    probe.runValue[4] = 100;
    Drain();
    ASSERT_FALSE(Command(Cmd::DownloadStop).HasError());
    EXPECT_EQ(probe.runs.back().getAction(), 6);
    Packet(QByteArray(10, 'x'), 0, true);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_FALSE(QFile::exists(dir.filePath("cap/run.1.rawi")));
    EXPECT_FALSE(Command(Cmd::Info).HasError()); // asked for: no missing-bytes report
    EXPECT_TRUE(info.getTransferAborted());

    // A stop the probe refuses: the transfer runs on, and its last packet ends it as any
    // transfer ends.
    Rebuild();
    Reach(From::Transfer, [](CaptureConfigKarvo& config) { config.setDisableWaveEncoding(true); });
    probe.runValue[4] = 10;
    Drain();
    probe.refuseRun = {6};
    res = Command(Cmd::DownloadStop);
    probe.refuseRun.clear();
    EXPECT_EQ(probe.runs.back().getAction(), 6);
    EXPECT_TRUE(HasCode(res, KsErr::KComSamplesDownloadStopSendFailed)) << Texts(res).toStdString();
    Packet(QByteArray(10, 'x'), 0, true);
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    EXPECT_EQ(StateCode(), CaptureStateCode::Encoded);
    EXPECT_TRUE(QFile::exists(dir.filePath("cap/run.1.rawi")));
    EXPECT_FALSE(Command(Cmd::Info).HasError());
    EXPECT_FALSE(info.getTransferAborted());
}

// A failed encoding ends with the client seeing it, the temporary file never promoted, and
// the old samples file left alone by a delete that asks for the update.
TEST_F(CaptureLifeCycleTest, AFailedEncodingIsNeverPromoted)
{
    QFile old(samplesFile);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("cap")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    Reach(From::Transfer);
    probe.runValue[4] = 3;
    Drain();
    Packet(QByteArray(3, 'x'), 0, true); // an odd size: no whole rows
    ASSERT_EQ(StateOf(kCapture), "CcEncodeSamples");
    ASSERT_TRUE(DrainEncoding());
    EXPECT_EQ(StateOf(kCapture), "CcDone");
    VelRes res = Command(Cmd::Info);
    EXPECT_TRUE(HasCode(res, KsErr::RawSampleFileSizeInvalid)) << Texts(res).toStdString();
    EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
    EXPECT_TRUE(info.getEncodingAborted());
    EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));

    res = Command(Cmd::Delete, kCapture, true);
    EXPECT_TRUE(HasCode(res, KsErr::CcTempSdfRenameFailed));
    EXPECT_TRUE(Texts(res).contains("was not updated"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    Drain();
    EXPECT_EQ(control->ContextCount(), 0); // deleted all the same
}

// The client aborts an encoding: it waits for the run, the temporary file goes and the abort
// shows. A context replaced during an encoding waits for it as well.
TEST_F(CaptureLifeCycleTest, AnAbortedEncodingWaitsForTheRun)
{
    const QByteArray rows(8 * 1024 * 1024, '\x33');
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Rebuild();
        Reach(From::Transfer);
        probe.runValue[4] = quint64(rows.size());
        Drain();
        Packet(rows, 0, true);
        ASSERT_EQ(StateOf(kCapture), "CcEncodeSamples");
        {
            // Only the encoding's start: the run goes to the pool.
            std::lock_guard<std::mutex> guard(postedMutex);
            ASSERT_EQ(posted.size(), 1u);
        }
        Drain();
        if (round == 0) {
            ASSERT_FALSE(Command(Cmd::EncodeStop).HasError());
            EXPECT_FALSE(control->FindContext(kCapture)->getEncoder().IsRunning());
            ASSERT_TRUE(DrainEncoding());
            ASSERT_FALSE(Command(Cmd::Info).HasError());
            EXPECT_TRUE(info.getEncodingAborted());
            EXPECT_EQ(info.getCaptureState(), CaptureStateCode::Ended);
            EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
        } else {
            // A new configuration replaces the capture in the middle of its encoding.
            ASSERT_FALSE(ConfigureCapture().HasError());
            EXPECT_EQ(StateOf(kCapture), "CcConfigured");
            EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
        }
    }
}

// A download asked for again after an encoding that was stopped or failed starts afresh: the
// new encoding, which succeeds, ends the capture with code Encoded and without encodingAborted.
TEST_F(CaptureLifeCycleTest, ANewDownloadForgetsTheAbortOfAnEarlierEncoding)
{
    const struct
    {
        const char* what;
        bool stopped; // else the encoding fails
    } rows[] = {{"stopped", true}, {"failed", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DropPosted();
        Rebuild();
        Reach(From::Transfer);
        const QByteArray first = row.stopped ? QByteArray(8 * 1024 * 1024, '\x33') : QByteArray(3, 'x');
        probe.runValue[4] = quint64(first.size());
        Drain();
        Packet(first, 0, true);
        ASSERT_EQ(StateOf(kCapture), "CcEncodeSamples");
        if (row.stopped) {
            Drain(); // the run starts
            ASSERT_FALSE(Command(Cmd::EncodeStop).HasError());
        }
        ASSERT_TRUE(DrainEncoding());
        Command(Cmd::Info);
        ASSERT_TRUE(info.getEncodingAborted());

        ASSERT_FALSE(Command(Cmd::DownloadStart).HasError());
        probe.runValue[4] = 2;
        Drain();
        Packet(QByteArray(2, '\x5a'), 0, true);
        ASSERT_EQ(StateOf(kCapture), "CcEncodeSamples");
        ASSERT_TRUE(DrainEncoding());
        EXPECT_EQ(StateOf(kCapture), "CcDone");
        EXPECT_EQ(StateCode(), CaptureStateCode::Encoded);
        const VelRes res = Command(Cmd::Info);
        EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
        EXPECT_FALSE(info.getEncodingAborted());
        EXPECT_TRUE(QFile::exists(samplesFile + ".tmp"));
    }
}

// Several captures started together move on the one start command that carries them all.
TEST_F(CaptureLifeCycleTest, AMultiUnitStartMovesEveryCaptureOnTheOneAcknowledgement)
{
    auto startBoth = [this] {
        auto* cmd = new CcCmdCaptureStartStop();
        cmd->addCaptureUnitUuid(kCapture);
        cmd->addCaptureUnitUuid(kOtherCapture);
        cmd->setStart(true);
        VelRes res;
        Run(cmd, res);
        return res;
    };
    ASSERT_FALSE(ConfigureCapture(kCapture).HasError());
    ASSERT_FALSE(ConfigureCapture(kOtherCapture).HasError());
    probe.refuse = {"CaptureRun"};
    VelRes res = startBoth();
    probe.refuse.clear();
    EXPECT_EQ(probe.Count("CaptureRun"), 1);
    EXPECT_EQ(probe.lastRun.getUuids(), (std::vector<int32_t>{int32_t(kCapture), int32_t(kOtherCapture)}));
    EXPECT_TRUE(Texts(res).contains("Failed to start capture with UUID 501."));
    EXPECT_TRUE(Texts(res).contains("Failed to start capture with UUID 502."));
    EXPECT_EQ(StateOf(kCapture), "CcDeleteCapture");
    EXPECT_EQ(StateOf(kOtherCapture), "CcDeleteCapture");
    Drain();
    EXPECT_EQ(probe.Count("DeleteCapture"), 2);
    EXPECT_EQ(control->ContextCount(), 0);

    ASSERT_FALSE(ConfigureCapture(kCapture).HasError());
    ASSERT_FALSE(ConfigureCapture(kOtherCapture).HasError());
    ASSERT_FALSE(startBoth().HasError());
    EXPECT_EQ(probe.Count("CaptureRun"), 2);
    EXPECT_EQ(StateOf(kCapture), "CcRunning");
    EXPECT_EQ(StateOf(kOtherCapture), "CcRunning");

    // One of them cannot take a start: nothing is sent for either.
    ASSERT_FALSE(ConfigureCapture(kCapture).HasError());
    res = startBoth();
    EXPECT_TRUE(HasCode(res, KsErr::CaptureAlreadyRunning));
    EXPECT_EQ(probe.Count("CaptureRun"), 2);
    EXPECT_EQ(StateOf(kCapture), "CcConfigured");
}

// Only the capture's own encoding replaces the samples file (its promotion is shown with the
// encoding above). A capture ended without one (a manual download never asked for) may find a
// file under the temporary name that an earlier capture's encoding left there, or one cut short
// when the program was killed: the delete removes it and never promotes it, with or without
// updateSdf.
TEST_F(CaptureLifeCycleTest, DeleteFinalisesTheSamplesFile)
{
    const struct
    {
        bool tempExists; // left by an earlier run
        bool updateSdf;
        const char* samplesAfter; // nullptr: missing
        bool error;
    } cases[] = {
        {true, true, "old", true},
        {false, true, "old", true},
        {true, false, "old", false},
        {false, false, "old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("temp %1, update %2").arg(c.tempExists).arg(c.updateSdf).toStdString());
        Rebuild();
        Reach(From::Done);
        auto put = [](const QString& name, const char* text) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        put(samplesFile, "old");
        QFile::remove(samplesFile + ".tmp");
        if (c.tempExists)
            put(samplesFile + ".tmp", "new");
        const VelRes res = Command(Cmd::Delete, kCapture, c.updateSdf);
        EXPECT_EQ(res.HasError(), c.error) << Texts(res).toStdString();
        QFile samples(samplesFile);
        ASSERT_TRUE(samples.open(QIODevice::ReadOnly));
        EXPECT_EQ(samples.readAll(), QByteArray(c.samplesAfter));
        EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
        Drain();
        EXPECT_EQ(control->ContextCount(), 0);
    }
}
