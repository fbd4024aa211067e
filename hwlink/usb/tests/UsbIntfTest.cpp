/*
 * Checks how USB ids are parsed and matched, and how UsbIntfLinux reports probes that come and go.
 * The first two tests call the parsing and matching functions directly on tables of cases. The
 * HotPlugTest cases build a fake sysfs tree in a temporary folder, start a watcher on it and count
 * its signals. Signals queued to the test thread arrive while it processes events, so the cases
 * follow a folder change with Settle, which waits for expected counts, or Quiet, which leaves time
 * for unwanted extras.
 */
#include "hwlink/usb/UsbIntfLinux.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(UsbHardwareId, PartsAfterTheBusNameGiveTheIds)
{
    struct Case
    {
        const char* id;
        quint16 vendorId;
        quint16 productId;
    };
    // Empty parts around "&" do no harm, and neither does an instance suffix behind a further
    // backslash. In the last row 0x10403 & 0xFFFF leaves 0x0403, and 0x1601E & 0xFFFF leaves
    // 0x601E.
    const Case cases[] = {
        {"USB\\VID_0403&PID_601E&REV_0100", 0x0403, 0x601E},
        {"VID_0403&PID_601E", 0x0403, 0x601E},
        {"USB\\VID_0403&PID_601E\\6&2a1b3c4d&0&1", 0x0403, 0x601E},
        {"USB\\&&VID_0403&&PID_601E&", 0x0403, 0x601E},
        // Without "&" there are no ids.
        {"USB\\VID_0403", 0, 0},
        {"", 0, 0},
        // A part that is no number gives 0; the prefixes are case-sensitive.
        {"USB\\VID_ZZZZ&PID_601E", 0, 0x601E},
        {"USB\\vid_0403&pid_601e", 0, 0},
        // A number keeps its low 16 bits.
        {"USB\\VID_10403&PID_1601E", 0x0403, 0x601E},
    };
    for (const Case& c : cases) {
        // Starting from 0xFFFF shows that the parser writes both outputs even when it finds no id:
        // a skipped write would leave 0xFFFF where the table expects 0.
        quint16 vendorId = 0xFFFF;
        quint16 productId = 0xFFFF;
        UsbIntf::ParseHardwareId(c.id, vendorId, productId);
        EXPECT_EQ(vendorId, c.vendorId) << c.id;
        EXPECT_EQ(productId, c.productId) << c.id;
    }
}

TEST(UsbHardwareId, AProbeHasItsIdsAndOneOfItsTextsInThisLetterCase)
{
    struct Case
    {
        quint16 vendorId;
        quint16 productId;
        const char* description;
        UsbIntf::Vendor vendor;
    };
    // The last three rows each break one condition: the letter case of the text, the product id
    // (0x601F) and the vendor id (0x0404).
    const Case cases[] = {
        {0x0403, 0x601E, "FTDI FT600 USB 3.0", UsbIntf::Ftdi},
        {0x0403, 0x601E, "FTDI SuperSpeed-FIFO Bridge", UsbIntf::Ftdi},
        {0x0403, 0x601E, "Velmora probe", UsbIntf::Ftdi},
        {0x0403, 0x601E, "ftdi superspeed-fifo bridge", UsbIntf::None},
        {0x0403, 0x601F, "FTDI SuperSpeed-FIFO Bridge", UsbIntf::None},
        {0x0404, 0x601E, "Velmora", UsbIntf::None},
    };
    for (const Case& c : cases) {
        UsbDeviceInfo info;
        info.vendorId = c.vendorId;
        info.productId = c.productId;
        info.description = c.description;
        UsbIntf::IdentifyDevice(info);
        EXPECT_EQ(info.vendor, c.vendor) << c.description;
    }
}

// A sysfs folder of USB devices in a temporary folder, with the watcher's signals counted.
class HotPlugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Made here but not started, so a test can place folders before or after Start.
        watcher = std::make_unique<UsbIntfLinux>(root.path());
        QObject::connect(watcher.get(), &UsbIntf::DeviceConnected, [this](UsbIntf::Vendor vendor) {
            EXPECT_EQ(vendor, UsbIntf::Ftdi);
            ++connected;
        });
        QObject::connect(watcher.get(), &UsbIntf::DeviceDisconnected, [this](UsbIntf::Vendor vendor) {
            EXPECT_EQ(vendor, UsbIntf::Ftdi);
            ++disconnected;
        });
    }

    // A device folder made whole under another name and then moved in place, as the kernel's
    // folders appear with their files.
    void Plug(const QString& name, const char* vendorId = "0403", const char* productId = "601e",
              const char* product = "FTDI SuperSpeed-FIFO Bridge")
    {
        // Staging lies in the same root, so the rename is a single step and the final name does
        // not show up with half its files. A failed ASSERT leaves this helper but not the calling
        // test.
        const QString staging = root.filePath("." + name);
        ASSERT_TRUE(QDir().mkpath(staging));
        Write(staging + "/idVendor", vendorId);
        Write(staging + "/idProduct", productId);
        Write(staging + "/bcdDevice", "0100");
        // A null product leaves the file out, which gives a device without a product text.
        if (product)
            Write(staging + "/product", product);
        ASSERT_TRUE(QDir().rename(staging, root.filePath(name)));
    }
    void Unplug(const QString& name) { ASSERT_TRUE(QDir(root.filePath(name)).removeRecursively()); }

    static void Write(const QString& path, const QByteArray& text)
    {
        // The file closes at the end of the scope, so its text is written out by the time this
        // returns.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text + "\n");
    }

    // Delivers the watcher's queued signals for a while, or until the counts reach these.
    void Settle(int wantConnected, int wantDisconnected, int maxMs = 3000)
    {
        // A wanted count of 0 is met from the start: Settle(1, 0) waits for a connect alone.
        // Running out of time is no failure here; the caller's checks on the counts decide.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < maxMs && (connected < wantConnected || disconnected < wantDisconnected))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // And for a while longer, in which nothing more may come: beyond one periodic look.
    void Quiet()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < UsbIntfLinux::kRescanMs + 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Declared before the watcher and so destroyed after it: the folder still exists while the
    // watcher shuts down.
    QTemporaryDir root;
    std::unique_ptr<UsbIntfLinux> watcher;
    int connected = 0;
    int disconnected = 0;
};

