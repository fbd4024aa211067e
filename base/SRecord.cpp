/*
 * Converts between one S-record line and its type, address and data. Parse checks the text in
 * stages, from the start and type through the hex digits and byte count to the checksum, and fills
 * the caller's record only after the last check, so a failed parse leaves it untouched. Format
 * builds the same byte sequence from the fields and spells it out in hex. Both take the address
 * width from AddressBytes, which keeps the two directions in step.
 */
#include "base/SRecord.h"

namespace {

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

int SRecord::AddressBytes(uint8_t type)
{
    switch (type) {
    case 0:
    case 1:
    case 5:
    case 9:
        return 2;
    case 2:
    case 6:
    case 8:
        return 3;
    case 3:
    case 7:
        return 4;
    default:
        return 0;
    }
}

const char* SRecord::StatusText(Status status)
{
    switch (status) {
    case Status::Ok:
        return "valid";
    case Status::NoStart:
        return "no record start";
    case Status::BadType:
        return "unknown record type";
    case Status::BadHex:
        return "invalid hexadecimal digits";
    case Status::BadCount:
        return "byte count mismatch";
    case Status::BadChecksum:
        return "checksum mismatch";
    }
    return "unknown";
}

SRecord::Status SRecord::Parse(const uint8_t* text, std::size_t length, SRecord& record)
{
    if (length < 1 || text[0] != 'S')
        return Status::NoStart;
    if (length < 2 || text[1] < '0' || text[1] > '9' || AddressBytes(uint8_t(text[1] - '0')) == 0)
        return Status::BadType;
    const uint8_t type = uint8_t(text[1] - '0');
    const std::size_t digits = length - 2;
    // An odd count has to be refused here, since the halving below would silently drop the last
    // digit.
    if (digits % 2 != 0)
        return Status::BadHex;
    std::vector<uint8_t> bytes(digits / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(text[2 + 2 * i]);
        const int low = HexDigit(text[3 + 2 * i]);
        if (high < 0 || low < 0)
            return Status::BadHex;
        bytes[i] = uint8_t(high << 4 | low);
    }
    const std::size_t addressBytes = std::size_t(AddressBytes(type));
    // The count byte itself, the address and the checksum at the least.
    if (bytes.size() < addressBytes + 2 || bytes[0] != bytes.size() - 1)
        return Status::BadCount;
    // The checksum covers every byte but itself, so the last one is left out. For the header
    // record of "hello" the sum is 0x2C3, and the complement of its low byte C3 is 3C, the
    // record's last byte.
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    if (uint8_t(~sum) != bytes.back())
        return Status::BadChecksum;
    record.type = type;
    record.address = 0;
    // The address comes high byte first: 12 34 becomes 0x1234.
    for (std::size_t i = 0; i < addressBytes; ++i)
        record.address = record.address << 8 | bytes[1 + i];
    record.data.assign(bytes.begin() + std::ptrdiff_t(1 + addressBytes), bytes.end() - 1);
    return Status::Ok;
}

std::string SRecord::Format() const
{
    static const char digits[] = "0123456789ABCDEF";
    const int addressBytes = AddressBytes(type);
    std::vector<uint8_t> bytes;
    // The checksum counts too: 2 address bytes and 12 data bytes give 15, written 0F.
    bytes.push_back(uint8_t(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(uint8_t(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(uint8_t(~sum));
    std::string text = "S";
    text += char('0' + type);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}
