// The sample-file RPCs against the real server object in client mode. Their capture port is
// opened as the sessions will open it, through the server's own port allocation, which
// starts a hardware-unit engine on it; the management port serves Ping beside it. Both are
// the test program's own ports.

#include "SdfJobsTestSupport.h"

#include "app/KarvoServer.h"
#include "base/VelVersion.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "sdf/bus/SdfExportJob.h"
#include "sdf/export/ExportSdfLocal.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"
#include "services/KsClientPath.h"
#include "services/KsGrpcServiceBase.h"
#include "services/internal/KsGrpcSdfJobs.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace sdfjobstest;
using nettest::OffMain;

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;
using Request = zelGrpc::SdfExportRequest;

// Long enough that an export of every row runs for many progress periods.
constexpr uint64_t kLongRows = 10000000;

// A gRPC channel connects lazily, so getting a stub does not show that a server listens on the
// port; that comes out at the first call. The address is loopback, without TLS.
std::unique_ptr<Stub> StubOn(quint16 port)
{
    return zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                         grpc::InsecureChannelCredentials()));
}

// Reads a streaming call to its end, off the main thread; onReply sees each reply as it
// comes, with the call's context.
template <typename Req, typename Reply>
Stream<Reply>
ReadAllOf(Stub& stub,
          std::unique_ptr<grpc::ClientReader<Reply>> (Stub::*rpc)(grpc::ClientContext*, const Req&),
          const Req& request, const std::function<void(const Reply&, grpc::ClientContext&)>& onReply = {})
{
    // The blocking reads run on another thread, which leaves the main thread free to run what is
    // posted to it while the call lasts.
    return OffMain([&] {
        Stream<Reply> stream;
        grpc::ClientContext context;
        // The deadline covers the whole stream, so a call that hangs ends with an error status
        // after 120 seconds instead of blocking the test run.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
        std::unique_ptr<grpc::ClientReader<Reply>> reader = (stub.*rpc)(&context, request);
        Reply reply;
        // Read() returns false both at the normal end and on a broken or cancelled call; only the
        // status from Finish() tells them apart.
        while (reader->Read(&reply)) {
            stream.replies.push_back(reply);
            // The callback runs between two reads, on the reading thread. It can therefore make
            // further blocking calls, such as an abort, while the stream is still open.
            if (onReply)
                onReply(reply, context);
        }
        stream.status = reader->Finish();
        return stream;
    });
}

// Progress replies carry the progress alone, never falling; the last reply is the final one.
template <typename Reply> void ExpectProgressThenFinal(const Stream<Reply>& stream)
{
    // A refused or failed operation also has to end with an OK status: the failure is told in the
    // final reply, not by the RPC. The ASSERTs leave this helper only, and the calling test goes
    // on.
    ASSERT_TRUE(stream.status.ok()) << stream.status.error_message();
    ASSERT_FALSE(stream.replies.empty());
    int last = 0;
    // Stops one short of the end, so with three replies it checks indexes 0 and 1. Starting last
    // at 0 also rules out a negative first progress.
    for (size_t i = 0; i + 1 < stream.replies.size(); ++i) {
        const Reply& r = stream.replies[i];
        EXPECT_FALSE(r.success());
        EXPECT_GE(r.progress(), last);
        EXPECT_LE(r.progress(), 100);
        last = r.progress();
    }
    // Holds for failed and aborted calls too: the final reply says 100 whatever the outcome, so
    // 100 alone does not mean success.
    EXPECT_EQ(stream.Final().progress(), 100);
}

