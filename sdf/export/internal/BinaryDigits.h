#pragma once

#include <cstdint>

// Writes width binary digits of a value (lowest byte first), most significant
// first, eight digits per table look-up; returns the end of the digits.
class BinaryDigits
{
public:
    static char* Write(const uint8_t* bytes, uint32_t width, char* out);

private:
    struct Table;
};
