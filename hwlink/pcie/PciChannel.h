#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QSemaphore>

#include <atomic>

class HwMsg;
class HwSink;
class KComHwMsgDecoder;
class KComIntf;
class LinkPacket;
class PacketSegmenter;
class PciChannelDataWorker;
class PciDataDecoder;
class PciDriver;
class PciReader;
class QThread;

// The reply time-out of every request sent over PCIe, in milliseconds: 3000 unless
// KsDbgCfg.ini sets PciTimeoutInMs (read once, kept for the process).
int GetPciTimeoutInMs();

// The host end of one board's PCIe connection. Open starts a reader thread
// ("PciReaderWorker") that reads what the board sends and a data-worker thread
// ("PciChannelDataWorker") that decodes sample data. Message packets (1024-byte reads) are
// decoded on the reader thread and go to the sink as hardware messages; data blocks are handed
// to the data worker, one at a time, and go to the sink from there as sample-data commands (and
// the messages of a corrupted block).
// Commands to the board leave through the KComIntf, whose send callback the remote probe
// interface sets.
class PciChannel : public LoggingQObject
{
    Q_OBJECT
public:
    PciChannel(int channelNr, QObject* parent);
    ~PciChannel() override;

    // Where what the board sends goes; not owned, set before Open.
    void setSink(HwSink* value) { sink = value; }
    // Once, on the thread the channel lives on.
    VelRes Open();
    // Ends the board's register waits, stops the reader, then lets the data worker finish the block it holds,
    // then stops it, so no buffer stays in use; deletes what Open made.
    void Close();

    int getChannelNr() const { return channelNr; }
    PciDriver* getDriver() const { return driver; }
    KComIntf* getKComIntf() const { return kcomIntf; }
    bool isOpen() const { return reader != nullptr; }

    // On the reader thread; each takes over the pool buffer.
    void HandleMsgPacket(quint8* buffer);
    // Waits for the data worker to be done with the previous block, then passes this one on.
    // When stop is set meanwhile the buffer goes back to the pool and the block is dropped.
    void HandleDataBlock(quint8* buffer, quint32 length, const std::atomic<bool>& stop);
    // On the data worker's thread.
    void DecodeDataBlock(quint8* buffer, quint32 length);

    // How long Close waits for the data worker to finish its block.
    static constexpr int kDrainWaitMs = 10000;

signals:
    void HandlePciData(quint8* buffer, uint length);

private:
    static void OnHwMsg(void* context, HwMsg* msg);
    // Waits until the data worker holds no block; false after kDrainWaitMs.
    bool Drain();

    const int channelNr;
    HwSink* sink = nullptr;
    PciDriver* driver = nullptr;
    PciReader* reader = nullptr;
    PacketSegmenter* segmenter = nullptr;
    PciDataDecoder* dataDecoder = nullptr;
    KComIntf* kcomIntf = nullptr;
    KComHwMsgDecoder* msgDecoder = nullptr;
    LinkPacket* msgPacket;
    // One data block in flight: the reader takes it before it passes a block on, the data
    // worker gives it back once the block is decoded.
    QSemaphore handOff{1};
    PciChannelDataWorker* dataWorker = nullptr;
    QThread* dataThread = nullptr; // "PciChannelDataWorker"
};