// Each test gets its own data folder, server and pair of stubs. Requests name the sample file as
// HOME/user1/cap.sdf, while sdf holds the same file's local path for writing and checking it
// directly.
class SdfJobsNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Has to come before the server is built and before KsHomeRoot() is asked below, so that
        // both work from the temporary folder instead of the user's real data.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        server = new KarvoServer(false, nullptr, ports);
        server->setRunMode(KarvoServer::kRunModeClient);
        ASSERT_FALSE(server->Start(true, true, true).HasError());
        // The allocation comes after Start(), and it is what opens the capture port; without it
        // the unit stub would have nothing to talk to.
        const VelResV<quint16> port = OffMain([this] { return server->getHwUnitEngines().GetFreePortNr(1); });
        // The cast is there only to call ToString() on a const result.
        ASSERT_FALSE(port.HasError()) << const_cast<VelResV<quint16>&>(port).ToString().toStdString();
        // The port has to come from the range set aside for this test program, first and last
        // included.
        ASSERT_GE(port.getValue(), ports.firstCapture);
        ASSERT_LE(port.getValue(), ports.lastCapture);
        unit = StubOn(port.getValue());
        management = StubOn(ports.management);
        folder = KsHomeRoot() + "/user1";
        sdf = folder + "/cap.sdf";
    }

    // Runs even when an ASSERT in SetUp() failed, in which case server may still be null and the
    // delete does nothing. Deleting here, ahead of the members' destructors, means the temporary
    // folder outlives the server.
    void TearDown() override { delete server; }

    // Writes through the encoder, not through the server, so the file's contents do not depend on
    // the RPCs under test.
    void WriteStd(uint64_t rows) { ASSERT_EQ(WriteStdSdf(sdf, rows), 0); }

    QStringList LastErrorTexts()
    {
        // The lambda returns a value, so it checks with EXPECT: a gtest ASSERT needs a function
        // that returns void.
        return OffMain([this] {
            grpc::ClientContext context;
            zelGrpc::LastErrorReply reply;
            EXPECT_TRUE(unit->LastError(&context, zelGrpc::LastErrorRequest(), &reply).ok());
            QStringList texts;
            for (const zelGrpc::ErrorReply& e : reply.error())
                texts << QString::fromStdString(e.errormessage());
            return texts;
        });
    }

    // Joins the texts with line breaks, so the wanted text may be in any one of the reported
    // errors but cannot match across two of them.
    bool LastErrorHas(const QString& text) { return LastErrorTexts().join('\n').contains(text); }

    Stream<zelGrpc::SdfExportReply>
    Export(const Request& request,
           const std::function<void(const zelGrpc::SdfExportReply&, grpc::ClientContext&)>& onReply = {})
    {
        return ReadAllOf(*unit, &Stub::SdfExport, request, onReply);
    }

    // Makes a plain blocking call on the caller's thread. From an onReply callback it can be used
    // as it is; from the main thread it has to be wrapped in OffMain.
    bool AbortExport()
    {
        grpc::ClientContext context;
        zelGrpc::SdfExportAbortReply reply;
        return unit->SdfExportAbort(&context, zelGrpc::SdfExportAbortRequest(), &reply).ok() &&
               reply.success();
    }

    // The ids go into the request whatever the selection is, so a test can send ids along with
    // AllSignals and see that they are ignored.
    static Request ExportOf(const char* ranges, Request::FileFormat format,
                            Request::Signals selection = Request::AllSignals,
                            const std::vector<int>& ids = {}, Request::Radix radix = Request::Binary)
    {
        Request request;
        request.set_sdffile("HOME/user1/cap.sdf");
        request.set_ranges(ranges);
        request.set_fileformat(format);
        request.set_selectedsignals(selection);
        for (int id : ids)
            request.add_selectedsignalids(id);
        request.set_radix(radix);
        return request;
    }

    const KsPorts ports = nettest::TestPorts();
    // Removed with its contents when the fixture is destroyed, so nothing carries over to the next
    // test.
    QTemporaryDir data;
    KarvoServer* server = nullptr;
    // Speaks to the capture port, where the sample-file calls are made; management speaks to the
    // management port and is used for Ping.
    std::unique_ptr<Stub> unit;
    std::unique_ptr<Stub> management;
    QString folder;
    QString sdf;
};

