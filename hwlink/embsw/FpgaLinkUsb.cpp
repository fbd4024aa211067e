/*
 * Carries the probe software's register and mailbox accesses over USB. Callbacks installed on the
 * register windows and the mailbox encode each access with the codec and send it as a packet.
 * Writes finish once the driver has taken the packet, while reads block in ReadReply until
 * ReceivedMsg, called directly by the USB reader, has decoded the matching reply. The two sides
 * share the description of the pending read and its result under readMutex, and a semaphore
 * signals completion. A driver must be set before anything can be sent.
 */
#include "hwlink/embsw/FpgaLinkUsb.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"
#include "hwlink/usb/UsbDriverIntf.h"
#include "probesw/core/StatusMsgSender.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {
// Optional flags arrive as pointers; null counts as false.
bool Flag(const uint8_t* flag)
{
    return flag && *flag;
}
} // namespace

FpgaLinkUsb::FpgaLinkUsb(EmbSwIntfWorker::MainFunction software)
    // The sender first: the mailbox drivers take its delay service.
    : statusSender(StatusMsgSender::Instance(&txQueue)),
      runner(std::make_unique<EmbSwIntf>(std::move(software)))
{
    // Installed once: nothing else ever reaches these windows.
    regs.SetWriteCallback(&FpgaLinkUsb::WriteMmr, this);
    regs.SetReadCallback(&FpgaLinkUsb::ReadMmr, this);
    ipMbox.SetSendCallback(&FpgaLinkUsb::SendIpMboxMsg, this);
    ipRegs.SetWriteCallback(&FpgaLinkUsb::WriteDrp, this);
    ipRegs.SetReadCallback(&FpgaLinkUsb::ReadDrp, this);
    // Direct, so that replies are handled in the thread that emits them. A queued call would need
    // this object's event loop, which cannot turn while its thread waits in Open for software that
    // may itself be waiting for a reply.
    connect(&usbReader, &UsbReader::ReceivedMsg, this, &FpgaLinkUsb::ReceivedMsg, Qt::DirectConnection);
    connect(runner.get(), &LoggingQObject::Log, this, &LoggingQObject::Log, Qt::DirectConnection);
}

// The order matters. Destroying the runner stops the software, after which no callback enters this
// object; the reader must still run until then, because a read in progress needs its reply. The
// status sender goes last, when nothing run by the software uses it any more.
FpgaLinkUsb::~FpgaLinkUsb()
{
    runner.reset();
    usbReader.Stop();
    StatusMsgSender::Release(&txQueue);
}

void FpgaLinkUsb::SetUsbDriver(UsbDriverIntf* driver)
{
    usbDriver = driver;
    usbReader.AttachDriver(driver);
}

// Each attempt clears the result, so only the errors of the last one are returned. A failed start
// has already stopped the runner, which is why the final failure needs no Close. If the software
// already runs, this succeeds at once.
VelRes FpgaLinkUsb::Open()
{
    VelRes res;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        res.Clear();
        res.Append(runner->Start(&txQueue, &regs, &hostMbox, &ipMbox, &ipRegs));
        if (!res.HasError() || attempt == kStartAttempts)
            break;
        Close();
    }
    return res;
}

// Blocks until the software has returned. The USB reader is not stopped here, only in the
// destructor.
void FpgaLinkUsb::Close()
{
    runner->Stop();
}

VelRes FpgaLinkUsb::Send(const uint8_t* bytes, uint32_t length, uint8_t type)
{
    VelRes res;
    // The same options must serve both calls, so that the wire length matches the packet as it was
    // built.
    const PacketOptions options(true);
    const std::vector<LinkPacket*>& packets = segmenter.Segment(bytes, length, options, type);
    if (!usbDriver) {
        res.AddError(KsErr::UsbDevNotOpen);
    } else if (!packets.empty()) {
        // A register-access command always fits one packet.
        res.Append(usbDriver->Write(packets.front()->buffer, packets.front()->WireLength(options)));
    }
    return res;
}

// The context is the object registered in the constructor. A null count means one register.
int FpgaLinkUsb::WriteMmr(void* context, uint16_t address, const uint16_t* values, const uint16_t* masks,
                          const uint16_t* count, const uint8_t* flag)
{
    return static_cast<FpgaLinkUsb*>(context)->DoWriteMmr(address, values, masks, count ? *count : 1,
                                                          Flag(flag));
}

int FpgaLinkUsb::ReadMmr(void* context, uint16_t address, uint16_t* values, const uint16_t* count,
                         const uint8_t* flag)
{
    return static_cast<FpgaLinkUsb*>(context)->DoReadMmr(address, values, count ? *count : 1, Flag(flag));
}

