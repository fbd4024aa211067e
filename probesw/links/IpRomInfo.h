#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One 8-byte entry of the capture IP's identification ROM (b0..b7):
// a = (b0 | b1 << 8) & 0xFFF, c = (b1 >> 4) + (b2 << 4) (12 bits),
// d = b3 & 0xF, e = b3 >> 4, f = b4 & 1, g = b6 & 1, size = 0x400, 0x800,
// 0x1000 or 0x2000 when b5 >> 4 is 2, 4, 6 or 8, else 0; b7 is not read.
struct IpRomEntry
{
    uint16_t a = 0;
    uint16_t c = 0;
    uint8_t d = 0;
    uint8_t e = 0;
    uint8_t f = 0;
    uint8_t g = 0;
    uint32_t size = 0;
};

// The parsed ROM, all little-endian: bytes 0-1 romWord, 2-17 the IP's uuid
// (as 32 lower-case hexadecimal digits, byte 2 first), 18 ecoSupport, 32
// bits 0-3 romNibble32, 33-34 romWord33, 35 bits 0-3 plus 1 romCount35,
// 36-37 romWord36, 47 bits 0-3 the entry count, entries from 48. The other
// bytes are not read.
struct IpRomRecord
{
    uint16_t romWord = 0;
    std::string ipUuid;
    uint8_t ecoSupport = 0;
    uint8_t romNibble32 = 0;
    uint16_t romWord33 = 0;
    uint8_t romCount35 = 0;
    uint16_t romWord36 = 0;
    std::vector<IpRomEntry> entries;
};

// A link's copy of its capture IP's identification ROM and ECO id, which the
// IP information request reads.
class IpRomInfo
{
public:
    static constexpr uint32_t kRawSize = 256;

    // Parses the raw buffer into the record (any 256 bytes parse) and marks
    // the content available.
    void Parse();
    // After a failed read: the buffer holds no identity, and the content is not available
    // until the next Parse.
    void Invalidate();
    bool IsAvailable() const { return available_ != 0; }

    void SetEcoId(uint16_t id) { ecoId_ = id; }
    uint16_t GetEcoId() const { return ecoId_; }
    const IpRomRecord& GetRecord() const { return record_; }
    std::array<uint8_t, kRawSize>& GetRaw() { return raw_; }

private:
    std::array<uint8_t, kRawSize> raw_{};
    IpRomRecord record_;
    uint16_t ecoId_ = 0;
    uint8_t available_ = 0;
};
