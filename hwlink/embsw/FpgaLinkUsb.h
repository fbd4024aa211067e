#pragma once

#include "hwlink/core/LinkPacket.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/embsw/EmbSwCmdCodec.h"
#include "hwlink/embsw/EmbSwIntf.h"
#include "hwlink/unit/FpgaLink.h"
#include "hwlink/usb/UsbReader.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"

#include <QSemaphore>

#include <chrono>
#include <memory>
#include <mutex>

class StatusMsgSender;
class UsbDriverIntf;

// The USB probe's FPGA as the probe software running in the server sees it: its register
// window, DRP window, host mailbox and IP mailbox, all in-process. Every register or DRP access
// becomes a register-access command in a type-11 link packet with sync word, every IP-mailbox
// message a type-13 packet, written to pipe 0x02; the probe answers reads with type-12 packets
// and forwards IP-mailbox traffic in type-13 packets on pipe 0x82, which the USB reader hands
// to ReceivedMsg. The host mailbox carries KCom frames between the server and the software
// and never leaves the process.
//
// Threads: the callbacks run on "UsbEngineThread" (the probe software's, one at a time);
// ReceivedMsg on "UsbMsgThread". They meet at the read in progress: its fields are set before
// the command is written and the reply thread fills them and releases one permit of the reply
// semaphore; the read takes the data only after that permit. Messages and log lines are
// emitted on "UsbMsgThread".
class FpgaLinkUsb : public FpgaLink
{
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 100;
    static constexpr int kStartAttempts = 3;
    static constexpr uint8_t kCommandType = 11;
    static constexpr uint8_t kReplyType = 12;
    static constexpr uint8_t kIpMboxType = 13;

    explicit FpgaLinkUsb(EmbSwIntfWorker::MainFunction software = EmbSwMain);
    // Stops the probe software and the USB reader first: both call into this link.
    ~FpgaLinkUsb() override;

    // Hands the driver to the USB reader, which starts reading pipe 0x82.
    void SetUsbDriver(UsbDriverIntf* driver);
    // How long a register or DRP read waits for its reply, kReplyTimeoutMs unless set; set
    // before the probe software starts.
    void setReplyTimeout(std::chrono::milliseconds value) { replyTimeout = value; }
    std::chrono::milliseconds getReplyTimeout() const { return replyTimeout; }
    // Starts the probe software, up to three attempts.
    VelRes Open() override;
    void Close() override;

    HostMboxDrvSw& getHostMbox() { return hostMbox; }
    RegBlock& getRegBlock() { return regs; }
    IpRegBlock& getIpRegBlock() { return ipRegs; }
    IpMboxDrvSw& getIpMbox() { return ipMbox; }
    UsbReader& getUsbReader() { return usbReader; }
    EmbSwIntf& getRunner() { return *runner; }

    // The windows' callbacks (context: the link); 0, or -1 on failure.
    static int WriteMmr(void* context, uint16_t address, const uint16_t* values, const uint16_t* masks,
                        const uint16_t* count, const uint8_t* flag);
    static int ReadMmr(void* context, uint16_t address, uint16_t* values, const uint16_t* count,
                       const uint8_t* flag);
    static int WriteDrp(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                        uint8_t sel2, const uint16_t* address, const uint32_t* value, const uint32_t* mask,
                        const uint8_t* first, const uint8_t* last);
    static int ReadDrp(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                       uint8_t sel2, const uint16_t* address, uint32_t* value);
    static int SendIpMboxMsg(void* context, const IpMboxMsg& msg);

public slots:
    // One packet from pipe 0x82 in a pool buffer, which this slot releases.
    void ReceivedMsg(quint8* buffer, uint length);
    // Sample data does not come this way.
    void ReceivedData(quint8*, uint) {}

private:
    enum class ReadKind
    {
        None,
        Mmr,
        Drp
    };

    // The first packet of the command bytes, written to the probe.
    VelRes Send(const uint8_t* bytes, uint32_t length, uint8_t type);
    // Sets the read up, writes its packet and waits for the reply; true with the reply's data.
    bool ReadReply(ReadKind kind, uint32_t address, uint32_t count, const EmbSwCmdBuffer& command,
                   uint16_t* values, uint32_t* value);
    int DoWriteMmr(uint16_t address, const uint16_t* values, const uint16_t* masks, uint32_t count,
                   bool flag);
    int DoReadMmr(uint16_t address, uint16_t* values, uint32_t count, bool flag);
    int DoWriteDrp(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint32_t value,
                   uint32_t mask, bool first, bool last);
    int DoReadDrp(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint32_t* value);
    int DoSendIpMboxMsg(const IpMboxMsg& msg);
    void HandleReply(const uint8_t* payload, uint32_t length);
    void DeliverIpMboxMsg(const uint8_t* payload, uint32_t length);

    UsbDriverIntf* usbDriver = nullptr; // not owned
    HostTxQueue txQueue;
    StatusMsgSender* statusSender; // released at destruction
    RegBlock regs;
    HostMboxDrvSw hostMbox;
    IpMboxDrvSw ipMbox;
    IpRegBlock ipRegs;

    std::mutex readMutex; // guards the read in progress and its reply fields below
    ReadKind readKind = ReadKind::None;
    uint32_t readAddress = 0;
    uint32_t readCount = 0;
    uint16_t mmrReadBuffer[256] = {};
    uint32_t drpReadData = 0;

    UsbReader usbReader;
    LinkPacket packet{false};  // the reply thread's view of a received packet
    EmbSwCmdCodec codec;       // the probe-software thread's
    PacketSegmenter segmenter; // the probe-software thread's
    std::unique_ptr<EmbSwIntf> runner;
    QSemaphore replySemaphore; // one permit per accepted read reply
    std::chrono::milliseconds replyTimeout{kReplyTimeoutMs};
};
