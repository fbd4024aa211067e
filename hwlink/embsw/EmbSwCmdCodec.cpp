/*
 * Packs MMR, DRP and IP-mailbox requests into little-endian command bytes and unpacks the probe's
 * replies. The MMR and mailbox encoders first recycle the previous command, then check their
 * limits and fill one buffer taken from a small pool, so a returned list is overwritten by the
 * next such encode. DRP commands instead collect in one separate batch that its user has to reset.
 * Refusals are reported through VelRes and add no bytes. The decoders keep no state: they check a
 * reply against the address, and for MMR also the count, that the caller passes in.
 */
#include "hwlink/embsw/EmbSwCmdCodec.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/LinkPacket.h"
#include "probesw/core/IpMboxMsg.h"
#include "probesw/core/MboxDrv.h"

#include <cstring>

namespace {
// Zero-padded to 8 digits: 0x123 becomes 00000123.
QString Hex8(uint32_t value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// The low field is the byte length of this word plus count data words, minus one. Two registers at
// 0x010 with id 0 and the flag clear give (2 + 1) * 4 - 1 = 0x00B, bit 11 (0x800) and 0x010 << 12,
// together 0001080B. Address and count must have been checked before, because the masks here would
// cut them without an error.
uint32_t MmrWord(uint8_t id, uint32_t address, uint32_t count, bool flag)
{
    return (((count + 1) * 4 - 1) & 0x3FF) | uint32_t(flag) << 10 | uint32_t(count > 1) << 11 |
           (address & 0xFFF) << 12 | uint32_t(id) << 24;
}

// Selectors are masked, not checked, so sel0 must stay within 0-15, sel1 within 0-3 and sel2
// within 0-7. Selectors 2, 1 and 3 contribute 0x10000, 0x2000 and 0xC00; with address 0x05A the
// low bits become 12C5A.
uint32_t DrpWord(uint8_t id, bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint32_t address)
{
    return (address & 0x3FF) | uint32_t(sel2 & 0x7) << 10 | uint32_t(sel1 & 0x3) << 13 |
           uint32_t(sel0 & 0xF) << 15 | uint32_t(flag) << 19 | uint32_t(id) << 24;
}

// The limit is inclusive: for MMR 0xFFF passes and 0x1000 is refused.
bool CheckAddress(uint32_t address, uint32_t limit, const char* kind, VelRes& res)
{
    if (address <= limit)
        return true;
    res.AddEntry(KsErr::RegAccessAddressOutOfRange,
                 QString("The %1 address 0x%2 does not fit the register-access command (at most 0x%3).")
                     .arg(kind)
                     .arg(Hex8(address))
                     .arg(Hex8(limit)));
    return false;
}

bool CheckCount(uint32_t count, uint32_t limit, const char* kind, VelRes& res)
{
    if (count >= 1 && count <= limit)
        return true;
    res.AddEntry(KsErr::RegAccessCountOutOfRange,
                 QString("An %1 of %2 registers is refused: one command carries 1 to %3.")
                     .arg(kind)
                     .arg(count)
                     .arg(limit));
    return false;
}
} // namespace

// The index counts words, not bytes, and is not compared with length; bytes beyond length can stem
// from an earlier command.
uint32_t EmbSwCmdBuffer::Word(uint32_t index) const
{
    return ReadLe32(bytes + 4 * index);
}

// Only the length is reset, the old bytes stay until overwritten. The pool encoders call this
// before their checks, so that a refused command returns an empty list and not the previous
// command.
void EmbSwCmdCodec::RecycleBuffers()
{
    for (EmbSwCmdBuffer* buffer : used) {
        buffer->length = 0;
        freeList.push_back(buffer);
    }
    used.clear();
}

// Ownership stays with buffers; the two lists hold plain pointers, which survive growth of that
// vector because each buffer is its own allocation. Since an encoder recycles first and takes at
// most one, the same buffer is reused from call to call.
EmbSwCmdBuffer* EmbSwCmdCodec::TakeBuffer()
{
    EmbSwCmdBuffer* buffer;
    if (freeList.empty()) {
        buffers.push_back(std::make_unique<EmbSwCmdBuffer>());
        buffer = buffers.back().get();
    } else {
        buffer = freeList.front();
        freeList.erase(freeList.begin());
    }
    used.push_back(buffer);
    return buffer;
}

// Does no bounds check: the caller must know that 4 more bytes fit.
void EmbSwCmdCodec::Append(EmbSwCmdBuffer& buffer, uint32_t word)
{
    WriteLe32(buffer.bytes + buffer.length, word);
    buffer.length += 4;
}

const EmbSwCmdCodec::BufferList& EmbSwCmdCodec::EncodeMmrRead(uint32_t address, uint32_t count, bool flag,
                                                              VelRes& res)
{
    RecycleBuffers();
    if (!CheckAddress(address, kMaxMmrAddress, "MMR", res) ||
        !CheckCount(count, kMaxMmrReadCount, "MMR read", res))
        return used;
    Append(*TakeBuffer(), MmrWord(MmrRead, address, count, flag));
    return used;
}

const EmbSwCmdCodec::BufferList& EmbSwCmdCodec::EncodeMmrWrite(uint32_t address, const uint16_t* values,
                                                               const uint16_t* masks, uint32_t count,
                                                               bool flag, VelRes& res)
{
    RecycleBuffers();
    if (!CheckAddress(address, kMaxMmrAddress, "MMR", res) ||
        !CheckCount(count, kMaxMmrWriteCount, "MMR write", res))
        return used;
    EmbSwCmdBuffer& buffer = *TakeBuffer();
    Append(buffer, MmrWord(MmrWrite, address, count, flag));
    // At the limit of 253 registers this fills the buffer exactly: 4 + 4 * 253 = 1016 bytes. Both
    // arrays must hold count entries.
    for (uint32_t i = 0; i < count; ++i)
        Append(buffer, uint32_t(masks[i]) << 16 | values[i]);
    return used;
}

const EmbSwCmdCodec::BufferList& EmbSwCmdCodec::EncodeIpMboxMsg(const IpMboxMsg& msg, MboxDrv& driver,
                                                                VelRes& res)
{
    RecycleBuffers();
    const uint32_t size = msg.PayloadSize();
    // The header word takes 4 bytes, so a payload of 1012 bytes still fits. The check also keeps
    // the narrowing to uint16_t below free of loss.
    if (size > EmbSwCmdBuffer::kCapacity - 4) {
        res.AddEntry(KsErr::RegAccessIpMboxMsgTooLong,
                     QString("An IP-mailbox message of %1 bytes does not fit one packet (at "
                             "most %2 bytes).")
                         .arg(size)
                         .arg(EmbSwCmdBuffer::kCapacity - 4));
        return used;
    }
    EmbSwCmdBuffer& buffer = *TakeBuffer();
    Append(buffer, driver.EncodeHeader(msg, uint16_t(size)));
    // An empty payload may come with a null data pointer, which memcpy does not accept even for
    // zero bytes.
    if (size > 0)
        std::memcpy(buffer.bytes + 4, msg.Payload().data(), size);
    buffer.length += size;
    return used;
}

VelRes EmbSwCmdCodec::EncodeDrpWrite(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint32_t address,
                                     uint16_t value, uint16_t mask, bool& full)
{
    VelRes res;
    // A write needs room for two words; both go in or neither does, so a refused write never
    // leaves half a command in the batch.
    if (batch.length + 8 > batch.capacity)
        res.AddEntry(KsErr::RegAccessDrpBatchFull,
                     QString("The DRP batch is full (%1 commands); a write must wait for the next batch.")
                         .arg(kMaxDrpBatch));
    else if (CheckAddress(address, kMaxDrpAddress, "DRP", res)) {
        Append(batch, DrpWord(DrpWrite, flag, sel0, sel1, sel2, address));
        Append(batch, uint32_t(mask) << 16 | value);
    }
    // Tells the caller to send before the next write. Starting from an empty batch, 126 writes
    // leave 8 bytes and full stays false; the 127th leaves none and full becomes true.
    full = batch.capacity - batch.length < 8;
    return res;
}

// The batch is returned on refusal too, with whatever it held before, so the caller must look at
// res before sending it.
const EmbSwCmdBuffer& EmbSwCmdCodec::EncodeDrpRead(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2,
                                                   uint32_t address, VelRes& res)
{
    if (batch.length + 4 > batch.capacity)
        res.AddEntry(KsErr::RegAccessDrpBatchFull,
                     QString("The DRP batch is full (%1 commands); the read must wait for the "
                             "next batch.")
                         .arg(kMaxDrpBatch));
    else if (CheckAddress(address, kMaxDrpAddress, "DRP", res))
        Append(batch, DrpWord(DrpRead, flag, sel0, sel1, sel2, address));
    return batch;
}

uint8_t EmbSwCmdCodec::ReplyId(const uint8_t* reply, uint32_t length)
{
    return length < 4 ? uint8_t(UnknownCommand) : uint8_t(ReadLe32(reply) >> 24);
}

VelRes EmbSwCmdCodec::DecodeMmrReadReply(const uint8_t* reply, uint32_t length, uint32_t address,
                                         uint16_t* destination, uint32_t count)
{
    VelRes res;
    if (length < 4) {
        res.AddEntry(KsErr::RegAccessReplyLengthMismatch,
                     QString("The MMR read reply holds %1 bytes, less than one word.").arg(length));
        return res;
    }
    const uint32_t word = ReadLe32(reply);
    const uint32_t replyAddress = (word >> 12) & 0xFFF;
    if (replyAddress != address) {
        res.AddEntry(
            KsErr::UsbMmrReadAddressMismatch,
            QString("The received MMR read address (0x%1) does not match the requested address (0x%2.")
                .arg(Hex8(replyAddress))
                .arg(Hex8(address)));
        return res;
    }
    const uint32_t field = word & 0x3FF;
    // Reverses the length formula of MmrWord: 0x007 gives 8 / 4 - 1 = 1 value. Fields 0 to 2 wrap
    // around to a huge number, but the remainder test below refuses them.
    const uint32_t values = (field + 1) / 4 - 1;
    // The sum is made in 64 bits so that it cannot wrap. Received bytes beyond the announced
    // values are tolerated, missing ones are not.
    if ((field + 1) % 4 != 0 || values != count || 4 + 4 * uint64_t(values) > length) {
        res.AddEntry(KsErr::RegAccessReplyLengthMismatch,
                     QString("The MMR read reply's length field 0x%1 does not match a read of %2 "
                             "registers in %3 received bytes.")
                         .arg(field, 3, 16, QChar('0'))
                         .arg(count)
                         .arg(length));
        return res;
    }
    for (uint32_t i = 0; i < values; ++i)
        destination[i] = uint16_t(ReadLe32(reply + 4 * (i + 1)));
    return res;
}

VelRes EmbSwCmdCodec::DecodeDrpReadReply(const uint8_t* reply, uint32_t length, uint32_t address,
                                         uint32_t* destination)
{
    VelRes res;
    if (length < 8) {
        res.AddEntry(KsErr::RegAccessReplyLengthMismatch,
                     QString("The DRP read reply holds %1 bytes, less than two words.").arg(length));
        return res;
    }
    // Only the address bits are compared; the caller has to pick this decoder by the reply's id.
    const uint32_t replyAddress = ReadLe32(reply) & 0x3FF;
    if (replyAddress != address) {
        res.AddEntry(
            KsErr::UsbMmrReadAddressMismatch,
            QString("The received DRP read address (0x%1) does not match the requested address (0x%2.")
                .arg(Hex8(replyAddress))
                .arg(Hex8(address)));
        return res;
    }
    *destination = ReadLe32(reply + 4);
    return res;
}

// Takes a plain integer so that ids outside CmdId also get a text.
const char* EmbSwCmdCodec::CmdName(uint32_t id)
{
    switch (id) {
    case MmrWrite:
        return "MmrWrite";
    case MmrRead:
        return "MmrRead";
    case DrpWrite:
        return "DrpWrite";
    case DrpRead:
        return "DrpRead";
    case FlashErase:
        return "FlashErase";
    case FlashPageProgram:
        return "FlashPageProgram";
    case FlashPageRead:
        return "FlashPageRead";
    case UnknownCommand:
        return "UnknownCommand";
    default:
        return "Command id unknown";
    }
}