TEST_F(HotPlugTest, PlugAndUnplugGiveOneEventEach)
{
    watcher->Start();
    EXPECT_EQ(connected, 0);
    Plug("2-1");
    Settle(1, 0);
    // Settle returns at the first event, so a second one for the same plug would go unnoticed
    // without this wait.
    Quiet();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 0);
    const QList<UsbDeviceInfo> list = watcher->DeviceList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].vendor, UsbIntf::Ftdi);
    EXPECT_EQ(list[0].vendorId, 0x0403);
    EXPECT_EQ(list[0].productId, 0x601E);
    EXPECT_EQ(list[0].description, "FTDI SuperSpeed-FIFO Bridge");

    Unplug("2-1");
    Settle(1, 1);
    Quiet();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(watcher->DeviceList().isEmpty());
}

TEST_F(HotPlugTest, AProbePresentBeforeStartIsAnnouncedOnce)
{
    Plug("2-1");
    watcher->Start();
    // On the caller's thread, before Start returns.
    EXPECT_EQ(connected, 1);
    // The periodic look finds the same folder again and must not announce it a second time.
    Quiet();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 0);
}

TEST_F(HotPlugTest, OtherDevicesGiveNothing)
{
    watcher->Start();
    // Each folder misses by one thing: the product id, the vendor id, the product text, and a
    // product file that is absent.
    Plug("1-1", "0403", "6014", "FTDI SuperSpeed-FIFO Bridge");
    Plug("1-2", "046d", "601e", "FTDI SuperSpeed-FIFO Bridge");
    Plug("1-3", "0403", "601e", "USB keyboard");
    Plug("1-4", "0403", "601e", nullptr);
    // An interface of a device: no ids of its own.
    ASSERT_TRUE(QDir().mkpath(root.filePath("1-1:1.0")));
    Quiet();
    EXPECT_EQ(connected, 0);
    EXPECT_TRUE(watcher->DeviceList().isEmpty());
    // This folder was never announced as a probe, so its removal must not be announced either.
    Unplug("1-3");
    Quiet();
    EXPECT_EQ(disconnected, 0);
}

TEST_F(HotPlugTest, ADeviceFolderWhoseFilesComeLaterIsSeenWhenTheyDo)
{
    watcher->Start();
    const QString folder = root.filePath("3-1");
    // Made directly under its final name, unlike in Plug, so the watcher can meet the folder while
    // it is still empty.
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Write(folder + "/idProduct", "601e");
    Write(folder + "/product", "FTDI FT600 USB");
    // The vendor id comes last: whenever the watcher looks before this write, the ids are
    // incomplete and the folder is no match yet.
    Write(folder + "/idVendor", "0403");
    Settle(1, 0);
    EXPECT_EQ(connected, 1);
}

TEST_F(HotPlugTest, ARootThatAppearsLaterIsWatchedFromThen)
{
    const QString later = root.filePath("later");
    // A separate watcher, because the fixture's own one has a root that exists already; that one
    // stays unstarted here.
    UsbIntfLinux other(later);
    int count = 0;
    QObject::connect(&other, &UsbIntf::DeviceConnected, [&count] { ++count; });
    other.Start();
    ASSERT_TRUE(QDir().mkpath(later));
    ASSERT_TRUE(QDir().mkpath(later + "/.1-1"));
    Write(later + "/.1-1/idVendor", "0403");
    Write(later + "/.1-1/idProduct", "601e");
    Write(later + "/.1-1/product", "Velmora");
    ASSERT_TRUE(QDir().rename(later + "/.1-1", later + "/1-1"));
    QElapsedTimer clock;
    clock.start();
    while (count == 0 && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(count, 1);
}

TEST_F(HotPlugTest, StopEndsTheWorkerAndAStoppedWatcherSendsNothing)
{
    watcher->Start();
    QElapsedTimer clock;
    clock.start();
    watcher->Stop();
    // A worker that slept out its period before noticing the stop could exceed this limit.
    EXPECT_LT(clock.elapsed(), UsbIntfLinux::kRescanMs);
    Plug("2-1");
    Quiet();
    EXPECT_EQ(connected, 0);
    // The list needs no worker.
    EXPECT_EQ(watcher->DeviceList().size(), 1);
}

} // namespace
