/*
 * Drives one client's capture from the project file to the exports and checks each answer of the
 * server against a computed expectation. Run calls the steps in order, and they share state: the
 * settings, the notification positions noted before an action, the capture states seen, and
 * fileSignals, the list of signals the samples file should hold. DeleteCapture resets that list,
 * ManipulateBuses extends it, and the download and export checks compare the files with it.
 * CaptureAgain repeats only the capture steps on the same link, and RemoveFiles clears up by the
 * samples names CaptureStart collected.
 */
#include "e2e/CaptureRoad.h"

#include "platform/probe/SimScenario.h"
#include "platform/probe/SimTargetIp.h"
#include "sdf/format/SdfFormat.h"
#include "testsupport/CaptureRequests.h"
#include "testsupport/GrpcCalls.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace e2e {

using grpccalls::Call;

namespace {

constexpr uint64_t kLaneRate = 10312500000ull; // the simulated probe's lanes run at it
// Also bounds the wait in DeleteCapture for the capture to disappear.
constexpr int kNotificationMs = 20000;
// Covers the whole way to Ended, so the transfer and the encoding count as well as the capture
// itself.
constexpr int kCaptureMs = 60000;
// The simulated IP answers with the UUID the project file names.
constexpr const char* kIpUuid = "ffeeddcc-bbaa-9988-7766-554433221100";

} // namespace

// The ids and names this list leads to are repeated by hand in EncodedSignals: bus 7 from signals
// 2 to 5, and the bits of bus 6 as signals 8 to 11. A change here needs the same change there.
const char* const kActionList = "<Root><SdfActionList>"
                                "<SdfAction Type=\"CreateBus\" SrcIds=\"2,3,4,5\" DstId=\"7\"/>"
                                "<SdfAction Type=\"ExpandBus\" SrcId=\"6\" DstIds=\"8,9,10,11\"/>"
                                "</SdfActionList></Root>";

// The probes take ids from 1 upwards and lie one after another in a row, so a probe's offset is
// the sum of the widths before it. The signals of the action list add no bits of their own but
// point at bits of the probes: bus 7 covers bits 8 to 11, and signal 8 + bit is bit 12 + bit, so
// rnd[2] is signal 10 at bit 14.
std::vector<ExpectedSignal> EncodedSignals()
{
    std::vector<ExpectedSignal> list;
    uint32_t id = 1;
    uint32_t offset = 0;
    for (const proctest::ProbeField& p : proctest::kProbes) {
        list.push_back(
            {id++, p.name, BitRange(offset, p.width), p.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus});
        offset += p.width;
    }
    list.push_back({7, "w0[3..0]", BitRange(8, 4), Sdf::KindComposedBus});
    for (uint32_t bit = 0; bit < 4; ++bit)
        list.push_back(
            {8 + bit, "rnd[" + std::to_string(bit) + "]", BitRange(12 + bit, 1), Sdf::KindExpandedBit});
    return list;
}

// Checks the order of phases rather than of single codes, as polling may miss some. Running,
// Encoding, Ended maps to 0, 2, 3 and passes, while Encoding followed by Transferring maps to 2, 1
// and fails. The hardware's codes share phase 0, so their order among themselves is left open.
void CheckCaptureStates(const std::vector<CaptureStateCode>& seen)
{
    using Code = CaptureStateCode;
    // The hardware's codes, the download, the encoding, the end.
    const auto phase = [](Code code) {
        switch (code) {
        case Code::Idle:
        case Code::Running:
        case Code::Triggered:
        case Code::Storing:
        case Code::Stored:
            return 0;
        case Code::Transferring:
            return 1;
        case Code::Encoding:
            return 2;
        default:
            return 3;
        }
    };
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Code::Ended);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Phase 3 also collects the codes the switch does not name, so a code there other than
        // Ended is reported here.
        EXPECT_TRUE(phase(seen[i]) < 3 || seen[i] == Code::Ended) << CaptureStateWire(seen[i]);
        if (i > 0) {
            EXPECT_LE(phase(seen[i - 1]), phase(seen[i]))
                << CaptureStateWire(seen[i - 1]) << " then " << CaptureStateWire(seen[i]);
        }
    }
}

SimPattern CaptureRoadSettings::DefaultPattern()
{
    return SimTargetIp(SimScenario::Default()).Pattern();
}