TEST_F(SdfJobsNetTest, BusOperationsStreamProgressAndTheFileReadsBackWithTheNewBuses)
{
    WriteStd(kLongRows);

    zelGrpc::SdfCreateBusRequest create;
    create.set_filename("HOME/user1/cap.sdf");
    for (int id : {1, 2, 3})
        create.add_signalid(id);
    create.set_newbusid(77); // not read
    const auto created = ReadAllOf(*unit, &Stub::SdfCreateBus, create);
    ExpectProgressThenFinal(created);
    EXPECT_TRUE(created.Final().success());
    // New ids follow the highest one in use. The file has 1, 2, 3, 5 and 7, so the bus becomes 8
    // although the request asked for 77; the gaps at 4 and 6 are not filled.
    EXPECT_EQ(created.Final().newbusid(), 8);

    zelGrpc::SdfExpandBusRequest expand;
    expand.set_filename("HOME/user1/cap.sdf");
    expand.set_busid(5);
    const auto expanded = ReadAllOf(*unit, &Stub::SdfExpandBus, expand);
    ExpectProgressThenFinal(expanded);
    EXPECT_TRUE(expanded.Final().success());
    // The bus changes at every third row: its copy takes many progress periods.
    EXPECT_GE(expanded.replies.size(), 2u);
    // Bus d is 8 bits wide and gives one new signal per bit. With 8 taken by the created bus, they
    // get ids 9 to 16.
    ASSERT_EQ(expanded.Final().newbusid_size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expanded.Final().newbusid(i), 9 + i);

    zelGrpc::SdfSwapBusRequest swap;
    swap.set_filename("HOME/user1/cap.sdf");
    swap.set_busid(7);
    const auto swapped = ReadAllOf(*unit, &Stub::SdfSwapBus, swap);
    ExpectProgressThenFinal(swapped);
    EXPECT_TRUE(swapped.Final().success());
    // Ids 9 to 16 went to the bits of d, so the swapped bus is 17. These numbers depend on the
    // three operations running in this order on one file.
    EXPECT_EQ(swapped.Final().newbusid(), 17);

    // Opens the file afresh with the local decoder, which shows that the new signals are stored in
    // the file and not just named in the replies.
    SignalDataBaseDecoder back;
    ASSERT_EQ(back.Open(SdfFileLocal(sdf)), 0);
    ASSERT_NE(back.FindSignal(8), nullptr);
    EXPECT_EQ(back.FindSignal(8)->name, QString("a[2..0]"));
    EXPECT_EQ(back.FindSignal(8)->width, 3u);
    // Id 9 + i is bit i, counted from the least significant, so d[0] is 9 and d[3], checked below,
    // is 12.
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_NE(back.FindSignal(9 + i), nullptr);
        EXPECT_EQ(back.FindSignal(9 + i)->name, QString("d[%1]").arg(i));
    }
    ASSERT_NE(back.FindSignal(17), nullptr);
    // The swapped bus keeps the name of its source, so the file now has two signals called e, told
    // apart by id.
    EXPECT_EQ(back.FindSignal(17)->name, QString("e"));
    // Bit 3 of d, read back as a signal of its own, at a few samples.
    for (uint64_t s : {uint64_t(0), uint64_t(24), uint64_t(25), kLongRows - 1}) {
        ValueRequest at;
        at.signalId = 12;
        at.sample = s;
        const SignalValue* v = back.ValueAt(at);
        ASSERT_NE(v, nullptr) << s;
        EXPECT_EQ(v->Value()[0] & 1, (StdValue(5, s) >> 3) & 1) << s;
    }
}

