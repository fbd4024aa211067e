/*
 * Turns the 256 raw ROM bytes that a caller has put in the buffer into a record, and resets that
 * content after a failed read. Parse fills a local record and moves it in at the end, so entries
 * of an earlier parse do not pile up.
 */
#include "probesw/links/IpRomInfo.h"

#include <cstdio>

namespace {

uint16_t Word(const std::array<uint8_t, IpRomInfo::kRawSize>& raw, std::size_t offset)
{
    return static_cast<uint16_t>(raw[offset] | (raw[offset + 1] << 8));
}

IpRomEntry EntryAt(const uint8_t* b)
{
    IpRomEntry entry;
    // The two 12-bit fields share b1: bytes 0x34, 0x12, 0xAB give a = 0x234 and c = 1 + 0xAB0 =
    // 0xAB1.
    entry.a = static_cast<uint16_t>((b[0] | (b[1] << 8)) & 0xFFF);
    entry.c = static_cast<uint16_t>(((b[1] >> 4) + (b[2] << 4)) & 0xFFF);
    entry.d = b[3] & 0xF;
    entry.e = b[3] >> 4;
    entry.f = b[4] & 1;
    entry.g = b[6] & 1;
    switch (b[5] >> 4) {
    case 2:
        entry.size = 0x400;
        break;
    case 4:
        entry.size = 0x800;
        break;
    case 6:
        entry.size = 0x1000;
        break;
    case 8:
        entry.size = 0x2000;
        break;
    default:
        entry.size = 0;
        break;
    }
    return entry;
}

} // namespace

void IpRomInfo::Parse()
{
    IpRomRecord record;
    record.romWord = Word(raw_, 0);
    for (std::size_t i = 2; i < 18; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(raw_[i]));
        record.ipUuid += digits;
    }
    record.ecoSupport = raw_[18];
    record.romNibble32 = raw_[32] & 0xF;
    record.romWord33 = Word(raw_, 33);
    record.romCount35 = static_cast<uint8_t>((raw_[35] & 0xF) + 1);
    record.romWord36 = Word(raw_, 36);
    // The nibble limits the count to 15, so the last byte read is 48 + 8 * 14 + 6 = 166, inside
    // the buffer.
    const unsigned count = raw_[47] & 0xF;
    for (unsigned k = 0; k < count; ++k)
        record.entries.push_back(EntryAt(&raw_[48 + 8 * k]));
    record_ = std::move(record);
    available_ = 1;
}

void IpRomInfo::Invalidate()
{
    raw_.fill(0);
    record_ = IpRomRecord();
    ecoId_ = 0;
    available_ = 0;
}