CaptureRoad::CaptureRoad(RoadClient& roadClient, CaptureRoadSettings roadSettings)
    : client(roadClient), settings(std::move(roadSettings))
{
}

Stub& CaptureRoad::Unit()
{
    Stub* unit = client.Unit();
    // Every step after TakeUpSession: a road that calls one earlier is itself at fault.
    if (!unit)
        throw std::logic_error("the capture road runs on a taken-up session");
    return *unit;
}

std::string CaptureRoad::ClientPath(const std::string& name) const
{
    return client.ClientFolder().toStdString() + "/" + name;
}

// The later steps build on what the earlier ones set up, on the server and in the members, so the
// order matters. An ASSERT leaves only the step it stands in, hence the check after each one. That
// check looks at the whole test: with roads on several threads, a fatal failure in one also stops
// the others after their current step.
void CaptureRoad::Run()
{
    for (void (CaptureRoad::*step)() :
         {&CaptureRoad::SendProjectFile, &CaptureRoad::LinkUp, &CaptureRoad::CaptureFeatures,
          &CaptureRoad::CaptureRanges, &CaptureRoad::SetCaptureConfig, &CaptureRoad::CaptureStart,
          &CaptureRoad::WaitForCaptureEnd, &CaptureRoad::DeleteCapture, &CaptureRoad::DownloadSamplesFile,
          &CaptureRoad::ManipulateBuses, &CaptureRoad::ExportVcd, &CaptureRoad::ExportCsv}) {
        (this->*step)();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Needs a road whose link is already up, since the project file, the link and the two queries are
// not repeated. The new shape and name stay in the settings, so later steps such as the exports
// work on the new samples file.
void CaptureRoad::CaptureAgain(const CaptureShape& shape, const std::string& samplesName)
{
    settings.shape = shape;
    settings.samplesName = samplesName;
    for (void (CaptureRoad::*step)() :
         {&CaptureRoad::SetCaptureConfig, &CaptureRoad::CaptureStart, &CaptureRoad::WaitForCaptureEnd,
          &CaptureRoad::DeleteCapture, &CaptureRoad::DownloadSamplesFile}) {
        (this->*step)();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

void CaptureRoad::SendProjectFile()
{
    // The client's notifications pile up from earlier project files, so the link-ups already
    // received are counted before the request. LinkUp then expects exactly one more; counting
    // after the request could include the new one.
    linkUpsBefore = 0;
    for (const auto& state : client.Notifications().Snapshot().linkStates)
        linkUpsBefore += state.logicalunituuid() == client.LogicalUnit() && state.linkup();
    zelGrpc::SendProjectFileRequest project;
    project.set_sessionuuid(client.Session());
    project.set_logicalunituuid(client.LogicalUnit());
    project.set_filename("road.prj");
    // The explicit length keeps the content whole across the zero byte: 7 letters, the line end's
    // 2, the zero and 5 more letters make 15. Built from the literal alone, the string would stop
    // after 9.
    project.set_filecontent(std::string("project\r\n\0bytes", 15));
    project.set_txlanerate(kLaneRate);
    project.set_rxlanerate(kLaneRate);
    project.set_nroflanes(4);
    project.set_xceivertype("gtyup");
    project.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
    project.add_memorysegment()->set_size(256); // the logical unit's first capture unit, MB
    project.set_ipuuid(kIpUuid);
    project.set_ibertmode(settings.ibertMode);
    ASSERT_TRUE(Call(Unit(), &Stub::SendProjectFile, project).success()) << client.UnitLastError();
}

void CaptureRoad::LinkUp()
{
    NotificationReceiver& n = client.Notifications();
    ASSERT_TRUE(n.WaitForLinkState(client.LogicalUnit(), true, kNotificationMs)) << "no IpLinkState up\n"
                                                                                 << n.HwUnitMsgText();
    ASSERT_TRUE(n.WaitForIpInfo(client.LogicalUnit(), kNotificationMs)) << "no IpInfo";
    // The IP the link found is the one of the project file.
    bool matching = false;
    // A later entry for the unit overwrites the result of an earlier one, so the newest IpInfo
    // decides after a second project file.
    for (const auto& info : n.Snapshot().ipInfos) {
        if (info.logicalunituuid() == client.LogicalUnit())
            matching = info.matchingipuuid() && info.ipuuid() == kIpUuid;
    }
    EXPECT_TRUE(matching);
    size_t ups = 0;
    for (const auto& state : n.Snapshot().linkStates)
        ups += state.logicalunituuid() == client.LogicalUnit() && state.linkup();
    // One more than before: a link reported up twice for a single project file fails here just as
    // a missing report does.
    EXPECT_EQ(ups, linkUpsBefore + 1);
    EXPECT_TRUE(n.WaitForHwUnitMsgs(0, {"Link synchronised and enabled."}, kNotificationMs))
        << n.HwUnitMsgText();
}

void CaptureRoad::CaptureFeatures()
{
    zelGrpc::CaptureFeaturesRequest features;
    features.set_logicalunituuid(client.LogicalUnit());
    const auto groups = Call(Unit(), &Stub::CaptureFeatures, features);
    ASSERT_EQ(groups.channelgroup_size(), 1) << client.UnitLastError();
    EXPECT_EQ(groups.channelgroup(0).name(), "QSFP0");
    EXPECT_EQ(groups.channelgroup(0).indices_size(), 4);
}

void CaptureRoad::CaptureRanges()
{
    zelGrpc::CaptureRangesRequest ranges;
    ranges.set_logicalunituuid(client.LogicalUnit());
    ranges.set_samplewidth(16);
    ranges.set_ipmemory(1024); // the capture unit's FIFO depth
    ranges.set_init(true);
    const auto answer = Call(Unit(), &Stub::CaptureRanges, ranges);
    ASSERT_TRUE(answer.success()) << client.UnitLastError();
    const CaptureShape& shape = settings.shape;
    // The road's capture lies within what the server offers.
    EXPECT_LE(answer.nrofcapturesrange().min(), shape.captures);
    EXPECT_GE(answer.nrofcapturesrange().max(), shape.captures);
    EXPECT_LE(answer.samplespercapturerange().min(), shape.samples);
    EXPECT_GE(answer.samplespercapturerange().max(), shape.samples);
    // Lying between the minimum and the maximum is not enough, as the server offers separate
    // values; the shape's sample count must be one of them.
    bool listed = false;
    for (uint64_t n : answer.samplespercapturelist())
        listed = listed || n == shape.samples;
    EXPECT_TRUE(listed) << "the road's " << shape.samples << " samples per capture are not offered";
}

void CaptureRoad::SetCaptureConfig()
{
    // Swaps the extension, so road.sdf gets its action list in road.cfg. The list is written
    // before the capture is configured because signals 7 to 11 of EncodedSignals are expected in
    // the encoded file.
    const std::string base = settings.samplesName.substr(0, settings.samplesName.rfind('.'));
    WriteRemoteFile(ClientPath(base + ".cfg"), kActionList);
    if (::testing::Test::HasFatalFailure())
        return;

    const CaptureShape& shape = settings.shape;
    // The requests' trigger: the counter reads kTriggerCount kBefore samples into each capture.
    ASSERT_EQ(shape.before, proctest::kBefore);
    // The request's trigger comes from the proctest constants, while the checks afterwards use the
    // shape. A shape with other values would make the road compare the capture with a trigger it
    // was not given, so it stops here.
    ASSERT_EQ(shape.triggerCount, proctest::kTriggerCount);
    const zelGrpc::SetCaptureConfigRequest request = proctest::ConfigRequest(
        client.LogicalUnit(),
        proctest::CaptureXml(0, proctest::CounterTrigger(), shape.captures, shape.samples),
        QString::fromStdString(settings.samplesName));
    ASSERT_TRUE(Call(Unit(), &Stub::SetCaptureConfig, request).success()) << client.UnitLastError();

    // Reads the configuration back, so the numbers sent inside the XML are shown to have arrived
    // as the server's own fields.
    zelGrpc::GetCaptureConfigRequest get;
    get.set_logicalunituuid(client.LogicalUnit());
    const auto stored = Call(Unit(), &Stub::GetCaptureConfig, get);
    EXPECT_TRUE(stored.found()) << client.UnitLastError();
    EXPECT_EQ(stored.nrofcaptures(), settings.shape.captures);
    EXPECT_EQ(stored.samplespercapture(), settings.shape.samples);
    EXPECT_EQ(stored.triggerposition(), settings.shape.before);
}

void CaptureRoad::CaptureStart()
{
    // Noted before the start, so that RemoveFiles knows the name even if the capture fails later.
    // A second capture into the same file adds no second entry.
    if (std::find(samplesNames.begin(), samplesNames.end(), settings.samplesName) == samplesNames.end())
        samplesNames.push_back(settings.samplesName);
    seen.clear();
    // Marks where this capture's messages begin and so has to be read before the start. Otherwise
    // the "Capture DONE." of an earlier capture could satisfy the waits, or a quick message of
    // this one could be missed.
    messagesBefore = client.Notifications().HwUnitMsgCount();
    ASSERT_TRUE(proctest::StartStop(Unit(), client.LogicalUnit(), true)) << client.UnitLastError();
}

// Asks at least once, even with a timeout of 0, and returns the last reply whether done accepted
// it or the time ran out, so the caller has to test the reply again. Successful replies enter seen
// only when the code changes: Idle, Running, Running, Ended leaves three entries. Failed replies
// are not recorded but still go to done.
zelGrpc::CaptureStateReply
PollCaptureState(const std::function<zelGrpc::CaptureStateReply()>& ask,
                 const std::function<bool(const zelGrpc::CaptureStateReply&)>& done, int timeoutMs,
                 std::vector<CaptureStateCode>& seen)
{
    QElapsedTimer clock;
    clock.start();
    zelGrpc::CaptureStateReply reply;
    do {
        reply = ask();
        if (reply.success() && (seen.empty() || seen.back() != proctest::StateCodeOf(reply)))
            seen.push_back(proctest::StateCodeOf(reply));
        if (done(reply))
            break;
        QThread::msleep(10);
    } while (clock.elapsed() < timeoutMs);
    return reply;
}

void CaptureRoad::WaitForCaptureEnd()
{
    const zelGrpc::CaptureStateReply reply =
        PollCaptureState([this] { return State(); },
                         [](const zelGrpc::CaptureStateReply& r) {
                             return proctest::StateCodeOf(r) == CaptureStateCode::Ended;
                         },
                         kCaptureMs, seen);
    // A timeout returns in the same way as an end, so this comes first; the checks below make
    // sense only for an ended capture.
    ASSERT_EQ(proctest::StateCodeOf(reply), CaptureStateCode::Ended) << "the capture did not end\n"
                                                                     << client.UnitLastError();
    EXPECT_TRUE(reply.success()) << client.UnitLastError();
    EXPECT_FALSE(reply.captureaborted() || reply.transferaborted() || reply.encodingaborted());
    // All the captures asked for were taken: the reply's number has reached the configured count.
    EXPECT_EQ(reply.capturenr(), settings.shape.captures);
    EXPECT_FALSE(reply.overflow());
    outputFolder = reply.outputfolder();
    // The probe tells its client how the capture went.
    NotificationReceiver& n = client.Notifications();
    EXPECT_TRUE(n.WaitForHwUnitMsgs(messagesBefore, {"START requested.", "Capture DONE."}, kNotificationMs))
        << n.HwUnitMsgText();
    // Once each, however often the client enabled its notifications.
    EXPECT_EQ(n.HwUnitMsgsHolding(messagesBefore, "Capture DONE."), 1u) << n.HwUnitMsgText();
    EXPECT_EQ(outputFolder, client.ClientFolder().toStdString());

    // A fast capture may skip some codes between two questions.
    CheckCaptureStates(seen);
}

void CaptureRoad::DeleteCapture()
{
    ASSERT_TRUE(proctest::DeleteCapture(Unit(), client.LogicalUnit(), true)) << client.UnitLastError();
    // The capture is gone: the unit holds no capture to tell the state of. The server answers
    // once the samples file is settled and deletes the capture on the probe behind its reply,
    // so a question at once may still find it.
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    while (!(gone = !State().success()) && clock.elapsed() < kNotificationMs)
        QThread::msleep(10);
    EXPECT_TRUE(gone) << "the capture is still there";
    NotificationReceiver& n = client.Notifications();
    EXPECT_TRUE(n.WaitForHwUnitMsgs(messagesBefore, {"Capture DONE.", "deleted."}, kNotificationMs))
        << n.HwUnitMsgText();
    // A fresh samples file holds only the encoded signals, so buses added to an earlier file are
    // forgotten here. DownloadSamplesFile compares with this list and therefore has to come after
    // this step.
    fileSignals = EncodedSignals();
}

void CaptureRoad::DownloadSamplesFile()
{
    const QByteArray bytes = Download(ClientPath(settings.samplesName));
    if (::testing::Test::HasFatalFailure())
        return;
    const QString local = settings.localFolder + "/" + QString::fromStdString(settings.samplesName);
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << local.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing writes out what QFile still buffers; CheckSdfFile opens the file by its name and
    // would otherwise find it short.
    file.close();
    CheckSdfFile(local, settings.pattern, settings.shape, fileSignals);
}

namespace {

// The whole stream of a sample-file job (a bus RPC or an export): its progress, rising, then
// one final reply of progress 100, which is returned.
template <typename Req, typename Rep>
Rep RunJobStream(Stub& unit,
                 std::unique_ptr<grpc::ClientReader<Rep>> (Stub::*rpc)(grpc::ClientContext*, const Req&),
                 const Req& request)
{
    grpc::ClientContext context;
    // The deadline covers the whole stream and not a single reply, so a job that hangs ends the
    // read loop and shows up as a status that is not ok.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    auto reader = (unit.*rpc)(&context, request);
    Rep reply;
    Rep last;
    int replies = 0;
    while (reader->Read(&reply)) {
        // The first reply is compared with an empty one of progress 0. Equal values pass, so 0,
        // 40, 40, 100 is accepted and 40, 30 is not.
        EXPECT_GE(reply.progress(), last.progress());
        last = reply;
        ++replies;
    }
    // Finish gives the call's status once Read has returned false; a stream broken off in the
    // middle differs from a complete one only here.
    const grpc::Status status = reader->Finish();
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_GT(replies, 0);
    EXPECT_EQ(last.progress(), 100);
    return last;
}

} // namespace

// Adds three kinds of signals to the server's samples file and mirrors each in fileSignals. With
// 11 as the highest id after the encoding, the new bus gets 12, the counter's bits 13 to 20 and
// the swapped bus 21.
void CaptureRoad::ManipulateBuses()
{
    const std::string sdf = ClientPath(settings.samplesName);
    // Each new signal takes the next free id.
    uint32_t next = 0;
    for (const ExpectedSignal& s : fileSignals)
        next = std::max(next, s.id + 1);

    // w1 and w2 into a bus.
    zelGrpc::SdfCreateBusRequest create;
    create.set_filename(sdf);
    create.add_signalid(3);
    create.add_signalid(4);
    const auto created = RunJobStream(Unit(), &Stub::SdfCreateBus, create);
    ASSERT_TRUE(created.success()) << client.UnitLastError();
    EXPECT_EQ(uint32_t(created.newbusid()), next);
    // The braces list the bits in the bus's order: w0 lies at bit 8, so w1 and w2 are 9 and 10.
    fileSignals.push_back({uint32_t(created.newbusid()), "w1[1..0]", {9, 10}, Sdf::KindComposedBus});
    // Continues from the id the server gave, so one unexpected id is reported once and does not
    // upset the checks after it.
    next = uint32_t(created.newbusid()) + 1;

    // The counter into its bits.
    zelGrpc::SdfExpandBusRequest expand;
    expand.set_filename(sdf);
    expand.set_busid(1);
    const auto expanded = RunJobStream(Unit(), &Stub::SdfExpandBus, expand);
    ASSERT_TRUE(expanded.success()) << client.UnitLastError();
    ASSERT_EQ(expanded.newbusid_size(), 8);
    for (uint32_t bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(uint32_t(expanded.newbusid(int(bit))), next + bit);
        // The counter is the first probe and starts at bit 0, so cnt[5] is simply bit 5 of the
        // row.
        fileSignals.push_back({uint32_t(expanded.newbusid(int(bit))), "cnt[" + std::to_string(bit) + "]",
                               BitRange(bit, 1), Sdf::KindExpandedBit});
    }
    next += 8;

    // The random bus, bit-reversed.
    zelGrpc::SdfSwapBusRequest swap;
    swap.set_filename(sdf);
    swap.set_busid(6);
    const auto swapped = RunJobStream(Unit(), &Stub::SdfSwapBus, swap);
    ASSERT_TRUE(swapped.success()) << client.UnitLastError();
    EXPECT_EQ(uint32_t(swapped.newbusid()), next);
    // The swapped bus keeps the name of its source and differs from it by its id, its kind and its
    // bits, which run from 15 down to 12 where rnd itself runs from 12 up to 15.
    fileSignals.push_back(
        {uint32_t(swapped.newbusid()), "rnd", {15, 14, 13, 12}, Sdf::KindSwappedBus | Sdf::KindReversed});

    // What the server's file holds now, as a client downloads it.
    DownloadSamplesFile();
}

void CaptureRoad::ExportVcd()
{
    QByteArray text;
    const QString name = Export(zelGrpc::SdfExportRequest::Vcd, text);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(name.endsWith(".vcd")) << name.toStdString();
    // The list includes the buses added by ManipulateBuses, so the export is checked for those as
    // well as for the probes.
    CheckVcd(text, settings.pattern, settings.shape, fileSignals);
}

void CaptureRoad::ExportCsv()
{
    QByteArray text;
    const QString name = Export(zelGrpc::SdfExportRequest::Csv, text);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(name.endsWith(".csv")) << name.toStdString();
    CheckCsv(text, settings.pattern, settings.shape, fileSignals);
}

namespace {

// The names of the entries of a folder of the server, files and folders, by DirInfo.
std::vector<std::string> FolderEntries(RoadClient& client, const std::string& folder)
{
    zelGrpc::DirInfoRequest request;
    request.set_path(folder);
    const auto listing = Call(client.Management(), &Stub::DirInfo, request);
    EXPECT_TRUE(listing.success()) << folder << "\n" << client.LastError();
    std::vector<std::string> names;
    for (const zelGrpc::DirInfoItem& item : listing.dirinfoitem().dirinfoitem()) {
        const std::string& name = item.name();
        // Keeps what follows the last slash. For a name without one, rfind gives npos, and npos +
        // 1 wraps to 0, which keeps the whole name.
        names.push_back(name.substr(name.rfind('/') + 1));
    }
    return names;
}

} // namespace

// Not one of Run's steps: the caller invokes it when the files are no longer needed. It removes
// what belongs to the samples names collected by CaptureStart and leaves other files in the folder
// alone.
void CaptureRoad::RemoveFiles()
{
    const std::string folder = client.ClientFolder().toStdString();
    // A samples file's base name with its dot: the samples file, its raw files, its action
    // list and its exports.
    const auto ours = [this](const std::string& name) {
        for (const std::string& samples : samplesNames) {
            // The dot belongs to the prefix: road.sdf gives "road.", which matches road.cfg and
            // road.vcd but not road2.sdf. A samples name has to contain a dot, as the prefix would
            // otherwise be empty and match every entry.
            const std::string base = samples.substr(0, samples.rfind('.') + 1);
            if (name.compare(0, base.size(), base) == 0)
                return true;
        }
        return false;
    };
    std::vector<std::string> removed;
    for (const std::string& name : FolderEntries(client, folder)) {
        // With position 0, rfind tests for a prefix only: 0 means the name begins with it.
        EXPECT_NE(name.rfind(".export-", 0), 0u) << "an export left its folder: " << name;
        if (!ours(name))
            continue;
        zelGrpc::RemoveFileRequest remove;
        remove.set_filename(folder + "/" + name);
        EXPECT_TRUE(Call(client.Management(), &Stub::RemoveFile, remove).success()) << name << "\n"
                                                                                    << client.LastError();
        removed.push_back(name);
    }
    // Without this, a folder with no matching file would pass the checks below although nothing
    // had been removed.
    EXPECT_FALSE(removed.empty()) << "the road made no file in " << folder;
    for (const std::string& name : FolderEntries(client, folder))
        EXPECT_FALSE(ours(name)) << name << " is still there";
    zelGrpc::FileExistsRequest exists;
    exists.set_filename(ClientPath(settings.samplesName));
    // A file that is not there is a proper answer and no error: the call succeeds and exists() is
    // false.
    const auto answer = Call(client.Management(), &Stub::FileExists, exists);
    EXPECT_TRUE(answer.success()) << client.LastError();
    EXPECT_FALSE(answer.exists());
}

// Checks nothing itself, because a failed reply has a meaning here: DeleteCapture takes it as the
// sign that the capture is gone.
zelGrpc::CaptureStateReply CaptureRoad::State()
{
    return proctest::CaptureState(Unit(), client.LogicalUnit());
}

void CaptureRoad::WriteRemoteFile(const std::string& clientPath, const QByteArray& bytes)
{
    Stub& management = client.Management();
    zelGrpc::FileOpenRequest open;
    open.set_filename(clientPath);
    // The mode travels as the number of Qt's own open flags; Truncate drops the content of an
    // older file of that name.
    open.set_mode(uint32_t(QIODevice::WriteOnly | QIODevice::Truncate));
    const auto opened = Call(management, &Stub::FileOpen, open);
    ASSERT_TRUE(opened.success() && opened.handle() != 0) << clientPath << "\n" << client.LastError();
    zelGrpc::FileWriteRequest write;
    write.set_handle(opened.handle());
    write.set_data(bytes.toStdString());
    write.set_size(bytes.size());
    // Only an expectation, so that a failed write still goes on to close the handle; the failed
    // open above has no handle to close and returns at once.
    EXPECT_TRUE(Call(management, &Stub::FileWrite, write).success()) << client.LastError();
    zelGrpc::FileCloseRequest close;
    close.set_handle(opened.handle());
    EXPECT_TRUE(Call(management, &Stub::FileClose, close).success()) << client.LastError();
}

// Collects the file from a stream of replies, each data chunk compressed on its own and appended
// in the order of arrival. The checks also cover the framing: one start that names the file, one
// end with nothing after it, and progress that does not fall and finishes at 100.
QByteArray CaptureRoad::Download(const std::string& clientPath)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    zelGrpc::DownloadFileRequest request;
    request.set_filename(clientPath);
    auto reader = client.Management().DownloadFile(&context, request);
    zelGrpc::DownloadFileReply reply;
    QByteArray bytes;
    bool started = false;
    bool ended = false;
    int progress = 0;
    while (reader->Read(&reply)) {
        EXPECT_FALSE(ended) << "a reply after the end of the file";
        EXPECT_TRUE(reply.success()) << client.LastError();
        EXPECT_FALSE(reply.aborted());
        if (reply.startoffile()) {
            EXPECT_FALSE(started) << "a second file in the download of one";
            started = true;
            EXPECT_EQ(reply.filename(), clientPath);
        }
        // A reply may carry only a start or end mark, so empty data is skipped and not handed to
        // Gunzip.
        if (!reply.filedata().empty()) {
            QByteArray chunk;
            EXPECT_TRUE(Gunzip(reply.filedata(), chunk)) << "a chunk that does not inflate";
            bytes += chunk;
        }
        EXPECT_GE(reply.progress(), progress);
        progress = reply.progress();
        // Set after the check at the top of the loop, so the reply that ends the file passes and
        // only a further one fails. A small file may start and end in the same reply.
        ended = ended || reply.endoffile();
    }
    const grpc::Status status = reader->Finish();
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(started && ended) << clientPath << "\n" << client.LastError();
    EXPECT_EQ(progress, 100);
    if (!started || !ended)
        ADD_FAILURE() << "the download of " << clientPath << " did not complete";
    return bytes;
}

// Runs the export of all signals and samples, then fetches the result into text and returns its
// path on the server. On failure text stays untouched and the returned name is empty.
QString CaptureRoad::Export(zelGrpc::SdfExportRequest::FileFormat format, QByteArray& text)
{
    zelGrpc::SdfExportRequest request;
    request.set_sdffile(ClientPath(settings.samplesName));
    // Which samples go out is the ranges' business alone: all of them.
    request.set_rangetype(zelGrpc::SdfExportRequest::AllSamples);
    // The range counts rows from 0 and includes its last one, hence the - 1: 65536 rows are asked
    // for as 0-65535.
    request.set_ranges("0-" + std::to_string(RowTimes(settings.pattern, settings.shape).size() - 1));
    request.set_selectedsignals(zelGrpc::SdfExportRequest::AllSignals);
    request.set_fileformat(format);
    request.set_radix(zelGrpc::SdfExportRequest::Hexadecimal);
    const zelGrpc::SdfExportReply last = RunJobStream(Unit(), &Stub::SdfExport, request);
    EXPECT_FALSE(last.aborted());
    if (!last.success() || last.outputfile().empty()) {
        ADD_FAILURE() << "the export failed (" << last.outputfile() << ")\n" << client.UnitLastError();
        return QString();
    }
    // The export lies beside the samples file, where the client fetches it from.
    EXPECT_EQ(last.outputfile().rfind(client.ClientFolder().toStdString() + "/", 0), 0u) << last.outputfile();
    text = Download(last.outputfile());
    return QString::fromStdString(last.outputfile());
}

} // namespace e2e