TEST_F(SdfJobsNetTest, UnknownIdsAndRefusedPathsFailWithTheirTextAndLeaveTheFileAsItWas)
{
    WriteStd(3000);
    // The whole file is kept for comparison, so even a partly added bus or a changed header would
    // show up after a failed call.
    const QByteArray before = ReadAll(sdf);
    // What a failed bus call shows: the final reply's success and how many new ids it gave.
    struct Failure
    {
        // The defaults are the opposite of what a proper failure shows. A stream without replies
        // returns them and so fails both checks in the loop below.
        bool success = true;
        int newIds = -1;
    };
    // Takes the counting of new ids as a function, because an expand reply holds a list of ids
    // while the other two hold a single one.
    auto failure = [](const auto& stream, auto newIds) {
        ExpectProgressThenFinal(stream);
        return stream.replies.empty() ? Failure() : Failure{stream.Final().success(), newIds(stream.Final())};
    };
    auto expand = [&](const char* file, int bus) {
        zelGrpc::SdfExpandBusRequest request;
        request.set_filename(file);
        request.set_busid(bus);
        const auto stream = ReadAllOf(*unit, &Stub::SdfExpandBus, request);
        return failure(stream, [](const auto& r) { return r.newbusid_size(); });
    };
    auto create = [&](std::vector<int> ids) {
        zelGrpc::SdfCreateBusRequest request;
        request.set_filename("HOME/user1/cap.sdf");
        for (int id : ids)
            request.add_signalid(id);
        const auto stream = ReadAllOf(*unit, &Stub::SdfCreateBus, request);
        // An unset number in a protobuf reply reads as 0, so 0 means no new bus and anything else
        // counts as one.
        return failure(stream, [](const auto& r) { return int(r.newbusid() != 0); });
    };
    auto swap = [&](int bus) {
        zelGrpc::SdfSwapBusRequest request;
        request.set_filename("HOME/user1/cap.sdf");
        request.set_busid(bus);
        const auto stream = ReadAllOf(*unit, &Stub::SdfSwapBus, request);
        return failure(stream, [](const auto& r) { return int(r.newbusid() != 0); });
    };
    // Up out of the home folders into the application folder and down into a user's.
    const std::string escape = std::string("HOME/../") + kVelVersion + "/home/user1/cap.sdf";
    struct Case
    {
        const char* what;
        std::function<Failure()> call;
        const char* text;
    };
    // The absolute path names the file that does exist, so its refusal is about the form of the
    // path and not about a missing file.
    const Case cases[] = {
        {"expand unknown bus", [&] { return expand("HOME/user1/cap.sdf", 99); },
         "Signal id 99 is not defined"},
        {"create with unknown bit",
         [&] {
             // Id 1 is valid and 66 is not: one unknown id has to fail the whole request, with no
             // bus made from the remaining bits.
             return create({1, 66});
         },
         "Signal id 66 is not defined"},
        {"create of nothing", [&] { return create({}); }, "No source signals were given"},
        {"swap unknown bus", [&] { return swap(42); }, "Signal id 42 is not defined"},
        // Named in the client's form.
        {"missing file", [&] { return expand("HOME/user1/none.sdf", 5); }, "HOME/user1/none.sdf"},
        {"absolute path", [&] { return expand(QFile::encodeName(sdf).constData(), 5); }, "is refused"},
        {"escape", [&] { return expand(escape.c_str(), 5); }, "is refused"},
        {"no HOME", [&] { return expand("user1/cap.sdf", 5); }, "is refused"},
    };
    for (const Case& c : cases) {
        const Failure f = c.call();
        EXPECT_FALSE(f.success) << c.what;
        EXPECT_EQ(f.newIds, 0) << c.what;
        // Fetched straight after the call it belongs to, before the next case can report an error
        // of its own.
        const QStringList texts = LastErrorTexts();
        EXPECT_FALSE(texts.isEmpty()) << c.what;
        EXPECT_TRUE(texts.join('\n').contains(QLatin1String(c.text)))
            << c.what << ": " << texts.join('\n').toStdString();
        EXPECT_EQ(ReadAll(sdf), before) << c.what;
    }
}