// The selectors, address, value and mask are read without a null test and must be present; only
// flag, first and last may be null.
int FpgaLinkUsb::WriteDrp(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                          uint8_t sel2, const uint16_t* address, const uint32_t* value, const uint32_t* mask,
                          const uint8_t* first, const uint8_t* last)
{
    return static_cast<FpgaLinkUsb*>(context)->DoWriteDrp(Flag(flag), *sel0, *sel1, sel2, *address, *value,
                                                          *mask, Flag(first), Flag(last));
}

int FpgaLinkUsb::ReadDrp(void* context, const uint8_t* flag, const uint8_t* sel0, const uint8_t* sel1,
                         uint8_t sel2, const uint16_t* address, uint32_t* value)
{
    return static_cast<FpgaLinkUsb*>(context)->DoReadDrp(Flag(flag), *sel0, *sel1, sel2, *address, value);
}

int FpgaLinkUsb::SendIpMboxMsg(void* context, const IpMboxMsg& msg)
{
    return static_cast<FpgaLinkUsb*>(context)->DoSendIpMboxMsg(msg);
}

// A result of 0 means that the driver took the packet; no answer from the probe is awaited. The
// reason for a failure stays in the local result, so the caller sees just -1.
int FpgaLinkUsb::DoWriteMmr(uint16_t address, const uint16_t* values, const uint16_t* masks, uint32_t count,
                            bool flag)
{
    VelRes res;
    const EmbSwCmdCodec::BufferList& command = codec.EncodeMmrWrite(address, values, masks, count, flag, res);
    if (command.empty())
        return -1;
    return Send(command.front()->bytes, command.front()->length, kCommandType).HasError() ? -1 : 0;
}

// The command list belongs to the codec and must not be re-encoded while ReadReply uses it.
int FpgaLinkUsb::DoReadMmr(uint16_t address, uint16_t* values, uint32_t count, bool flag)
{
    VelRes res;
    const EmbSwCmdCodec::BufferList& command = codec.EncodeMmrRead(address, count, flag, res);
    if (command.empty())
        return -1;
    return ReadReply(ReadKind::Mmr, address, count, *command.front(), values, nullptr) ? 0 : -1;
}

// Collects writes and sends them in one packet when last is set or the batch has no room for
// another. From an empty batch, 130 writes with first on the first and last on the last go out as
// 127 and then 3. A return of 0 can therefore mean that the write is only stored. Value and mask
// are cut to their low 16 bits.
int FpgaLinkUsb::DoWriteDrp(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                            uint32_t value, uint32_t mask, bool first, bool last)
{
    if (first)
        codec.ResetBatch();
    bool full = false;
    if (codec.EncodeDrpWrite(flag, sel0, sel1, sel2, address, uint16_t(value), uint16_t(mask), full)
            .HasError())
        return -1;
    if (!last && !full)
        return 0;
    const VelRes res = Send(codec.Batch().bytes, codec.Batch().length, kCommandType);
    // Emptied even if the send failed, so the same writes are not sent again with the next batch.
    codec.ResetBatch();
    return res.HasError() ? -1 : 0;
}

// Uses the write batch as its command buffer, so it must start empty and be left empty.
int FpgaLinkUsb::DoReadDrp(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                           uint32_t* value)
{
    // Writes still in the batch are dropped: a caller ends a batch with last before it reads.
    codec.ResetBatch();
    VelRes res;
    const EmbSwCmdBuffer& command = codec.EncodeDrpRead(flag, sel0, sel1, sel2, address, res);
    if (res.HasError()) {
        codec.ResetBatch();
        return -1;
    }
    // The command refers to the batch itself, which may be reset only after this call has
    // returned.
    const bool ok = ReadReply(ReadKind::Drp, address, 1, command, nullptr, value);
    codec.ResetBatch();
    return ok ? 0 : -1;
}

// Runs one read from request to result. Exactly one of values and value is given, matching kind.
// It returns false when the write fails or no valid reply arrives within replyTimeout, and the
// outputs then stay untouched.
bool FpgaLinkUsb::ReadReply(ReadKind kind, uint32_t address, uint32_t count, const EmbSwCmdBuffer& command,
                            uint16_t* values, uint32_t* value)
{
    {
        // The expectation is stored before sending, since the reply can arrive in another thread
        // before Send returns. The lock ends with this block: HandleReply needs it to deliver the
        // reply awaited below.
        std::lock_guard<std::mutex> lock(readMutex);
        readKind = kind;
        readAddress = address;
        readCount = count;
        drpReadData = 0;
    }
    // A permit left over from an earlier read's late reply is discarded here.
    replySemaphore.tryAcquire(replySemaphore.available());
    const bool written = !Send(command.bytes, command.length, kCommandType).HasError();
    // A failed write still waits: the read fails at its time-out.
    const bool answered = replySemaphore.tryAcquire(1, int(replyTimeout.count()));
    std::lock_guard<std::mutex> lock(readMutex);
    const bool ok = written && answered;
    // Copied under the lock, so that a reply arriving now cannot change the data halfway.
    if (ok && values)
        std::memcpy(values, mmrReadBuffer, count * sizeof(uint16_t));
    if (ok && value)
        *value = drpReadData;
    // From here on a late reply finds no pending read and is reported as unexpected instead of
    // being stored.
    readKind = ReadKind::None;
    readAddress = 0;
    return ok;
}

