#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One Motorola S-record, the line format of embedded-software images:
//
//   'S' type  count  address  data  checksum        all after the type as two hex digits a byte
//
// count is the number of bytes after it (address, data, checksum); checksum is the ones'
// complement of the low byte of the sum of count, address and data. The address takes 2 bytes
// for types 0, 1, 5 and 9, 3 bytes for 2, 6 and 8, 4 bytes for 3 and 7; type 4 does not exist.
// Types 0 to 3 carry data (0 a header), 5 and 6 the number of data records so far, 7 to 9 end
// the image with its start address.
//
// Example, the header record of "hello":  S00F000068656C6C6F202020202000003C
class SRecord
{
public:
    enum class Status
    {
        Ok,
        NoStart,     // the text does not begin with "S"
        BadType,     // no type digit, or type 4
        BadHex,      // a character after the type that is no hexadecimal digit, or an odd count of them
        BadCount,    // the count byte disagrees with the bytes present, or leaves no room for the address
        BadChecksum, // the checksum byte disagrees with the record's bytes
    };

    uint8_t type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;

    // Address bytes of a record type; 0 for a type that does not exist.
    static int AddressBytes(uint8_t type);
    static const char* StatusText(Status status);

    // Parses one record, given without its line end.
    static Status Parse(const uint8_t* text, std::size_t length, SRecord& record);
    // The record's text without a line end, hex digits in upper case. The type must exist and
    // the data fit into the count byte.
    std::string Format() const;
};
