/*
 * Frames messages for a FIFO of 32-bit words: Send puts out the header and then the packed
 * payload, and Receive takes them in the same order. The header comes first because its length
 * tells the receiver how many words follow. Header coding and word transfer are virtual, so a
 * derived driver can change either and keep the framing.
 */
#include "probesw/core/MboxDrv.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/ProbeStatus.h"

#include <algorithm>

MboxDrv::MboxDrv(EmbSwDelay* delay) : delay_(delay)
{
    if (!delay_)
        delay_ = &EmbSwDelay::OfThisThread();
}

bool MboxDrv::WaitFor(bool (MboxDrv::*ready)(), int polls)
{
    // 1000 polls mean up to 1000 sleeps and one last check after them; with 0 polls the condition
    // is checked once, without sleeping.
    for (int i = 0; i < polls; ++i) {
        if ((this->*ready)())
            return true;
        delay_->SleepMs(1);
    }
    return (this->*ready)();
}

uint32_t MboxDrv::Send(MboxMsg& msg)
{
    // At most 1020 payload bytes go out. The header and the packing use the same length, so the
    // announced size matches the words sent.
    const uint16_t length = std::min<uint16_t>(msg.PayloadSize(), kMaxPayloadBytes);
    OutputWord(EncodeHeader(msg, length));
    std::vector<uint32_t> words;
    PackWords(msg.Payload().data(), length, words);
    for (uint32_t w : words)
        OutputWord(w);
    return ProbeStatus::Ok;
}

uint32_t MboxDrv::Receive(MboxMsg& msg)
{
    uint16_t length = 0;
    const uint32_t status = DecodeHeader(InputWord(), msg, length);
    if (status != ProbeStatus::Ok)
        return status;
    // Rounded up to whole words: 5 bytes take two. The padding is read from the FIFO too, but not
    // unpacked.
    std::vector<uint32_t> words((length + 3) / 4);
    for (auto& w : words)
        w = InputWord();
    msg.ResizePayload(length);
    UnpackWords(words.data(), words.size(), msg.Payload().data(), length);
    return ProbeStatus::Ok;
}

uint32_t MboxDrv::EncodeHeader(const MboxMsg& msg, uint16_t payloadLength)
{
    const uint32_t total = std::min<uint32_t>(payloadLength, kMaxPayloadBytes) + 4u;
    // 256 payload bytes make a total of 260, stored as 259. Storing one less lets the largest
    // total, 1024, fit into ten bits.
    return ((total - 1) & 0x3FF) | (uint32_t(msg.getType() & 0xF) << 24) |
           (uint32_t(msg.getIndex() & 0xF) << 28);
}

uint32_t MboxDrv::DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength)
{
    msg.setIndex(static_cast<uint8_t>((header >> 28) & 0xF));
    msg.setType(static_cast<uint8_t>((header >> 24) & 0xF));
    const uint32_t total = (header & 0x3FF) + 1;
    // A total below 4 does not even cover the header, and the subtraction below would wrap to a
    // huge length.
    if (total < 4) {
        payloadLength = 0;
        return ProbeStatus::PlatformMboxCorrupted;
    }
    payloadLength = static_cast<uint16_t>(total - 4);
    return ProbeStatus::Ok;
}

uint32_t MboxDrv::LoopbackTest(MboxMsg& tx, MboxMsg& rx)
{
    tx.setIndex(0);
    tx.setType(MboxMsg::kTypeKComMsg);
    tx.ResizePayload(256);
    // Each byte value occurs once, so a lost or swapped byte shows in the comparison at the end.
    for (int i = 0; i < 256; ++i)
        tx.SetByte(i, static_cast<uint8_t>(i));

    if (!WaitFor(&MboxDrv::TxReady, 1000))
        return ProbeStatus::PlatformMboxSelfTestFailed;
    uint32_t status = Send(tx);
    if (status != ProbeStatus::Ok)
        return status;
    if (!WaitFor(&MboxDrv::RxAvailable, 1000))
        return ProbeStatus::PlatformMboxSelfTestFailed;
    status = Receive(rx);
    if (status != ProbeStatus::Ok)
        return status;
    if (tx.getIndex() != rx.getIndex() || tx.getType() != rx.getType() || tx.Payload() != rx.Payload())
        return ProbeStatus::HmboxLoopbackMismatch;
    return ProbeStatus::Ok;
}

void MboxDrv::PackWords(const uint8_t* bytes, std::size_t count, std::vector<uint32_t>& words)
{
    words.assign((count + 3) / 4, 0);
    // Bytes 11 22 33 44 55 (hex) become the words 0x44332211 and 0x00000055.
    for (std::size_t i = 0; i < count; ++i)
        words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
}

void MboxDrv::UnpackWords(const uint32_t* words, std::size_t wordCount, uint8_t* bytes, std::size_t count)
{
    // Keeps the loop inside the words given; output bytes beyond them are left untouched.
    count = std::min(count, wordCount * 4);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}
