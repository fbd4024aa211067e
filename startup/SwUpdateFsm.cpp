/*
 * Replaces a board's embedded software through its bootloader. Run reads and checks the whole
 * image in memory first, then steps through the states in the order 0, 2, 1, 3, 4, 5, 6, 7 and
 * ends in 8. A state logs its start, performs one step and chooses the next state; a failed step
 * leads to 8. The image goes out in pages that hold whole lines. Errors gather in one result, and
 * any error sets the feedback's restart flag.
 */
#include "startup/SwUpdateFsm.h"

#include "base/SRecord.h"
#include "common/KsErrorCodes.h"
#include "hwlink/core/PacketSegmenter.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupLog.h"

#include <QFile>

#include <algorithm>

namespace {

// Register addresses on the board. The code only writes kKernelReset, reads and writes
// kBootloader, and only reads the rest.
constexpr quint32 kKernelReset = 0x04;
constexpr quint32 kSoftwareStatus = 0x08;
constexpr quint32 kSoftwareRevision = 0x0C;
constexpr quint32 kErrorCode = 0x18;
constexpr quint32 kBootloader = 0x1C;

// Bits of the kBootloader register: SetBootloaderEnable changes the enable bit (0x01), while ready
// (0x20), done (0x40) and error (0x80) are only read.
constexpr quint32 kEnableBit = 1u << 0;
constexpr quint32 kReadyBit = 1u << 5;
constexpr quint32 kDoneBit = 1u << 6;
constexpr quint32 kErrorBit = 1u << 7;

// Pads to eight lower-case hex digits: 255 gives 000000ff. A longer value is not cut.
QString Hex8(quint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// A wait that ran out. The table has one time-out code for the update; the entry's text names
// the wait that ran out and its limit. Reported: the state's own log line already said so.
void AddTimeout(VelRes& res, const char* wait, int timeoutMs, bool reported)
{
    res.Append(VelResEntry(KsErr::StartupBootloaderRestartTimeout,
                           QString("Timed out after %1 ms waiting for %2.").arg(timeoutMs).arg(wait),
                           VelResEntry::Error, reported));
}

} // namespace

// The page buffer gets its full size here. kPageCapacity must not be below kPageLimit, because
// FlushPage passes kPageLimit bytes of it to the segmenter.
SwUpdateFsm::SwUpdateFsm(SwUpdate* owner, PciBoardAccess* driver, const SwUpdateTiming& timing)
    : owner(owner), driver(driver), timing(timing), page(kPageCapacity, 0)
{
}

// Destroying the segmenter's unique_ptr needs the complete PacketSegmenter type, which is known
// here.
SwUpdateFsm::~SwUpdateFsm() = default;

VelRes SwUpdateFsm::Run(const QString& imageFile, KsStartupFeedback* feedback)
{
    emit Log("Starting embedded software update...", VelLog::Info, false);
    VelRes result;
    // A bad image must not leave the board reset into its bootloader.
    result.Append(ReadImage(imageFile));
    if (result.HasError()) {
        Fail("Sending new software failed.\nSoftware update aborted.");
        // Skips the loop, so no register is touched, but the restart flag below is still set.
        state = 8;
    } else {
        state = 0;
    }
    while (state != 8) {
        switch (state) {
        case 0: {
            emit Log("Detecting running software...", VelLog::Info, false);
            const VelResV<bool> step = DetectSoftware();
            if (step.HasError()) {
                result.Append(step);
                Fail("Failed to detect running software.\nSoftware update aborted.");
                state = 8;
            } else {
                emit Log(step.getValue() ? "Detected embedded software." : "Embedded software not running.",
                         VelLog::Info, false);
                // Both answers lead to the reset; the detection only informs the log, and only a
                // failed read stops the update.
                state = 2;
            }
            break;
        }
        case 2: {
            emit Log("Resetting the hardware kernel...", VelLog::Info, false);
            const VelResV<bool> step = ResetKernel();
            if (!step.HasError() && step.getValue()) {
                emit Log("Hardware kernel reset.", VelLog::Info, false);
                state = 1;
            } else {
                const QString text =
                    QString("Failed to reset the hardware kernel (ERROR : 0x%1)").arg(ErrorCodeText());
                // The state's line does not tell a time-out from an error: the entry is left
                // for the start-up to log.
                if (step.HasError())
                    result.Append(step);
                else
                    AddTimeout(result, "the hardware kernel to reset", timing.resetTimeoutMs, false);
                Fail(text + "\nSoftware update aborted.");
                state = 8;
            }
            break;
        }
        case 1:
            emit Log("Disabling the bootloader...", VelLog::Info, false);
            state = After(result, SetBootloaderEnable(false), "Failed to disable the bootloader.", 3);
            break;
        case 3: {
            emit Log("Waiting for the bootloader to be ready...", VelLog::Info, false);
            const VelResV<bool> step = WaitBootloaderReady();
            if (step.HasError()) {
                result.Append(step);
                Fail("Waiting for the bootloader to be ready failed.\nSoftware update aborted.");
                state = 8;
            } else if (!step.getValue()) {
                AddTimeout(result, "the bootloader to be ready", timing.readyTimeoutMs, true);
                Fail("Waiting for the bootloader to be ready timed out.\nSoftware update aborted.");
                state = 8;
            } else {
                state = 4;
            }
            break;
        }
        case 4:
            emit Log("Re-enabling the bootloader...", VelLog::Info, false);
            state = After(result, SetBootloaderEnable(true), "Failed re-enable the bootloader.", 5);
            break;
        case 5:
            emit Log("Sending new software...", VelLog::Info, false);
            state = After(result, SendSoftware(), "Sending new software failed.", 6);
            break;
        case 6: {
            emit Log("Rebooting into the new software...", VelLog::Info, false);
            const VelResV<bool> step = WaitBootloaderDone();
            if (step.HasError()) {
                result.Append(step);
                Fail(QString("Waiting for the bootloader to be done failed with error 0x%1.\nSoftware update "
                             "aborted.")
                         .arg(ErrorCodeText()));
                state = 8;
            } else if (!step.getValue()) {
                AddTimeout(result, "the bootloader to be done", timing.doneTimeoutMs, true);
                Fail("Waiting for the bootloader to be done timed out.\nSoftware update aborted.");
                state = 8;
            } else {
                state = 7;
            }
            break;
        }
        case 7: {
            emit Log("Waiting for the embedded software to start...", VelLog::Info, false);
            const VelResV<bool> step = WaitSoftwareStart();
            if (step.HasError()) {
                result.Append(step);
                ReportRegisters();
                Fail("Waiting for the embedded software to be ready failed.\nSoftware update aborted.");
            } else {
                emit Log("Embedded software up and running.", VelLog::Info, false);
            }
            state = 8;
            break;
        }
        // Ends the loop on a number that no case handles, which would otherwise spin forever.
        default:
            state = 8;
            break;
        }
    }
    // feedback may be null here; the errors then reach the caller through the result alone.
    if (result.HasError() && feedback)
        feedback->setRestartServerApp(true);
    return result;
}

// Closes a state whose step has no time-out of its own: keeps the step's entries and returns next
// on success, or logs the failure and returns 8, which ends the loop.
int SwUpdateFsm::After(VelRes& result, const VelRes& step, const char* failure, int next)
{
    result.Append(step);
    if (!step.HasError())
        return next;
    Fail(QString(failure) + "\nSoftware update aborted.");
    return 8;
}

// Only logs. The caller must still record the error in the result and move to state 8.
void SwUpdateFsm::Fail(const QString& text)
{
    emit Log(text, VelLog::CriticalError, false);
}

void SwUpdateFsm::ReadRegister(VelRes& res, quint32 address, quint32& value)
{
    ReadFpgaRegister(driver, res, address, value);
}

// A missing board becomes an entry in res, so callers need no null check before a write.
void SwUpdateFsm::WriteRegister(VelRes& res, quint32 address, quint32 value)
{
    if (!driver) {
        AddNoBoardError(res);
        return;
    }
    res.AddError(driver->WriteRegister(address, value));
}

// The entries of this read are dropped: the code only completes the text of a failure that is
// recorded elsewhere, and a second error would add nothing to it.
QString SwUpdateFsm::ErrorCodeText()
{
    VelRes ignored;
    quint32 value = 0;
    ReadRegister(ignored, kErrorCode, value);
    return Hex8(value);
}

void SwUpdateFsm::ReportRegisters()
{
    const struct
    {
        quint32 address;
        const char* shown;
        const char* failed;
    } registers[] = {
        {kSoftwareRevision, "Software revision : 0x%1.\n", "Failed to read software revision."},
        {kBootloader, "Bootloader status : 0x%1.\n", "Failed to read bootloader status."},
        {kSoftwareStatus, "Embedded sw status register : 0x%1.\n",
         "Failed to read embedded sw status register."},
        {kErrorCode, "Embedded sw error code : 0x%1.\n", "Failed to read embedded sw error code."},
    };
    // Each register has its own result, so one that cannot be read does not keep the others from
    // being logged.
    for (const auto& r : registers) {
        VelRes read;
        quint32 value = 0;
        ReadRegister(read, r.address, value);
        Fail(read.HasError() ? QString(r.failed) : QString(r.shown).arg(Hex8(value)));
    }
}

// Bit 0 of the status register decides: 0x03 gives true, 0x02 false. A failed read also gives
// false, so callers check for errors first.
VelResV<bool> SwUpdateFsm::DetectSoftware()
{
    VelResV<bool> res;
    quint32 value = 0;
    ReadRegister(res, kSoftwareStatus, value);
    res.setValue(!res.HasError() && (value & 1));
    return res;
}

// Has three outcomes: an error, true when the masked value equals the expected one, or false when
// the wait ended without a match. The callers treat false as a time-out. For the ready bit, 0x21
// masked with 0x20 gives 0x20, a match. The last value read is left in value for further checks.
VelResV<bool> SwUpdateFsm::WaitFor(const PciBoardAccess::RegisterWait& wait, quint32& value)
{
    VelResV<bool> res;
    if (!driver) {
        AddNoBoardError(res);
        return res;
    }
    res.AddError(driver->WaitRegister(wait, value));
    res.setValue(!res.HasError() && (value & wait.mask) == wait.expected);
    return res;
}

// Requests the reset, pauses, then waits until the revision register shows the value that marks
// the kernel as reset. A failed write returns before the wait, since nothing would then have
// started the reset.
VelResV<bool> SwUpdateFsm::ResetKernel()
{
    VelResV<bool> res;
    WriteRegister(res, kKernelReset, 1);
    if (driver)
        driver->Pause(timing.resetPauseMs);
    if (res.HasError())
        return res;
    // The board offers no event for the reset: its register is read without pause until then.
    quint32 value = 0;
    // Only the low 16 bits count: 0x0001FFFE matches, 0x00010204 does not.
    return WaitFor({kSoftwareRevision, 0xFFFF, 0xFFFE, 0, timing.resetTimeoutMs, 0}, value);
}

// Changes the enable bit and keeps the others: 0x21 becomes 0x20 when disabling, and 0x20 becomes
// 0x21 when enabling. After a failed read nothing is written, because the other bits would be
// unknown.
VelRes SwUpdateFsm::SetBootloaderEnable(bool enable)
{
    VelRes res;
    quint32 value = 0;
    ReadRegister(res, kBootloader, value);
    if (!res.HasError())
        WriteRegister(res, kBootloader, enable ? (value | kEnableBit) : (value & ~kEnableBit));
    return res;
}

VelResV<bool> SwUpdateFsm::WaitBootloaderReady()
{
    quint32 value = 0;
    return WaitFor({kBootloader, kReadyBit, kReadyBit, 0, timing.readyTimeoutMs, 0}, value);
}

VelResV<bool> SwUpdateFsm::WaitBootloaderDone()
{
    quint32 value = 0;
    VelResV<bool> res = WaitFor(
        {kBootloader, kDoneBit, kDoneBit, kErrorBit, timing.doneTimeoutMs, timing.donePauseMs}, value);
    // The error bit wins over a done bit read with it.
    if (!res.HasError() && (value & kErrorBit)) {
        // With 0xC0 both bits are set and WaitFor has answered true; this makes it false with an
        // error, so that state 6 takes its error branch and shows the error code.
        res.setValue(false);
        res.AddError(KsErr::StartupBootloaderError);
    }
    return res;
}

// Turns a time-out into an error, unlike the two bootloader waits, so state 7 has to look at
// errors only.
VelResV<bool> SwUpdateFsm::WaitSoftwareStart()
{
    quint32 value = 0;
    VelResV<bool> res =
        WaitFor({kSoftwareStatus, 1, 1, 0, timing.startTimeoutMs, timing.startPauseMs}, value);
    // The state's line does not tell a time-out from an error: the entry is left for the
    // start-up to log.
    if (!res.HasError() && !res.getValue())
        AddTimeout(res, "the embedded software to start", timing.startTimeoutMs, false);
    return res;
}

VelRes SwUpdateFsm::SendSoftware()
{
    return SendImage();
}

// Leaves the content in image, where SendImage later takes it from. Failures are logged and marked
// reported here, as the state machine's own line does not give the cause.
VelRes SwUpdateFsm::ReadImage(const QString& imageFile)
{
    VelRes res;
    QFile file(imageFile);
    if (!file.open(QIODevice::ReadOnly)) {
        res.AddEntry(KsErr::SwImageFileOpenFailed,
                     QString("Failed to open firmware file %1.").arg(imageFile));
        LogUnreported(this, res);
        return res;
    }
    image = file.readAll();
    file.close();
    res.Append(CheckImage(imageFile));
    if (res.HasError())
        LogUnreported(this, res);
    return res;
}

// Walks the image with the same NextLine that SendImage uses, so each line has passed these checks
// before the first one is sent. Stops at the first fault and names its offset.
VelRes SwUpdateFsm::CheckImage(const QString& imageFile)
{
    VelRes res;
    if (image.isEmpty()) {
        res.AddEntry(KsErr::SwImageEmpty, QString("SRec file %1 is empty.").arg(imageFile));
        return res;
    }
    const qint64 end = image.size();
    for (qint64 position = 0; position < end;) {
        qint64 length = 0;
        res.Append(NextLine(position, end, length));
        if (res.HasError())
            return res;
        // length includes CR and LF. The limit is one below kPageLimit because AddToPage accepts a
        // line only when it leaves at least one byte of the page free.
        if (length > qint64(kPageLimit) - 1) {
            res.AddEntry(
                KsErr::SwImagePacketTooLarge,
                QString("SRec file has a line of %1 bytes at offset 0x%2; a page holds at most %3 bytes.")
                    .arg(length)
                    .arg(Hex8(quint64(position)))
                    .arg(kPageLimit - 1));
            return res;
        }
        SRecord record;
        // The record is parsed without its CR and LF. NextLine yields at least 3, for an S
        // followed directly by the line end, so the size passed is at least 1.
        const SRecord::Status status = SRecord::Parse(
            reinterpret_cast<const uint8_t*>(image.constData() + position), size_t(length - 2), record);
        if (status != SRecord::Status::Ok) {
            res.AddEntry(KsErr::SwImageRecordInvalid,
                         QString("SRec file has an invalid record at offset 0x%1 (%2).")
                             .arg(Hex8(quint64(position)), SRecord::StatusText(status)));
            return res;
        }
        position += length;
    }
    return res;
}

VelRes SwUpdateFsm::SendImage()
{
    VelRes res;
    // Exists only during the transfer; FlushPage uses it unchecked and must not be called outside
    // it.
    segmenter = std::make_unique<PacketSegmenter>();
    const qint64 end = image.size();
    for (qint64 position = 0; position < end && !res.HasError();) {
        qint64 length = 0;
        res.Append(NextLine(position, end, length));
        if (res.HasError())
            break;
        res.Append(AddToPage(position, length));
        position += length;
    }
    // A page write that failed ends the transfer: nothing more goes to the board.
    if (!res.HasError())
        res.Append(FlushPage());
    segmenter.reset();
    return res;
}

// Measures the line at position, which must be below end. A line starts with S and ends in CR LF,
// and length covers both: with position 20 and the CR at 30, length is 12. On failure length is
// left as it was.
VelRes SwUpdateFsm::NextLine(qint64 position, qint64 end, qint64& length)
{
    VelRes res;
    if (image.at(int(position)) != 'S') {
        res.AddEntry(
            KsErr::SwImageLineStartInvalid,
            QString("SRec file has an invalid start of line at offset 0x%1.").arg(Hex8(quint64(position))));
        return res;
    }
    const int cr = image.indexOf('\r', int(position));
    // The bound is tested before the next byte is read, since a CR may be the last byte of the
    // image.
    if (cr < 0 || cr + 1 >= end || image.at(cr + 1) != '\n') {
        // Without any CR the fault is placed at the end of the image, otherwise at the CR that
        // lacks its LF.
        const qint64 at = cr < 0 ? end : cr;
        res.AddEntry(KsErr::SwImageLineEndInvalid,
                     QString("SRec file has an invalid end of line at offset 0x%1.").arg(Hex8(quint64(at))));
        return res;
    }
    length = cr + 2 - position;
    return res;
}

// Copies one line into the page and first sends the page if the line would fill it to kPageLimit.
// Were the limit 100, a page holding 60 bytes would take a line of 39 but be sent before one of
// 40. Lines are thus never split between pages, and at least the last of the kPageLimit bytes
// stays zero.
VelRes SwUpdateFsm::AddToPage(qint64 position, qint64 length)
{
    VelRes res;
    if (pageFill + length >= kPageLimit) {
        res.Append(FlushPage());
        if (res.HasError())
            return res;
    }
    if (length >= kPageLimit) {
        // CheckImage refuses such lines; the page buffer must never be overrun.
        res.AddError(KsErr::SwImagePacketTooLarge);
        return res;
    }
    std::copy_n(image.constData() + position, size_t(length), page.begin() + pageFill);
    pageFill += quint32(length);
    return res;
}

// Sends the page as kPageLimit bytes, with zeros after the last line. An empty page sends nothing,
// so the final call in SendImage does no harm.
VelRes SwUpdateFsm::FlushPage()
{
    VelRes res;
    if (pageFill == 0)
        return res;
    const std::vector<LinkPacket*>& packets =
        segmenter->Segment(page.data(), kPageLimit, PacketOptions(false), 11);
    // Only the first packet is written below, so a page that needs two is refused rather than sent
    // in part.
    if (packets.size() >= 2) {
        res.AddError(KsErr::SwImagePacketTooLarge);
        return res;
    }
    if (!driver)
        AddNoBoardError(res);
    else
        res.AddError(driver->Write(packets.front()->buffer, packets.front()->Length()));
    pageFill = 0;
    // Without this, a shorter next page would carry the tail of this one behind its own lines.
    std::fill(page.begin(), page.end(), quint8(0));
    return res;
}
