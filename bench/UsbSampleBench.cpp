// The USB sample path at full rate, against a plain memcpy of the same bytes in the same run.
//
// The simulated probe fills every 66048-byte transfer of pipe 0x83 as soon as the data reader
// asks for it (64 full data packets of one capture unit); the reader's decoder turns each
// transfer into one 65536-byte sample-data command, and the driver's own thread hands it to a
// consumer that only counts its bytes. Copies per transfer: one by the simulated probe (the
// bridge's DMA into the reader's buffer, outside the server), then two on the server's side:
// each packet's data into its stream's accumulator, and the accumulator into the command's
// own pool buffer. The memcpy baseline copies the decoded bytes once, 65536 bytes at a time,
// from one hot buffer into 64 rotating ones.
//
// The FT600 itself delivers about 200 MB/s in practice; the path should manage at least
// twice that.

#include "bench/BenchSupport.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "platform/ft600/SimUsbBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr double kTargetMBps = 400.0;

double MBps(double bytes, qint64 ns)
{
    return ns > 0 ? bytes / 1e6 / (double(ns) / 1e9) : 0.0;
}

std::vector<uint8_t> MakeTransfer()
{
    std::vector<uint8_t> transfer(SimUsbProbe::kDataTransfer);
    std::vector<uint8_t> data(SimUsbProbe::kSlotData);
    for (uint32_t slot = 0; slot < SimUsbProbe::kSlotsPerTransfer; ++slot) {
        for (uint32_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(slot * 31 + i);
        SimUsbProbe::WriteDataSlot(transfer.data() + slot * SimUsbProbe::kSlotSize, 0, 1, data.data(),
                                   uint32_t(data.size()), false);
    }
    return transfer;
}

// Copies the bytes in 65536-byte blocks from one source (hot in the cache, as the reader's
// transfer buffer is) into 64 rotating targets, as the commands rotate through the pool's 64
// buffers of their size.
qint64 MemcpyNs(double bytes)
{
    constexpr std::size_t kBlock = 65536;
    constexpr std::size_t kTargets = 64;
    std::vector<uint8_t> source(kBlock, 1);
    std::vector<std::vector<uint8_t>> targets(kTargets, std::vector<uint8_t>(kBlock, 0));
    const uint64_t blocks = uint64_t(bytes / kBlock);
    QElapsedTimer timer;
    timer.start();
    uint64_t sum = 0;
    for (uint64_t i = 0; i < blocks; ++i) {
        source[i % kBlock] = uint8_t(i);
        std::memcpy(targets[i % kTargets].data(), source.data(), kBlock);
        sum += targets[i % kTargets][(i * 4099) % kBlock];
    }
    const qint64 ns = timer.nsecsElapsed();
    // Keeps the copies from being optimised away.
    if (sum == 1)
        std::printf(" ");
    return ns;
}

void Usage(FILE* to)
{
    std::fprintf(to, "Usage: usb_sample_bench [--seconds S] [--runs N]\n"
                     "  Streams sample data from a simulated probe through the FT600 data reader, the\n"
                     "  sample-data decoder and the USB driver's thread for S seconds (default 3), N times\n"
                     "  (default 3), each run beside a memcpy of the same bytes.\n");
}

} // namespace

int main(int argc, char** argv)
{
    const char* const name = "usb_sample_bench";
    double seconds = 3;
    int runs = 3;
    if (const int rc = bench::ReadOptions(
            argc, argv, name, {bench::Seconds("--seconds", seconds), bench::Count("--runs", runs)}, Usage);
        rc >= 0)
        return rc;
    runs = std::max(1, runs);

    setenv("ULS_USB", "sim", 1);
    QCoreApplication app(argc, argv);

    const std::vector<uint8_t> transfer = MakeTransfer();
    auto probe = std::make_shared<SimUsbProbe>();
    std::atomic<bool> feeding{false};
    probe->SetUploadSource([&](uint8_t* target, uint32_t size) -> uint32_t {
        if (!feeding || size < transfer.size())
            return 0;
        std::memcpy(target, transfer.data(), transfer.size());
        return uint32_t(transfer.size());
    });
    SimUsbBus::Instance().Attach(probe);

    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> commands{0};
    HwSinkFn counter(nullptr, [&](std::unique_ptr<HwCmd> cmd) {
        bytes += cast<HwCmdSampleData>(*cmd).getDataLength();
        ++commands;
    });
    UsbDriverIntfFtdi driver;
    driver.setSink(&counter);
    const VelRes opened = driver.Open();
    if (opened.HasError()) {
        std::printf("The simulated probe did not open.\n");
        return 1;
    }

    std::printf("USB sample path: 66048-byte transfers of 64 full packets, one stream; copies per transfer:\n"
                "  1 by the simulated probe (the bridge's DMA), 2 by the server (packet data into the\n"
                "  stream accumulator, accumulator into the sample-data command's pool buffer).\n");
    int below = 0;
    for (int run = 1; run <= runs; ++run) {
        // Let the pipe settle, then count whole seconds of steady flow.
        feeding = true;
        probe->UploadReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t startBytes = bytes;
        const uint64_t startCommands = commands;
        QElapsedTimer timer;
        timer.start();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const qint64 ns = timer.nsecsElapsed();
        const double decoded = double(bytes - startBytes);
        const double rate = MBps(decoded, ns);
        if (decoded <= 0) {
            // Nothing flowed: there is no rate, and no baseline of the same bytes.
            std::printf("run %d: nothing decoded in %.2f s\n", run, double(ns) / 1e9);
            driver.Close();
            SimUsbBus::Instance().DetachAll();
            return 1;
        }
        // The baseline runs alone: the pipe waits meanwhile.
        feeding = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double baseline = MBps(decoded, MemcpyNs(decoded));
        std::printf("run %d: decoded %.0f MB/s (%llu commands in %.2f s), memcpy of the same bytes %.0f MB/s "
                    "(decoded at %.1f%% of memcpy)\n",
                    run, rate, static_cast<unsigned long long>(commands - startCommands), double(ns) / 1e9,
                    baseline, baseline > 0 ? 100.0 * rate / baseline : 0.0);
        if (rate < kTargetMBps)
            ++below;
    }
    driver.Close();
    SimUsbBus::Instance().DetachAll();
    std::printf("target: at least %.0f MB/s decoded; %d of %d runs below it\n", kTargetMBps, below, runs);
    return 0;
}
