#pragma once

#include "common/KsAppFolder.h"
#include "hwlink/msg/HwMsg.h"
#include "kcom/KComActionEncoder.h"
#include "kcom/KComMessages.h"
#include "platform/xdma/SimBoardRack.h"
#include "platform/xdma/SimBoxRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A box on a fake root: a temporary application folder (its cfg folder holds PciSlots.cfg)
// and a temporary root whose device nodes and class links the tests lay out, with simulated
// boards behind the channels. One at a time: it points the environment at its folders.
class FakeBox
{
public:
    FakeBox()
    {
        EXPECT_TRUE(data.isValid() && root.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("ULS_XDMA_ROOT", root.path().toUtf8());
        EXPECT_TRUE(QDir().mkpath(KsCfgFolder()));
        SimBoardRack::Instance().Clear();
    }
    ~FakeBox()
    {
        SimBoardRack::Instance().Clear();
        qunsetenv("ULS_XDMA_ROOT");
    }

    // Their lines in PciSlots.cfg give the boards slot numbers 1, 2, ... in order.
    void MakeBoards(const std::vector<SimBoxBoard>& boards, bool slotFile = true)
    {
        std::string error;
        ASSERT_TRUE(SimBoxRoot::Create(root.path().toStdString(), boards, error)) << error;
        if (!slotFile)
            return;
        QString text;
        int slot = 1;
        for (const SimBoxBoard& board : boards)
            text += QString("%1 %2\n").arg(QString::fromStdString(board.pciBus)).arg(slot++);
        WriteSlots(text);
    }

    void WriteSlots(const QString& text)
    {
        QFile file(KsCfgFolder() + "/PciSlots.cfg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString Root() const { return root.path(); }
    QString Dev(const QString& name) const { return root.path() + "/dev/" + name; }
    QString ClassLink(const QString& name) const { return root.path() + "/sys/class/xdma/" + name; }

private:
    QTemporaryDir data;
    QTemporaryDir root;
};

// A KCom acknowledgement as a board's software sends it, in one message packet.
inline void SendAck(SimBoard& board, uint32_t seqNr)
{
    KComMsgEncoder encoder(
        [](void* context, const uint8_t* bytes, uint32_t length) {
            static_cast<SimBoard*>(context)->SendMsgFrame(bytes, length);
            return 0;
        },
        &board);
    KComMsg_CmdAck ack;
    ack.setSequenceNr(seqNr);
    ack.setSuccess(true);
    encoder.Encode(ack);
}

// Hardware messages as a receiver connected directly sees them: each one's type, sequence
// number and the thread it came on; the messages themselves are deleted by their owner.
class MsgLog
{
public:
    struct Entry
    {
        qint32 type;
        quint32 sequenceNr;
        QString thread;
    };

    void Take(HwMsg* msg)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(
            Entry{msg->getType(), msg->getSequenceNr(), QThread::currentThread()->objectName()});
        if (inspect)
            inspect(*msg);
        changed.notify_all();
    }
    // Waits up to 5 s for count messages, letting the calling thread's events run meanwhile.
    bool WaitFor(std::size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, std::chrono::milliseconds(10),
                                 [&] { return entries.size() >= count; }))
                return true;
        }
        return false;
    }
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

    std::function<void(const HwMsg&)> inspect; // set before the first message
    std::mutex mutex;                          // guards entries
    std::condition_variable changed;
    std::vector<Entry> entries;
};