int FpgaLinkUsb::DoSendIpMboxMsg(const IpMboxMsg& msg)
{
    VelRes res;
    // A message beyond one packet's 1016 bytes is refused by the codec.
    const EmbSwCmdCodec::BufferList& command = codec.EncodeIpMboxMsg(msg, ipMbox, res);
    if (command.empty())
        return -1;
    return Send(command.front()->bytes, command.front()->length, kIpMboxType).HasError() ? -1 : 0;
}

// Handles one received buffer and gives it back to the pool on each path. The type is checked
// before unpacking; a failure in either step is logged and, if a sink is set, passed on as a
// message.
void FpgaLinkUsb::ReceivedMsg(quint8* buffer, uint)
{
    packet.Attach(buffer);
    VelRes res;
    uint8_t* payload = nullptr;
    int32_t length = 0;
    uint8_t type = packet.type;
    // Only replies and IP-mailbox messages come this way; anything else is corrupted.
    if (type != kReplyType && type != kIpMboxType) {
        res.AddError(KsErr::UsbPacketTypeInvalid);
    } else {
        bool last = false;
        uint32_t captureUnitUuid = 0;
        res.Append(PacketSegmenter::Unpack(packet, payload, length, type, last, captureUnitUuid));
    }
    if (res.HasError()) {
        emit Log("Discarded corrupted USB packet", VelLog::CriticalError, false);
        auto msg = std::make_unique<HwMsgUsbCorrupted>();
        msg->AppendResult(res);
        if (msgSink)
            msgSink->TakeMsg(std::move(msg));
    } else if (type == kReplyType) {
        HandleReply(payload, uint32_t(length));
    } else {
        DeliverIpMboxMsg(payload, uint32_t(length));
    }
    // Released only now because the payload is read until here; both handlers copy what they need
    // before they return.
    BufferPool::Instance().Release(buffer);
}

// Completes the pending read if the reply fits it. A reply with the wrong address or length does
// not release the semaphore, so the reader goes on waiting and a correct reply can still arrive
// before the time-out.
void FpgaLinkUsb::HandleReply(const uint8_t* payload, uint32_t length)
{
    VelRes res;
    const uint8_t id = EmbSwCmdCodec::ReplyId(payload, length);
    {
        std::lock_guard<std::mutex> lock(readMutex);
        // Only the two read commands are expected to have replies; other ids, including the 255 of
        // a too short reply, are logged as unhandled.
        const ReadKind expected = id == EmbSwCmdCodec::MmrRead   ? ReadKind::Mmr
                                  : id == EmbSwCmdCodec::DrpRead ? ReadKind::Drp
                                                                 : ReadKind::None;
        if (expected == ReadKind::None) {
            res.AddEntry(KsErr::UsbUnhandledMsg, QString("Message with id '0x%1' (%2) was not handled.")
                                                     .arg(uint32_t(id), 8, 16, QChar('0'))
                                                     .arg(EmbSwCmdCodec::CmdName(id)));
        } else if (readKind != expected) {
            // Late: its read has given up already.
            res.AddError(KsErr::UsbUnexpectedReply);
        } else {
            if (expected == ReadKind::Mmr)
                res.Append(EmbSwCmdCodec::DecodeMmrReadReply(payload, length, readAddress, mmrReadBuffer,
                                                             readCount));
            else
                res.Append(EmbSwCmdCodec::DecodeDrpReadReply(payload, length, readAddress, &drpReadData));
            // Released only after the decoded data is in place, as the waiting thread copies it
            // once it has the permit.
            if (!res.HasError())
                replySemaphore.release();
        }
    }
    // Logged after the lock is gone, so that slots connected directly to Log do not run while
    // holding it.
    if (res.HasError())
        emit Log(res.ToString(), VelLog::Warning);
}

void FpgaLinkUsb::DeliverIpMboxMsg(const uint8_t* payload, uint32_t length)
{
    // Converts bytes to host-order words. One to three trailing bytes are dropped: 10 bytes give 2
    // words.
    std::vector<uint32_t> words(length / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = ReadLe32(payload + 4 * i);
    ipMbox.Deliver(words.data(), words.size());
}
