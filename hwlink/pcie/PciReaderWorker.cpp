/*
 * A blocking loop moves what the driver reads into a pool buffer and on to the channel, which then
 * owns that buffer; a failed read or a stop gives it back to the pool here. Stopping raises one
 * atomic flag, then wakes the two places where the loop may sleep: the pause after a failure and
 * the driver's read.
 */
#include "hwlink/pcie/PciReaderWorker.h"

#include "hwlink/core/BufferPool.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/pcie/PciChannel.h"
#include "hwlink/pcie/PciDriver.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kBufferWait{100};

} // namespace

PciReaderWorker::PciReaderWorker(PciDriver* driver, PciChannel* channel) : driver(driver), channel(channel) {}

void PciReaderWorker::Stop()
{
    {
        // Raised under the mutex, the flag cannot change between the pause's test of it and its
        // falling asleep; otherwise the notification could be lost and the pause would run its
        // full time.
        std::lock_guard<std::mutex> lock(pauseMutex);
        stopFlag = true;
        stopped.notify_all();
    }
    driver->WakeReader();
}

std::chrono::milliseconds PciReaderWorker::BackOff(int failures)
{
    // The shift stays within 0 to 3: one failure gives 10 << 0 = 10 ms, three give 40 ms, four or
    // more give 80 ms.
    const int shift = std::min(std::max(failures - 1, 0), 3);
    return std::chrono::milliseconds(10 << shift);
}

void PciReaderWorker::Run()
{
    BufferPool& pool = BufferPool::Instance();
    int failures = 0;
    while (!stopFlag.load()) {
        // The bounded wait brings the loop back to the stop flag even while the pool has no buffer
        // to give.
        quint8* buffer = pool.TryGet(PciDriver::kReadBufferSize, kBufferWait);
        if (!buffer)
            continue;
        quint32 length = 0;
        const quint32 code = driver->Read(buffer, length, stopFlag);
        if (code != 0) {
            emit Log(QString("PciReaderWorker::Run - Received error 0x%1, done is %2")
                         .arg(code, 8, 16, QChar('0'))
                         .arg(stopFlag.load() ? 1 : 0));
            pool.Release(buffer);
            ++failures;
            std::unique_lock<std::mutex> lock(pauseMutex);
            stopped.wait_for(lock, BackOff(failures), [this] { return stopFlag.load(); });
            continue;
        }
        failures = 0;
        emit Log(QString("PciReaderWorker::Run - Received message with length %1, done is %2")
                     .arg(length)
                     .arg(stopFlag.load() ? 1 : 0));
        if (stopFlag.load()) {
            pool.Release(buffer);
            break;
        }
        // Either path owns the buffer from here on.
        if (length == LinkPacket::MsgPacketSize)
            channel->HandleMsgPacket(buffer);
        else
            channel->HandleDataBlock(buffer, length, stopFlag);
    }
}
