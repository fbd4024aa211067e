// A capture's upload from the simulated probe's read controller, read by the real readers: the
// FT600 data reader of a USB probe and the PCIe channel of a box's board.
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/tests/PciTestSupport.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/usb/tests/UsbTestSupport.h"
#include "platform/probe/SimProbe.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/CaptureFifoCtl.h"
#include "probesw/links/TransferParams.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kUuid = 0x51;
constexpr uint8_t kSlot = 5;
constexpr uint64_t kSamples = 50000; // per capture, of 6 bytes: 300000 bytes, about 5 transfers
constexpr uint64_t kTriggerPosition = 100;

// 45 probes (rows of three words) whose signals cross words: rows straddle the packets.
SimCaptureRecord Record()
{
    SimCaptureRecord record;
    record.samplesPerCapture = kSamples;
    record.triggerPosition = kTriggerPosition;
    record.pattern = SimPattern(45, {{0, 8, SimSignal::kCounter, 3},
                                     {8, 4, SimSignal::kWalkingOne, 0},
                                     {12, 33, SimSignal::kRandom, 17}});
    record.triggers = {300, 70001};
    return record;
}

// What the pattern says the captures hold, sample by sample.
std::vector<uint8_t> Predicted(const SimCaptureRecord& record)
{
    std::vector<uint8_t> bytes;
    for (uint64_t trigger : record.triggers)
        for (uint64_t t = trigger - record.triggerPosition; t < trigger - record.triggerPosition + kSamples;
             ++t)
            record.pattern.AppendBytes(t, bytes);
    return bytes;
}

uint64_t Le64(const uint8_t* bytes)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | bytes[i];
    return v;
}

// The stored captures and the read controller, programmed as the probe software's capture FIFO
// control does it; the upload starts with Start.
struct UploadProgram
{
    explicit UploadProgram(SimProbe& probe) : probe(probe), ctl(regs)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
        probe.StoreCaptures(0, kSlot, record);
        // Flag clear: sampleWords covers every capture, 8 bytes a word.
        params.infoWords = 4 * record.triggers.size();
        params.sampleWords = kSamples * 6 * record.triggers.size() / 8;
        params.uuid = kUuid;
        fifo.slot = kSlot;
    }
    void Start(const SimUploadFaults& faults = {})
    {
        SimFifoReader::Faults f;
        f.upload = faults;
        probe.SetUploadFaults(f);
        ctl.Program(params, fifo);
    }
    bool Done() { return ctl.IsDone(kSlot); }

    SimProbe& probe;
    SimCaptureRecord record = Record();
    RegBlock regs;
    CaptureFifoCtl ctl;
    TransferParams params;
    CaptureFifo fifo;
};

// The sample-data commands of one upload, joined by data type.
struct Received
{
    std::vector<uint8_t> samples;
    std::vector<uint8_t> timing;
    int lastFlags = 0;
    bool lastIsLast = false;

    static Received Of(const std::vector<UsbSink::Sample>& commands)
    {
        Received r;
        for (const UsbSink::Sample& s : commands) {
            EXPECT_EQ(s.uuid, kUuid);
            auto& to = s.dataType == 1 ? r.timing : r.samples;
            to.insert(to.end(), s.data.begin(), s.data.end());
            r.lastFlags += s.last;
        }
        r.lastIsLast = !commands.empty() && commands.back().last;
        return r;
    }
};

bool HasLast(const UsbSink& sink)
{
    for (const UsbSink::Sample& s : sink.samples)
        if (s.last)
            return true;
    return false;
}

class UsbUploadTest : public SimUsbFixture
{
protected:
    void SetUp() override
    {
        SimUsbFixture::SetUp();
        driver.setSink(&sink);
        ASSERT_FALSE(driver.Open().HasError());
    }
    void TearDown() override
    {
        driver.Close();
        SimUsbFixture::TearDown();
    }
    bool WaitLast()
    {
        return sink.Wait([this] { return HasLast(sink); });
    }

    UsbSink sink;
    UsbDriverIntfFtdi driver;
    UploadProgram upload{probe->Model()};
};

