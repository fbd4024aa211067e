#pragma once

#include "hwlink/usb/UsbDriverIntf.h"
#include "platform/ft600/Ft600.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class FtdiDataReader;
class FtdiMsgReader;

// A USB probe behind its FT600 bridge: pipe 0x02 out, 0x82 messages (1024-byte transfers),
// 0x83 sample data (66048-byte transfers), each read pipe by a reader of its own.
//
// The driver lives on a thread of its own, "UsbDriverThread", where the data reader's
// commands and messages are delivered: sample data keeps flowing while the thread that
// opened the probe (the management engine's worker) runs something else.
//
// Message hand-off: the message reader's thread offers each message and waits until the
// consumer (the USB message reader, in ReadMsg) has taken it; nothing is queued. Once the
// consumer has taken an abort it is gone: an offer is then dropped and AbortRead returns at
// once, until a consumer calls ReadMsg again.
class UsbDriverIntfFtdi : public UsbDriverIntf
{
    Q_OBJECT
public:
    static constexpr uint8_t kOutPipe = 0x02;
    static constexpr uint8_t kMsgPipe = 0x82;
    static constexpr uint8_t kDataPipe = 0x83;
    static constexpr quint32 kMsgTransfer = 1024;
    static constexpr quint32 kDataTransfer = 66048;
    // How long AbortRead waits for a consumer to take the abort; it stays requested after.
    static constexpr std::chrono::milliseconds kAbortWait{2000};

    UsbDriverIntfFtdi();
    ~UsbDriverIntfFtdi() override;

    // Opens the device and starts both readers.
    VelRes Open() override;
    // Stops the data reader, delivers what it decoded, stops the message reader, closes the
    // device.
    VelRes Close() override;
    QString Description() const override { return QStringLiteral("Probe v2.0"); }
    qint32 VendorId() const override { return 0x0403; }
    qint32 ProductId() const override { return 0x601E; }
    VelRes Write(const quint8* buffer, quint32 length) override;
    VelRes ReadMsg(quint8* destination, quint32& length, qint32& type, bool& aborted) override;
    void AbortRead() override;

    bool IsOpen() const;
    // A consumer waits in ReadMsg.
    bool IsReading();
    FtdiMsgReader* getMsgReader() const { return msgReader.get(); }
    FtdiDataReader* getDataReader() const { return dataReader.get(); }

public slots:
    void ProbeMsgSlot(quint8* data, uint length) override;

private:
    // Runs every command and message the data reader queued before now.
    void DeliverQueued();
    void DropMessage();

    mutable std::mutex deviceMutex; // guards handle: writes against open and close
    FT_HANDLE handle = nullptr;
    std::unique_ptr<FtdiMsgReader> msgReader;
    std::unique_ptr<FtdiDataReader> dataReader;

    std::mutex handoffMutex; // guards the hand-off fields below
    std::condition_variable handoffChanged;
    bool consumerWaiting = false;
    quint8* message = nullptr; // a pool buffer offered and not taken yet
    quint32 messageLength = 0;
    qint32 messageType = 0;
    bool abortRequested = false;
    bool consumerGone = false;
    bool closing = false;

    QThread thread;
};
