#pragma once

#include "hwlink/embsw/VirtualProbe.h"

#include <chrono>

class FpgaLinkUsb;
class HostMboxDrvSw;
class KComIntf;
class KComReader;
class QThread;
class UsbDriverIntf;

// A USB probe whose probe software runs in the server: command frames go into the software's
// host mailbox, and a KCom reader on "KComThread" takes its messages out, decodes them and
// hands them to the probe's sink. Open starts the reader, then the software; Close stops the software (the
// reader keeps waiting in the mailbox); destruction stops the reader, then the link.
class VirtualProbeLocal : public VirtualProbe
{
    Q_OBJECT
public:
    // A command waits at most this long for the mailbox's slot towards the software.
    static constexpr std::chrono::milliseconds kSendTimeout{10000};

    // Neither the driver nor the sink is owned.
    VirtualProbeLocal(UsbDriverIntf* driver, HwMsgSink* sink);
    ~VirtualProbeLocal() override;

    VelRes Open() override;
    void Close() override;
    // Puts the frame into the host mailbox as one message of type 11. Requires Open.
    qint32 SendEmbSwCmd(const quint8* frame, quint32 length) override;

    KComIntf* getKComIntf() const { return encoder; }
    FpgaLinkUsb* getFpgaLinkUsb() const { return link; }
    bool IsKComReaderRunning() const;

signals:
    void StartWorker();

private:
    VelRes StartKComReader(HostMboxDrvSw* mailbox);
    void StopKComReader();

    KComIntf* encoder;                 // owned
    FpgaLinkUsb* link;                 // the base's link
    HostMboxDrvSw* hostMbox = nullptr; // the link's; set by Open
    KComReader* reader = nullptr;      // owned; lives on readerThread
    QThread* readerThread = nullptr;   // owned
};
