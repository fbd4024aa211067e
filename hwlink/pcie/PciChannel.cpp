#include "hwlink/pcie/PciChannel.h"

#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/core/LinkPacket.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/msg/PciDataDecoder.h"
#include "hwlink/pcie/PciChannelDataWorker.h"
#include "hwlink/pcie/PciDriver.h"
#include "hwlink/pcie/PciReader.h"
#include "hwlink/unit/KComHwMsgDecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr quint8 kMessageType = 12;
constexpr int kHandOffSliceMs = 100;

} // namespace

int GetPciTimeoutInMs()
{
    return int(KsDbgCfg::PciTimeoutInMs());
}

PciChannel::PciChannel(int channelNr, QObject* parent)
    : LoggingQObject(parent), channelNr(channelNr), msgPacket(new LinkPacket(false))
{
    qRegisterMetaType<quint8*>("quint8*");
}

PciChannel::~PciChannel()
{
    Close();
    delete msgPacket;
}

VelRes PciChannel::Open()
{
    VelRes res;
    driver = new PciDriver(this);
    const quint32 code = driver->Open(channelNr);
    if (code != 0) {
        const QString problem = driver->Problem();
        if (problem.isEmpty())
            res.AddError(code);
        else
            res.AddEntry(
                code, QString("%1 Channel %2: %3.").arg(VelRes::ErrorText(code)).arg(channelNr).arg(problem));
    }
    if (!res.HasError()) {
        // Everything the reader hands its reads to exists before it starts.
        segmenter = new PacketSegmenter;
        dataDecoder = new PciDataDecoder(segmenter, sink);
        kcomIntf = new KComIntf;
        msgDecoder = new KComHwMsgDecoder;
        msgDecoder->SetHwMsgCallback(&PciChannel::OnHwMsg, this);

        dataThread = new QThread;
        dataThread->setObjectName("PciChannelDataWorker");
        dataWorker = new PciChannelDataWorker(this);
        dataWorker->moveToThread(dataThread);
        dataThread->start(QThread::InheritPriority);
        connect(this, &PciChannel::HandlePciData, dataWorker, &PciChannelDataWorker::HandlePciData);

        reader = new PciReader(driver, this);
    }
    if (res.HasError())
        Close();
    return res;
}

void PciChannel::Close()
{
    // A thread that does not end in time still uses what it was given, so nothing is deleted
    // then; the channel stays as it is.
    auto keep = [this](const char* what) {
        emit Log(QString("PCIe channel %1: the %2; the channel is kept as it is.").arg(channelNr).arg(what),
                 VelLog::CriticalError);
    };
    // A register wait of the start-up on this board ends now rather than at its limit.
    if (driver)
        driver->StopWaits();
    if (reader) {
        if (!reader->Stop())
            return keep("reader did not stop");
        delete reader;
        reader = nullptr;
    }
    if (dataWorker) {
        // The reader is gone, so a block still in flight is the last one; once it is decoded
        // the worker has nothing queued and may stop.
        if (!Drain())
            return keep("data worker did not finish its block");
        dataThread->quit();
        if (!dataThread->wait(PciReader::kStopWaitMs))
            return keep("data worker did not stop");
        delete dataWorker;
        dataWorker = nullptr;
        delete dataThread;
        dataThread = nullptr;
    }
    delete driver;
    driver = nullptr;
    delete dataDecoder;
    dataDecoder = nullptr;
    delete segmenter;
    segmenter = nullptr;
    delete kcomIntf;
    kcomIntf = nullptr;
    delete msgDecoder;
    msgDecoder = nullptr;
}

bool PciChannel::Drain()
{
    QElapsedTimer clock;
    clock.start();
    // The decoder may be waiting for pool buffers that the commands it handed on hold; their
    // receiver gives them back on its own thread.
    while (!handOff.tryAcquire(1, kHandOffSliceMs)) {
        if (clock.elapsed() > kDrainWaitMs)
            return false;
    }
    handOff.release();
    return true;
}

void PciChannel::OnHwMsg(void* context, HwMsg* msg)
{
    // The decoder made the message for us to own.
    std::unique_ptr<HwMsg> owned(msg);
    if (HwSink* sink = static_cast<PciChannel*>(context)->sink)
        sink->TakeMsg(std::move(owned));
}

void PciChannel::HandleMsgPacket(quint8* buffer)
{
    msgPacket->Attach(buffer);
    uint8_t* payload = nullptr;
    int32_t length = 0;
    uint8_t type = 0;
    bool last = false;
    uint32_t captureUnitUuid = 0;
    VelRes res = PacketSegmenter::Unpack(*msgPacket, payload, length, type, last, captureUnitUuid);
    if (!res.HasError() && type != kMessageType)
        res.AddError(KsErr::PciPacketTypeInvalid);
    if (res.HasError()) {
        emit Log("Discarded corrupted PCI packet", VelLog::CriticalError);
        auto msg = std::make_unique<HwMsgPciCorrupted>();
        msg->AppendResult(res);
        if (sink)
            sink->TakeMsg(std::move(msg));
    } else {
        msgDecoder->Decode(payload, uint32_t(length));
    }
    BufferPool::Instance().Release(buffer);
}

void PciChannel::HandleDataBlock(quint8* buffer, quint32 length, const std::atomic<bool>& stop)
{
    while (!handOff.tryAcquire(1, kHandOffSliceMs)) {
        if (stop.load()) {
            BufferPool::Instance().Release(buffer);
            return;
        }
    }
    emit HandlePciData(buffer, length);
}

void PciChannel::DecodeDataBlock(quint8* buffer, quint32 length)
{
    dataDecoder->Decode(buffer, length);
    handOff.release();
    BufferPool::Instance().Release(buffer);
}