// The output is what the export job writes for the same settings (but for the VCD's date
// line), under the file's name in the client's form, in the request's radix.
TEST_F(SdfJobsNetTest, ExportsOfTwoRangesEqualTheJobsOwnOutput)
{
    WriteStd(3000);
    // The reference job writes to a folder of its own, so it cannot overwrite the server's output
    // before the two are compared.
    QTemporaryDir reference;
    struct Case
    {
        Request::FileFormat format;
        int exportFormat;
        Request::Signals selection;
        std::vector<int> ids;
        Request::Radix radix;
        const char* extension;
    };
    // Id 66 does not exist and would be refused in a selection; with AllSignals it has to be
    // ignored. VisibleSignals is expected to act like SelectedSignals, and the ids 7, 1, 5 are
    // deliberately out of order.
    const Case cases[] = {
        {Request::Vcd, Export::Vcd, Request::AllSignals, {66}, Request::Binary, "vcd"},
        {Request::Csv, Export::Csv, Request::SelectedSignals, {7, 1, 5}, Request::Hexadecimal, "csv"},
        {Request::CsvDiff,
         Export::CsvOfChanges,
         Request::VisibleSignals,
         {5, 7},
         Request::TwosComplement,
         "csv"},
    };
    for (const Case& c : cases) {
        const auto stream = Export(ExportOf("10-1200,2500-2600", c.format, c.selection, c.ids, c.radix));
        ExpectProgressThenFinal(stream);
        const zelGrpc::SdfExportReply& final = stream.Final();
        ASSERT_TRUE(final.success()) << LastErrorTexts().join('\n').toStdString();
        EXPECT_FALSE(final.aborted());
        EXPECT_EQ(final.outputfile(), std::string("HOME/user1/cap.") + c.extension);
        for (size_t i = 0; i + 1 < stream.replies.size(); ++i)
            EXPECT_TRUE(stream.replies[i].outputfile().empty());

        SdfExportJob job;
        ExportSdfLocal* e = job.GetExport();
        e->SetFormat(c.exportFormat);
        // The request's radix is passed on without conversion, so the comparison relies on both
        // sides using the same numbers for it.
        e->SetRadix(c.radix);
        e->SetOutputFolder(reference.path());
        e->SetOutputName("cap.sdf");
        // Whatever is not AllSignals becomes SelectedSignals, which is how the VisibleSignals case
        // gets its reference output.
        e->SetSignalSelection(c.selection == Request::AllSignals ? ExportSdf::AllSignals
                                                                 : ExportSdf::SelectedSignals);
        if (c.selection != Request::AllSignals)
            job.SetSignalIds(QList<int32_t>(c.ids.begin(), c.ids.end()));
        job.SetFileName(sdf);
        job.SetRanges("10-1200,2500-2600");
        bool aborted = false;
        ASSERT_FALSE(job.Run(&aborted).HasError());
        QByteArray expected = ReadAll(job.OutputFileName());
        QByteArray got =
            ReadAll(MapClientPathToServer(QString::fromStdString(final.outputfile())).getValue());
        // Cuts both files at their first line break, which drops the VCD's date line; the two
        // exports may run at different times.
        if (c.format == Request::Vcd) {
            expected = expected.mid(expected.indexOf('\n'));
            got = got.mid(got.indexOf('\n'));
        } else {
            // Both files come from the same export code, so a radix lost on both sides would go
            // unseen. The third line is therefore checked by itself: three hexadecimal signals
            // give three hex columns, the two of the other case give two empty ones.
            EXPECT_EQ(got.split('\n').value(2),
                      c.radix == Request::Hexadecimal ? QByteArray("# -,hex,hex,hex") : QByteArray("# -,,"));
        }
        // ReadAll() returns an empty array for a file it cannot open, so without this two missing
        // files would compare as equal.
        ASSERT_GT(expected.size(), 1000);
        EXPECT_EQ(got, expected) << c.extension;
    }
}

TEST_F(SdfJobsNetTest, ExportsThatCannotRunAreRefusedNamingWhyAndWriteNothing)
{
    // With 1000 rows the last sample is 999, which the range 990-1005 oversteps.
    WriteStd(1000);
    struct Case
    {
        Request request;
        const char* text;
    };
    Request elsewhere = ExportOf("0-10", Request::Csv);
    elsewhere.set_sdffile("HOME/../../cap.sdf");
    Request badRadix = ExportOf("0-10", Request::Csv);
    // The cast sends a number the enum has no name for, as a client could; the server has to check
    // the value itself.
    badRadix.set_radix(Request::Radix(9));
    const Case cases[] = {
        {ExportOf("0-5,20-10", Request::Csv), "The range 20-10 of HOME/user1/cap.sdf ends before it starts."},
        {ExportOf("0-10", Request::Csv, Request::SelectedSignals, {1, 66}),
         "Signal id 66 is not defined in HOME/user1/cap.sdf."},
        {ExportOf("0-10", Request::Bin), "The export format Bin has no writer."},
        {ExportOf("0-10", Request::FileFormat(7)), "The export format 7 has no writer."},
        {badRadix, "The radix 9 is not one of the export's."},
        {ExportOf("990-1005", Request::Vcd), "ends after its last sample, 999."},
        {elsewhere, "is refused"},
    };
    for (const Case& c : cases) {
        const auto stream = Export(c.request);
        ExpectProgressThenFinal(stream);
        EXPECT_FALSE(stream.Final().success()) << c.text;
        EXPECT_TRUE(stream.Final().outputfile().empty()) << c.text;
        EXPECT_TRUE(LastErrorHas(c.text)) << c.text << ": " << LastErrorTexts().join('\n').toStdString();
        // Entries() lists hidden entries too, so a leftover staging folder would be noticed as
        // well as an output file.
        EXPECT_EQ(Entries(folder), QStringList("cap.sdf")) << c.text;
    }
}

