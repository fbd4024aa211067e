/*
 * Gives the USB tests a simulated probe, a thread-aware recorder and makers of test data.
 * SimUsbFixture keeps one probe on the shared bus during a test and lets the test inject failures
 * or search the call log. UsbSink stores what arrives on other threads under one mutex and wakes
 * the test thread, which blocks in Wait until its condition holds. PacketData and PutSlot build
 * the sample blocks, and ExeFolderFile puts a settings file in place for a scope.
 */
#pragma once

#include "hwlink/msg/HwSink.h"

#include "base/LoggingQObject.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"
#include "platform/ft600/SimUsbBus.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// A simulated probe on the USB bus for the test's duration.
class SimUsbFixture : public ::testing::Test
{
protected:
    void SetUp() override { SimUsbBus::Instance().Attach(probe); }
    // The bus is a single shared object, so the probe has to leave it before the next test.
    void TearDown() override { SimUsbBus::Instance().DetachAll(); }

    // Failing calls add up over several uses, but there is one failPipe: the pipe of the latest
    // use applies to them all.
    void Fail(SimUsbProbe::Call call, uint8_t pipe = 0)
    {
        SimUsbProbe::Faults faults = probe->GetFaults();
        faults.failing |= SimUsbProbe::Bit(call);
        faults.failPipe = pipe;
        probe->SetFaults(faults);
    }

    // Index of the first logged call of that kind and pipe, or -1.
    int CallIndex(SimUsbProbe::Call call, uint8_t pipe = 0) const
    {
        // A pipe of 0 matches any pipe. Comparing the indexes of two kinds of call tells which
        // came first.
        const auto calls = probe->Calls();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].call == call && (pipe == 0 || calls[i].pipe == pipe))
                return int(i);
        return -1;
    }

    std::shared_ptr<SimUsbProbe> probe = std::make_shared<SimUsbProbe>();
};

// What a driver or a decoder hands on, copied on the emitting thread; the test thread waits.
struct UsbSink : public HwSink
{
    struct Sample
    {
        quint32 uuid;
        quint32 dataType;
        bool last;
        std::vector<uint8_t> data;
    };

    // Treats the command as sample data and copies its bytes, because TakeCmd destroys the command
    // as soon as this returns.
    void OnCmd(HwCmd* cmd)
    {
        auto* sample = cast<HwCmdSampleData>(cmd);
        std::lock_guard<std::mutex> lock(mutex);
        samples.push_back(
            Sample{sample->getCaptureUnitUuid(), sample->getDataType(), sample->getLastPacket(),
                   std::vector<uint8_t>(sample->getData(), sample->getData() + sample->getDataLength())});
        changed.notify_all();
    }
    // Each message adds a type, but just the two corrupted kinds add a code, so the lists do not
    // run in step: three messages with one corrupted give three types and one code.
    void OnMsg(HwMsg* msg)
    {
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(msg->getType());
        if (const auto* pci = dyn_cast<HwMsgPciCorrupted>(msg))
            codes.push_back(pci->getResult().LastError()->getCode());
        if (const auto* usb = dyn_cast<HwMsgUsbCorrupted>(msg))
            codes.push_back(usb->getResult().LastError()->getCode());
        changed.notify_all();
    }
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override { OnCmd(cmd.get()); }
    void TakeMsg(std::unique_ptr<HwMsg> msg) override { OnMsg(msg.get()); }
    void OnLog(const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
        changed.notify_all();
    }
    // The condition runs with the mutex held, so it reads the fields directly and must not lock
    // again. The result is false if the condition still fails at the timeout. The lock is gone on
    // return, so later reads need their own.
    bool Wait(std::function<bool()> done, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::vector<Sample> samples;
    std::vector<qint32> types;
    std::vector<quint32> codes;
    std::vector<QString> lines;
};

// Without a receiver object the handler runs on the emitting thread. It holds a reference, so the
// sink must outlive the source's last log line.
inline void ConnectSink(LoggingQObject* source, UsbSink& sink)
{
    QObject::connect(source, &LoggingQObject::Log, [&sink](const QString& text) { sink.OnLog(text); });
}

// The data of packet i of a stream: bytes that tell stream and position.
inline std::vector<uint8_t> PacketData(uint32_t stream, uint32_t packet, uint32_t count = 1024)
{
    // Values wrap at 256: stream 1, packet 2 starts at 37 + 22 = 59, and byte 197 is 0 again.
    std::vector<uint8_t> data(count);
    for (uint32_t i = 0; i < count; ++i)
        data[i] = uint8_t(stream * 37 + packet * 11 + i);
    return data;
}

inline void PutSlot(std::vector<uint8_t>& block, uint32_t slot, uint8_t type, uint32_t uuid,
                    const std::vector<uint8_t>& data, bool last)
{
    // The block grows but never shrinks, so slots can be filled in any order: slot 2 in an empty
    // block makes three slots, the first two zero.
    if (block.size() < (slot + 1) * SimUsbProbe::kSlotSize)
        block.resize((slot + 1) * SimUsbProbe::kSlotSize, 0);
    // The address is taken after the resize, which may have moved the block.
    SimUsbProbe::WriteDataSlot(block.data() + slot * SimUsbProbe::kSlotSize, type, uuid, data.data(),
                               uint32_t(data.size()), last);
}

// A settings file next to the test program (where the program's debug settings live) for the
// scope's duration.
class ExeFolderFile
{
public:
    ExeFolderFile(const QString& name, const QByteArray& line)
        : path(QCoreApplication::applicationDirPath() + "/" + name)
    {
        // Closing at the end of the constructor writes the line out before the test goes on. A
        // file already there under this name is replaced, and the destructor deletes it.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(line + "\n");
    }
    ~ExeFolderFile() { QFile::remove(path); }

private:
    QString path;
};
