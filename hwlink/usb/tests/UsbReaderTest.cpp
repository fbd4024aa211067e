/*
 * Runs UsbReader against a simulated probe and checks message order, log lines, shutdown and the
 * return of buffers. Messages queued on the probe come through the driver to the reader's thread,
 * where the ReceivedMsg handler copies them. The copies and the log lines share the sink's mutex,
 * so a test can wait for either and tell which came first.
 */
#include "hwlink/usb/UsbReader.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/usb/UsbMsgReader.h"
#include "hwlink/usb/tests/UsbTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class UsbReaderTest : public SimUsbFixture
{
protected:
    void SetUp() override
    {
        // The base puts the probe on the bus, so it has to run before the driver opens.
        SimUsbFixture::SetUp();
        ASSERT_FALSE(driver.Open().HasError());
        ConnectSink(reader.get(), sink);
        QObject::connect(reader.get(), &UsbReader::ReceivedMsg, [this](quint8* buffer, uint length) {
            {
                // One lock covers the copy and the line count, so linesBefore is exactly the
                // number of lines logged when the message arrived.
                std::lock_guard<std::mutex> lock(sink.mutex);
                received.push_back({std::vector<quint8>(buffer, buffer + length),
                                    QThread::currentThread()->objectName(), sink.lines.size()});
                sink.changed.notify_all();
            }
            // The receiver has to give the buffer back to the pool; the tests read the copy made
            // above.
            BufferPool::Instance().Release(buffer);
        });
    }

    struct Received
    {
        std::vector<quint8> bytes;
        QString thread;
        std::size_t linesBefore;
    };

    // The reader goes first: its stop still logs into the sink.
    UsbSink sink;
    // Written on the reader's thread, so it is guarded by sink.mutex too.
    std::vector<Received> received;
    // Declared before the reader, so it outlives the reader that was given its address.
    UsbDriverIntfFtdi driver;
    std::unique_ptr<UsbReader> reader = std::make_unique<UsbReader>();
};

TEST_F(UsbReaderTest, MessagesReachTheReceiverInOrderEachAfterItsInfoLine)
{
    reader->AttachDriver(&driver);
    ASSERT_TRUE(reader->IsRunning());
    probe->QueueMessage(std::vector<uint8_t>(1024, 0xA1));
    probe->QueueMessage(std::vector<uint8_t>(1024, 0xB2));
    ASSERT_TRUE(sink.Wait([this] { return received.size() == 2; }));
    // Wait gave up the lock when it returned, and the reader's thread is still running.
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(received[0].bytes, std::vector<quint8>(1024, 0xA1));
    EXPECT_EQ(received[1].bytes, std::vector<quint8>(1024, 0xB2));
    for (const Received& r : received) {
        EXPECT_EQ(r.thread, "UsbMsgThread");
        // With 0 lines the unsigned subtraction below would wrap round to a huge index.
        ASSERT_GE(r.linesBefore, 1u);
        EXPECT_EQ(sink.lines[r.linesBefore - 1],
                  "UsbMsgReader::Run - Received message with length 1024, done is 0");
    }
}

TEST_F(UsbReaderTest, DestroyingTheReaderWhileItWaitsEndsItsThreadWithNoBufferInUse)
{
    BufferPool& pool = BufferPool::Instance();
    // The pool is shared by the whole process, so the end count is compared with this one and not
    // with 0.
    const quint32 inUse = pool.InUse(UsbMsgReader::kBufferSize);
    reader->AttachDriver(&driver);
    // Gives the reader's thread time to enter its wait, the state this test wants to interrupt.
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    reader.reset();
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(pool.InUse(UsbMsgReader::kBufferSize), inUse);
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "UsbMsgReader::Run - Received message with length 4294967295, done is 1");
}

TEST_F(UsbReaderTest, StartOnARunningReaderChangesNothingAndStopTwiceIsHarmless)
{
    reader->AttachDriver(&driver);
    EXPECT_FALSE(reader->Start().HasError());
    probe->QueueMessage(std::vector<uint8_t>(1024, 1));
    ASSERT_TRUE(sink.Wait([this] { return received.size() == 1; }));
    reader->Stop();
    EXPECT_FALSE(reader->IsRunning());
    reader->Stop();
}

} // namespace