// An aborted export leaves no partial file under its name: an earlier file stays as it was.
TEST_F(SdfJobsNetTest, AbortEndsTheRunningExportAndLeavesNoPartialFile)
{
    WriteStd(kLongRows);
    ASSERT_TRUE(OffMain([this] { return AbortExport(); })); // nothing runs: no effect

    // cap.csv is the name the export below would write to, so this file shows whether an aborted
    // export touches its target.
    QFile earlier(folder + "/cap.csv");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier\n");
    earlier.close();
    bool abortAnswered = false;
    const QString all = QString("0-%1").arg(kLongRows - 1);
    const auto stream = Export(
        ExportOf(all.toLatin1().constData(), Request::Csv, Request::AllSignals, {}, Request::UnsignedInteger),
        [&](const zelGrpc::SdfExportReply&, grpc::ClientContext&) {
            // The abort goes out while the stream is being read, from the first progress reply on,
            // and is repeated at later replies until one has succeeded.
            if (!abortAnswered)
                abortAnswered = AbortExport();
        });
    ExpectProgressThenFinal(stream);
    EXPECT_TRUE(abortAnswered);
    EXPECT_TRUE(stream.Final().aborted());
    // An abort the client asked for is not a failure: success stays true, and aborted with the
    // empty output file tells that nothing was written.
    EXPECT_TRUE(stream.Final().success());
    EXPECT_TRUE(stream.Final().outputfile().empty());
    EXPECT_EQ(ReadAll(folder + "/cap.csv"), QByteArray("earlier\n"));
    EXPECT_EQ(Entries(folder), QStringList({"cap.csv", "cap.sdf"}));
}

// The export of a client that went away stops; neither that nor its stream holds up the
// server's other calls.
TEST_F(SdfJobsNetTest, ACancelledExportStreamEndsItsExportAndStallsNoOtherCall)
{
    WriteStd(kLongRows);
    const QString all = QString("0-%1").arg(kLongRows - 1);
    // Cancels at the first progress reply, so the export is under way by then. No final reply can
    // be expected after that, hence the check of the status alone.
    const auto cancelled =
        Export(ExportOf(all.toLatin1().constData(), Request::CsvDiff),
               [](const zelGrpc::SdfExportReply&, grpc::ClientContext& context) { context.TryCancel(); });
    EXPECT_EQ(cancelled.status.error_code(), grpc::StatusCode::CANCELLED);

    const bool pinged = OffMain([this] {
        grpc::ClientContext context;
        // The short deadline is the point of this check: the ping has to be answered promptly,
        // right after the cancel, when the export may still be winding down.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
        zelGrpc::PingRequest ping;
        ping.set_pingid(4711);
        zelGrpc::PingReply pong;
        return management->Ping(&context, ping, &pong).ok() && pong.pongid() == 4711;
    });
    EXPECT_TRUE(pinged);

    // The stopped export has taken its staging folder with it.
    EXPECT_TRUE(nettest::WaitUntil([this] { return Entries(folder) == QStringList("cap.sdf"); }, 30000))
        << Entries(folder).join(' ').toStdString();
    // A further export on the same port has to run to its end, which shows that the cancelled one
    // does not keep the unit occupied.
    const auto next = Export(ExportOf("0-99", Request::Csv));
    ASSERT_FALSE(next.replies.empty());
    EXPECT_TRUE(next.Final().success());
    EXPECT_EQ(next.Final().outputfile(), "HOME/user1/cap.csv");
}

