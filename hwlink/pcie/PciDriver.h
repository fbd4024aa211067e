#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/pcie/PciBoardAccess.h"

#include <QString>

#include <atomic>
#include <memory>

class XdmaChannel;

// The one way to a board's device nodes: one driver per PCIe channel, created and deleted by
// the channel. Its calls go to the channel's backend, which the platform layer picks
// (XdmaPlatform: the xdma driver's nodes, or a simulated board). Each returns 0 or a code of
// the error table. Read runs on the channel's reader thread while Write and the register calls
// run on the senders' threads; the backend allows that.
class PciDriver : public LoggingQObject, public PciBoardAccess
{
    Q_OBJECT
public:
    static constexpr quint32 kReadBufferSize = 66048;

    explicit PciDriver(QObject* parent = nullptr);
    ~PciDriver() override;

    // Once, before any other call; on failure Problem() says what is missing.
    quint32 Open(int channel);
    // Blocks until the board delivers one message packet (1024 bytes) or a block of whole
    // 1032-byte data packets into buffer (kReadBufferSize bytes); returns a code of its own
    // once stopFlag is set, at once after WakeReader.
    quint32 Read(quint8* buffer, quint32& length, const std::atomic<bool>& stopFlag);
    // Any thread: makes a Read in progress look at its stop flag.
    void WakeReader();
    // One link packet of length bytes, header word first, no sync word.
    quint32 Write(const quint8* buffer, quint32 length) override;
    quint32 ReadRegister(quint32 address, quint32& value) override;
    quint32 WriteRegister(quint32 address, quint32 value) override;
    QString FileIdsText() const;
    QString Problem() const;

private:
    // Set by Open, before the channel's reader starts; deleted after the reader has stopped.
    std::unique_ptr<XdmaChannel> backend;
};
