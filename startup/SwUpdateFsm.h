#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "startup/SwUpdateTiming.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class KsStartupFeedback;
class PacketSegmenter;
class SwUpdate;

// One embedded-software update of a board on the update's own thread (SwUpdate). The image is
// read whole and checked (every line an S-record with a valid checksum, ended by CR LF, short
// enough for a page) before the board is touched; then the states run in the order 0, 2, 1, 3,
// 4, 5, 6, 7 until 8: detect the running software, reset the hardware kernel, disable the
// bootloader, wait until it is ready, enable it, send the image as pages of whole lines, wait
// until it is done and until the new software runs. Every wait has its limit and every failure,
// a time-out included, ends the update with a coded entry.
// The board signals none of its bootloader bits: the waits read its registers at the board's
// pace (SwUpdateTiming) through PciBoardAccess::WaitRegister, on the update's own thread;
// a wait that the board's StopWaits ends counts as timed out.
//
// Board registers (32-bit, byte addresses): 0x04 kernel reset, 0x08 software status (bit 0
// runs), 0x0C software revision (low 16 bits 0xFFFE after a kernel reset), 0x18 error code,
// 0x1C bootloader (bit 0 enable, 5 ready, 6 done, 7 error).
class SwUpdateFsm : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr quint32 kPageCapacity = 1020;
    // The page bytes sent for every page; the lines of a page fill at most kPageLimit - 1 of them.
    static constexpr quint32 kPageLimit = 1019;

    SwUpdateFsm(SwUpdate* owner, PciBoardAccess* driver, const SwUpdateTiming& timing);
    ~SwUpdateFsm() override;

    VelRes Run(const QString& imageFile, KsStartupFeedback* feedback);

    VelResV<bool> DetectSoftware();
    VelResV<bool> ResetKernel();
    VelRes SetBootloaderEnable(bool enable);
    VelResV<bool> WaitBootloaderReady();
    // Sends the image that ReadImage read and checked.
    VelRes SendSoftware();
    VelResV<bool> WaitBootloaderDone();
    VelResV<bool> WaitSoftwareStart();

    VelRes ReadImage(const QString& imageFile);
    VelRes CheckImage(const QString& imageFile);
    VelRes SendImage();
    // The length of the line at position, its CR LF included.
    VelRes NextLine(qint64 position, qint64 end, qint64& length);
    VelRes AddToPage(qint64 position, qint64 length);
    VelRes FlushPage();

private:
    void ReadRegister(VelRes& res, quint32 address, quint32& value);
    // True when the last value read meets the wait's condition; the read's entries else.
    VelResV<bool> WaitFor(const PciBoardAccess::RegisterWait& wait, quint32& value);
    void WriteRegister(VelRes& res, quint32 address, quint32 value);
    // Register 0x18 for a message; a failed read shows as 0.
    QString ErrorCodeText();
    void ReportRegisters();
    void Fail(const QString& text);
    // The state after a step without a wait: next, or 8 with the failure logged when the
    // step's entries, which join the result, hold an error.
    int After(VelRes& result, const VelRes& step, const char* failure, int next);

    SwUpdate* owner;
    PciBoardAccess* driver;
    SwUpdateTiming timing;
    std::unique_ptr<PacketSegmenter> segmenter; // only while SendImage runs
    int state = 0;
    QByteArray image;
    std::vector<quint8> page;
    quint32 pageFill = 0;
};