TEST_F(UsbUploadTest, AnUploadArrivesOnTheDataPipeByteForByteAsThePatternPredicts)
{
    EXPECT_FALSE(upload.Done());
    upload.Start();
    ASSERT_TRUE(WaitLast());
    // The read controller is done once the reader has taken the last packet.
    EXPECT_TRUE(upload.Done());
    const Received r = Received::Of(sink.samples);
    EXPECT_EQ(r.samples, Predicted(upload.record));
    ASSERT_EQ(r.timing.size(), 64u);
    EXPECT_EQ(Le64(r.timing.data()), 300u);
    EXPECT_EQ(Le64(r.timing.data() + 32), 70001u);
    EXPECT_EQ(r.lastFlags, 1);
    EXPECT_TRUE(r.lastIsLast);
    EXPECT_TRUE(sink.types.empty());
}

TEST_F(UsbUploadTest, AShortUploadEndsEarlyWithItsLastFlag)
{
    SimUploadFaults faults;
    faults.shortBy = 70000;
    upload.Start(faults);
    ASSERT_TRUE(WaitLast());
    const Received r = Received::Of(sink.samples);
    std::vector<uint8_t> expected = Predicted(upload.record);
    expected.resize(expected.size() - 70000);
    EXPECT_EQ(r.samples, expected);
    EXPECT_TRUE(r.lastIsLast);
}

TEST_F(UsbUploadTest, ACorruptedPacketCostsItsTransferAndIsReported)
{
    SimUploadFaults faults;
    faults.corruptPacket = 70; // in the second transfer
    upload.Start(faults);
    ASSERT_TRUE(WaitLast());
    ASSERT_EQ(sink.types, std::vector<qint32>{HwMsgPciCorrupted::kType});
    EXPECT_EQ(sink.codes, std::vector<quint32>{0x8003101Cu});
    // The timing packet and 63 of samples came, then the 64 packets of the second transfer
    // were dropped whole: the samples go on 64 KiB later.
    const Received r = Received::Of(sink.samples);
    const std::vector<uint8_t> all = Predicted(upload.record);
    ASSERT_EQ(r.samples.size(), all.size() - 64 * 1024);
    EXPECT_TRUE(std::equal(r.samples.begin(), r.samples.begin() + 63 * 1024, all.begin()));
    EXPECT_TRUE(std::equal(r.samples.begin() + 63 * 1024, r.samples.end(), all.begin() + 127 * 1024));
}

class PciUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box.MakeBoards({{0, "01:00.0", ""}});
        board = SimBoardRack::Instance().Board(0);
        ASSERT_TRUE(board);
        upload = std::make_unique<UploadProgram>(board->Probe());
        channel.setSink(&sink);
        const VelRes res = channel.Open();
        ASSERT_FALSE(res.HasError()) << VelRes(res).ToString().toStdString();
    }
    // The commands come on the channel's data worker.
    bool WaitLast()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            if (sink.Wait([this] { return HasLast(sink); }, std::chrono::milliseconds(5)))
                return true;
        }
        return false;
    }

    FakeBox box;
    std::shared_ptr<SimBoard> board;
    std::unique_ptr<UploadProgram> upload;
    UsbSink sink;
    PciChannel channel{0, nullptr};
};

TEST_F(PciUploadTest, AnUploadArrivesOnTheCardToHostChannelAsThePatternPredicts)
{
    upload->Start();
    ASSERT_TRUE(WaitLast());
    EXPECT_TRUE(upload->Done());
    const Received r = Received::Of(sink.samples);
    EXPECT_EQ(r.samples, Predicted(upload->record));
    EXPECT_EQ(r.timing.size(), 64u);
    EXPECT_TRUE(r.lastIsLast);
}

TEST_F(PciUploadTest, AShortUploadIsSeenThereToo)
{
    SimUploadFaults faults;
    faults.shortBy = 1000;
    upload->Start(faults);
    ASSERT_TRUE(WaitLast());
    const Received r = Received::Of(sink.samples);
    std::vector<uint8_t> expected = Predicted(upload->record);
    expected.resize(expected.size() - 1000);
    EXPECT_EQ(r.samples, expected);
}

} // namespace