// The export's progress replies are written on the call's own thread, so a client that
// reads slowly never holds up the main thread; one that has gone stops the export.
class SdfExportThreadTest : public ::testing::Test
{
protected:
    // Stands in for gRPC's stream writer and records the thread and content of each write. The
    // first write succeeds slowly; those after it report a client that has gone.
    class Writer : public grpc::ServerWriterInterface<zelGrpc::SdfExportReply>
    {
    public:
        void SendInitialMetadata() override {}
        bool Write(const zelGrpc::SdfExportReply& reply, grpc::WriteOptions) override
        {
            threads.push_back(std::this_thread::get_id());
            replies.push_back(reply);
            if (replies.size() != 1)
                return false; // the client has gone
            // A slow client: this write lasts until the main thread has run a call posted now.
            std::unique_lock<std::mutex> lock(mutex);
            // The application object lives on the main thread, and the queued connection makes the
            // lambda run there from its event loop, never directly on this thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    // The writing thread holds this mutex until its wait begins, so the main
                    // thread cannot set the flag and notify before anyone is waiting.
                    std::lock_guard<std::mutex> lock(mutex);
                    mainRan = true;
                    ran.notify_all();
                },
                Qt::QueuedConnection);
            // Waiting releases the mutex for the lambda. If the main thread is blocked by the
            // export, the wait ends after 10 seconds with mainRan still false, and the test fails
            // instead of hanging.
            ran.wait_for(lock, std::chrono::seconds(10), [this] { return mainRan; });
            return true;
        }

        // Has one entry per write, in step with replies. Neither needs the mutex: the test reads
        // them only after the call has returned.
        std::vector<std::thread::id> threads;
        std::vector<zelGrpc::SdfExportReply> replies;
        std::mutex mutex; // guards mainRan
        std::condition_variable ran;
        bool mainRan = false;
    };
};

TEST_F(SdfExportThreadTest, ProgressIsWrittenOnTheCallsThreadAndAGoneClientStopsTheExport)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString folder = KsHomeRoot() + "/user1";
    ASSERT_EQ(WriteStdSdf(folder + "/cap.sdf", 200000), 0);
    KsGrpcServiceBase service;
    KsGrpcSdfJobs jobs(&service);
    Request request;
    request.set_sdffile("HOME/user1/cap.sdf");
    request.set_fileformat(Request::Csv);
    // Naming the whole file fifty times makes 50 * 200000 = 10000000 rows to export from a small
    // file, enough for the export to be still running when progress is due.
    QStringList ranges;
    for (int i = 0; i < 50; ++i)
        ranges << "0-199999";
    request.set_ranges(ranges.join(',').toStdString());

    Writer writer;
    std::thread::id callThread;
    const bool ok = OffMain([&] {
        callThread = std::this_thread::get_id();
        // Called directly, with no server or network between. The context is null, so the false
        // result of Write() is the only sign that the client has gone.
        return jobs.SdfExport(nullptr, &request, &writer).ok();
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(writer.mainRan);
    // Two progress replies, the second of which found the client gone, then the final one.
    ASSERT_EQ(writer.replies.size(), 3u);
    // Covers the final reply as well as the progress replies: the writer is used from no other
    // thread than the one that made the call.
    for (std::thread::id id : writer.threads)
        EXPECT_EQ(id, callThread);
    const zelGrpc::SdfExportReply& final = writer.replies.back();
    EXPECT_EQ(final.progress(), 100);
    // A vanished client ends the export the same way as an abort request: aborted and success are
    // both set, and no output file is named.
    EXPECT_TRUE(final.aborted());
    EXPECT_TRUE(final.success());
    EXPECT_TRUE(final.outputfile().empty());
    EXPECT_EQ(Entries(folder), QStringList("cap.sdf"));
}

} // namespace
